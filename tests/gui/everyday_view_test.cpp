// What a user sees day to day: the window's title by mode, the members list with this PC
// always first and each online member's signal level and drive figures, the grey page of a
// member without open boxes, View > Show Hidden Items, and the channel settings dialog.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>

#include <filesystem>

#include "app/boxes/BoxOperations.h"
#include "app/gui/BoxesBar.h"
#include "app/gui/ChannelSettingDlg.h"
#include "app/gui/DialogAsker.h"
#include "app/gui/EntryModel.h"
#include "app/gui/FileNameEdit.h"
#include "app/gui/GuiText.h"
#include "app/gui/MainFrame.h"
#include "app/gui/MemberView.h"
#include "app/gui/SessionBridge.h"
#include "app/gui/ViewList.h"
#include "tests/app/support/MemberFixture.h"
#include "tests/gui/support/GuiWait.h"
#include "util/config/IniFile.h"

namespace {

using TrovGui::CMemberView;

const std::string kIpA = "127.68.0.2";
const std::string kIpB = "127.68.0.3";

class EverydayTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_port = 30000 + static_cast<uint32_t>((getpid() + 6271) % 20000);
        // B has an empty drive: no box to show to others.
        m_b = TrovTest::StartTestMember(kIpB, "127.68.1.3", m_port, {kIpB});
        // A's member list names only B: this PC is listed all the same.
        m_a = TrovTest::StartTestMember(kIpA, "127.68.1.2", m_port, {kIpB});
        m_a->session->AddObserver(&m_bridge);
        m_frame = std::make_unique<TrovGui::CTrovMainFrame>(*m_a->session, m_bridge, m_asker);
        m_frame->show();
    }
    void TearDown() override {
        CMemberView::SetShowHidden(false);
        m_frame.reset();
        for (auto* m : {m_a.get(), m_b.get()}) {
            if (m && m->session->IsRunning())
                m->session->Shutdown();
        }
    }
    static void Go(CMemberView* v, const std::string& folder) {
        QSignalSpy listed(v, &CMemberView::listed);
        v->Navigate(folder);
        ASSERT_TRUE(listed.wait(10000));
    }

    uint32_t m_port = 0;
    std::unique_ptr<TrovTest::TestMember> m_a, m_b;
    TrovGui::CSessionBridge m_bridge;
    TrovGui::CDialogAsker m_asker;
    std::unique_ptr<TrovGui::CTrovMainFrame> m_frame;
};

TEST_F(EverydayTest, TitleAndMembersListWithFigures) {
    // The device on USB (here the fixed set-up of type 0): 10069.
    EXPECT_EQ(m_frame->windowTitle(), TrovGui::UiText(10069));
    QListWidget* list = m_frame->MembersList();
    ASSERT_GE(list->count(), 1);
    EXPECT_TRUE(list->item(0)->data(Qt::UserRole + 3).toBool());  // this PC, first
    EXPECT_TRUE(list->item(0)->text().contains(TrovGui::UiText(11120)));
    // B once discovery has asked it: its signal level and its drive's figures.
    QListWidgetItem* b = nullptr;
    TROV_WAIT_TRUE(([&] {
                       for (int i = 0; i < list->count(); ++i) {
                           if (list->item(i)->data(Qt::UserRole).toString().toStdString() == kIpB &&
                               list->item(i)->text().contains("free of"))
                               b = list->item(i);
                       }
                       return b != nullptr;
                   }()),
                   15000);
    EXPECT_TRUE(b->text().contains("Signal 5 of 5")) << b->text().toStdString();
    EXPECT_TRUE(list->item(0)->data(Qt::UserRole + 3).toBool());
}

TEST_F(EverydayTest, NoOpenBoxesShowsTheGreyPage) {
    // B's default box goes: nothing of B's drive is open to others.
    for (const auto& e : std::filesystem::directory_iterator(m_b->Drive())) {
        const std::string name = e.path().filename().string();
        if (name != "Quillora System" && name != "_RECVBOX" && name[0] != '.')
            std::filesystem::remove_all(e.path());
    }
    CMemberView* view = m_frame->OpenMemberView(QString::fromStdString(kIpB), "B");
    QSignalSpy listed(view, &CMemberView::listed);
    ASSERT_TRUE(listed.wait(10000));
    EXPECT_TRUE(listed.last().at(0).toBool());
    EXPECT_TRUE(view->findChild<QWidget*>("statePage")->isVisible());
    EXPECT_EQ(view->findChild<QLabel*>("stateText")->text(), TrovGui::UiText(10212));
    EXPECT_FALSE(view->findChild<QPushButton*>("retry")->isVisible());
    // Something to show: the list again.
    ASSERT_TRUE(m_b->session->Run([&] { return m_b->session->Boxes().Create("Box", true); }).Ok());
    view->Refresh();
    ASSERT_TRUE(listed.wait(10000));
    EXPECT_FALSE(view->findChild<QWidget*>("statePage")->isVisible());
    EXPECT_TRUE(view->List()->isEnabled());
}

TEST_F(EverydayTest, ShowHiddenItemsListsThemInEveryView) {
    TrovTest::MakeDirs(m_a->Drive() + "/Mine");
    TrovTest::WriteFile(m_a->Drive() + "/Mine/.secret", "s");
    TrovTest::WriteFile(m_a->Drive() + "/Mine/plain.txt", "p");
    CMemberView* view = m_frame->OpenMemberView(QString::fromStdString(kIpA), "A");
    Go(view, "Mine");
    EXPECT_LT(view->Model()->Find(".secret"), 0);
    auto* action = m_frame->findChild<QAction*>("showHidden");
    ASSERT_NE(action, nullptr);
    QSignalSpy listed(view, &CMemberView::listed);
    action->trigger();
    ASSERT_TRUE(listed.wait(10000));
    EXPECT_GE(view->Model()->Find(".secret"), 0);
    // Kept for the next start.
    EXPECT_EQ(TrovUtil::CIniFile::GetProfileInt("MISC", "SHOW_HIDDEN", 0, m_a->home / "Misc.ini"),
              1);
    action->trigger();
    ASSERT_TRUE(listed.wait(10000));
    EXPECT_LT(view->Model()->Find(".secret"), 0);
    EXPECT_EQ(TrovUtil::CIniFile::GetProfileInt("MISC", "SHOW_HIDDEN", 1, m_a->home / "Misc.ini"),
              0);
}

TEST_F(EverydayTest, ChannelSettingsAreStored) {
    TrovGui::CChannelSettingDlg dialog(*m_a->session);
    auto* channel = dialog.findChild<QComboBox*>("channel");
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->count(), 14);  // automatic and 1 to 13
    EXPECT_EQ(dialog.Channel(), 0);
    channel->setCurrentIndex(channel->findData(6));
    dialog.findChild<QPushButton*>("Ok")->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(TrovUtil::CIniFile::GetProfileInt("MISC", "CHANNEL", -1, m_a->home / "Misc.ini"), 6);
    EXPECT_EQ(m_a->session->Global().nChannel.load(), 6u);
}

// The name editor drops a typed refused character and shows the balloon, takes them out of
// a paste silently, and keeps the member's path within its limit.
TEST_F(EverydayTest, NameEditorRefusesTheNineCharactersAsTyped) {
    TrovTest::MakeDirs(m_a->Drive() + "/Mine");
    TrovTest::WriteFile(m_a->Drive() + "/Mine/plain.txt", "p");
    CMemberView* view = m_frame->OpenMemberView(QString::fromStdString(kIpA), "A");
    Go(view, "Mine");
    const int row = view->Model()->Find("plain.txt");
    ASSERT_GE(row, 0);
    view->List()->setCurrentIndex(view->Model()->index(row, 0));
    view->findChild<QAction*>("rename")->trigger();
    QLineEdit* editor = nullptr;
    TROV_WAIT_TRUE((editor = view->findChild<QLineEdit*>("nameEditor")) != nullptr, 5000);
    EXPECT_EQ(editor->maxLength(), TrovGui::CFileNameEdit::kMaxPath -
                                       static_cast<int>((m_a->Drive() + "/").size()) -
                                       static_cast<int>(std::string("Mine").size()) - 1);
    editor->selectAll();
    QTest::keyClicks(editor, "a");
    QTest::keyClick(editor, Qt::Key_Colon, Qt::ShiftModifier);
    EXPECT_EQ(editor->text(), "a");
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), TrovGui::CFileNameEdit::RefusedText());
    EXPECT_TRUE(QToolTip::text().endsWith("\\ / : * ? \" < > |"));
    QToolTip::hideText();
    QApplication::clipboard()->setText("b*c?d");
    editor->paste();
    EXPECT_EQ(editor->text(), "abcd");
}

// The boxes bar marks the box this PC's view is in, and nothing at the top.
TEST_F(EverydayTest, BoxesBarMarksTheBoxTheViewIsIn) {
    ASSERT_TRUE(m_a->session->Run([&] { return m_a->session->Boxes().Create("Work", true); }).Ok());
    CMemberView* view = m_frame->OpenMemberView(QString::fromStdString(kIpA), "A");
    TrovGui::CBoxesBar* bar = m_frame->BoxesBar();
    ASSERT_NE(bar, nullptr);
    QSignalSpy refreshed(bar, &TrovGui::CBoxesBar::boxesRefreshed);
    bar->Refresh();
    ASSERT_TRUE(refreshed.wait(10000));
    Go(view, "Work");
    TROV_WAIT_EQ(bar->MarkedName(), QString("Work"), 5000);
    TrovTest::MakeDirs(m_a->Drive() + "/Work/Inner");
    Go(view, "Work\\Inner");
    EXPECT_EQ(bar->MarkedName(), QString("Work"));
    Go(view, "");
    EXPECT_EQ(bar->MarkedName(), QString());
}

}  // namespace
