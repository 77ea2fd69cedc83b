// The boxes bar and its dialogs on the offscreen platform, on a member running as a session in
// this process: boxes made, refused, renamed, moved (also by a drop), opened and closed,
// deleted, with the drive's folders and both box stores checked after each change; and the
// generic reorder dialog.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDropEvent>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>

#include "app/gui/BoxNameEdit.h"
#include "app/gui/BoxNewDialog.h"
#include "app/gui/BoxesBar.h"
#include "app/gui/GuiText.h"
#include "app/gui/SessionBridge.h"
#include "app/gui/TabOrderDialog.h"
#include "core/store/BoxManager.h"
#include "core/store/BoxOrderManager.h"
#include "tests/app/support/MemberFixture.h"
#include "tests/gui/support/DialogDriver.h"

using TrovGui::CBoxesBar;
using TrovTest::AnswerNextDialog;
using TrovTest::OnNextDialog;

namespace {

const std::string kIp = "127.66.0.2";

bool IsDir(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

class BoxesBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        const uint32_t port = 30000 + static_cast<uint32_t>((getpid() + 2711) % 20000);
        m_a = TrovTest::StartTestMember(kIp, "127.66.1.2", port, {kIp});
        m_a->session->AddObserver(&m_bridge);
        m_bar = std::make_unique<CBoxesBar>(*m_a->session, &m_bridge);
        m_bar->resize(240, 400);
        m_bar->show();
        QSignalSpy refreshed(m_bar.get(), &CBoxesBar::boxesRefreshed);
        ASSERT_TRUE(refreshed.wait(10000));
        m_initial = m_bar->Names();
    }
    void TearDown() override {
        m_bar.reset();
        if (m_a && m_a->session->IsRunning())
            m_a->session->Shutdown();
    }

    // Runs op and waits for the bar's report of it: ok and the error text shown.
    std::pair<bool, QString> Op(const std::function<void()>& op) {
        QSignalSpy ended(m_bar.get(), &CBoxesBar::operationEnded);
        op();
        if (!ended.wait(10000)) {
            ADD_FAILURE() << "no operationEnded";
            return {false, "timeout"};
        }
        return {ended[0][0].toBool(), ended[0][1].toString()};
    }
    // The box store: every box with its open state.
    std::map<std::string, bool> Store() {
        return m_a->session->Run([] {
            std::vector<TrovCore::CBox> boxes;
            TrovCore::CBoxManager::Instance().GetBoxes(TrovCore::CBoxManager::BOX_ALL, 0, boxes);
            std::map<std::string, bool> out;
            for (const auto& b : boxes)
                out[b.GetName()] = b.IsOpen() != 0;
            return out;
        });
    }
    // The box-order file holds exactly the bar's order.
    void ExpectOrderStored() {
        std::vector<std::string> names;
        for (const QString& n : m_bar->Names())
            names.push_back(n.toStdString());
        EXPECT_EQ(TrovTest::ReadFile(m_a->Drive() + "/Quillora System/BoxOrder.quillora"),
                  TrovCore::CBoxOrderManager::Encode(names));
    }
    QString Row(int row) { return m_bar->List()->item(row)->text(); }
    // A box dropped at pos of the list (drag enter, move and drop as the platform sends them).
    void Drop(const QString& name, QPoint pos) {
        QMimeData data;
        data.setData(CBoxesBar::kBoxMime, name.toUtf8());
        QWidget* viewport = m_bar->List()->viewport();
        QDragEnterEvent enter(pos, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDragMoveEvent move(pos, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
        QDropEvent drop(QPointF(pos), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &drop);
        EXPECT_TRUE(drop.isAccepted());
    }

    TrovGui::CSessionBridge m_bridge;
    std::unique_ptr<TrovTest::TestMember> m_a;
    std::unique_ptr<CBoxesBar> m_bar;
    QStringList m_initial;
};

// Boxes made from the bar, open or closed as asked, each with its folder, its store entry and
// its place at the end of the order; the receive box heads the list.
TEST_F(BoxesBarTest, CreatesBoxesOpenOrClosed) {
    ASSERT_TRUE(m_bar->ReceiveBoxShown());
    EXPECT_EQ(Row(0), TrovGui::UiText(10811));
    EXPECT_EQ(Op([&] { m_bar->CreateBox("  Photos ", true); }), std::make_pair(true, QString()));
    EXPECT_EQ(Op([&] { m_bar->CreateBox("Drafts", false); }), std::make_pair(true, QString()));
    EXPECT_EQ(m_bar->Names(), (m_initial + QStringList{"Photos", "Drafts"}));
    EXPECT_TRUE(IsDir(m_a->Drive() + "/Photos"));
    EXPECT_TRUE(IsDir(m_a->Drive() + "/Drafts"));
    const auto store = Store();
    EXPECT_EQ(store.at("Photos"), true);
    EXPECT_EQ(store.at("Drafts"), false);
    EXPECT_TRUE(m_bar->IsOpen("Photos"));
    EXPECT_FALSE(m_bar->IsOpen("Drafts"));
    EXPECT_EQ(m_bar->List()->currentItem()->text(), "Drafts");  // the new box is shown
    EXPECT_EQ(Row(0), TrovGui::UiText(10811));
    ExpectOrderStored();
}

// The new-box dialog refuses a box's name, a plain folder's and an empty one with the texts
// that say so, keeps the name selected for the next try, and makes nothing.
TEST_F(BoxesBarTest, NewBoxDialogRefusesNamesAndMakesNothing) {
    ASSERT_EQ(Op([&] { m_bar->CreateBox("Photos", false); }).first, true);
    TrovTest::MakeDirs(m_a->Drive() + "/Plain");
    const auto storeBefore = Store();
    const auto entriesBefore = Entries(m_a->Drive());
    const struct {
        const char* name;
        uint32_t textId;
    } cases[] = {
        {"Photos", 10191}, {"photos", 10191}, {"Plain", 10192}, {"   ", 10150}, {"a:b", 10093}};
    TrovGui::CBoxNewDialog dialog(*m_a->session, m_bar->ReservedNames());
    dialog.show();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dialog.NameEdit()->setText(c.name);
        QString caption, text;
        OnNextDialog([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            caption = box->windowTitle();
            text = box->text();
            box->findChild<QAbstractButton*>("Ok")->click();
        });
        QSignalSpy ended(&dialog, &TrovGui::CBoxNewDialog::createEnded);
        auto* ok = dialog.findChild<QPushButton*>("Ok");
        ok->setFocus();
        ok->click();
        ASSERT_TRUE(ended.wait(10000));
        EXPECT_FALSE(ended[0][0].toBool());
        EXPECT_TRUE(text.startsWith(TrovGui::UiText(c.textId))) << text.toStdString();
        EXPECT_EQ(caption, TrovGui::UiText(10151));
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(dialog.focusWidget(), dialog.NameEdit());
        EXPECT_EQ(dialog.NameEdit()->selectedText(), dialog.NameEdit()->text());
    }
    EXPECT_EQ(Store(), storeBefore);
    EXPECT_EQ(Entries(m_a->Drive()), entriesBefore);
}

// From the bar's command: typing the receive box's name empties the edit; a good name with
// "open" ticked makes an open box, which the bar then shows selected.
TEST_F(BoxesBarTest, NewBoxCommandClearsReservedNameAndOpensTheBox) {
    bool cleared = false;
    OnNextDialog([&](QWidget* modal) {
        auto* edit = modal->findChild<TrovGui::CBoxNameEdit*>("name");
        ASSERT_NE(edit, nullptr);
        QTest::keyClicks(edit, TrovGui::UiText(10811));
        cleared = edit->text().isEmpty();
        QTest::keyClicks(edit, "Music");
        modal->findChild<QCheckBox*>("openBox")->setChecked(true);
        modal->findChild<QPushButton*>("Ok")->click();
    });
    const auto r = Op([&] { m_bar->findChild<QAction*>("newBox")->trigger(); });
    EXPECT_TRUE(r.first) << r.second.toStdString();
    EXPECT_TRUE(cleared);
    EXPECT_EQ(Store().at("Music"), true);
    EXPECT_TRUE(IsDir(m_a->Drive() + "/Music"));
    EXPECT_EQ(m_bar->List()->currentItem()->text(), "Music");
    EXPECT_FALSE(IsDir(m_a->Drive() + "/" + TrovGui::UiText(10811).toStdString()));
}

// Rename (and a refused one), moves by index and by drops (the receive box stays first and
// the order store follows), open and close through the list dialog, delete after "yes".
TEST_F(BoxesBarTest, RenamesMovesOpensAndDeletes) {
    for (const char* n : {"Alpha", "Beta", "Gamma"})
        ASSERT_TRUE(Op([&] { m_bar->CreateBox(n, false); }).first);

    // The rename command on the current box: its dialog starts with the name selected.
    QListWidget* list = m_bar->List();
    list->setCurrentItem(list->findItems("Beta", Qt::MatchExactly).value(0));
    OnNextDialog([](QWidget* modal) {
        auto* edit = modal->findChild<TrovGui::CBoxNameEdit*>("name");
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->selectedText(), "Beta");
        edit->setText("Bravo");
        modal->findChild<QPushButton*>("Ok")->click();
    });
    EXPECT_TRUE(Op([&] { m_bar->findChild<QAction*>("renameBox")->trigger(); }).first);
    EXPECT_EQ(m_bar->Names(), (m_initial + QStringList{"Alpha", "Bravo", "Gamma"}));
    EXPECT_TRUE(IsDir(m_a->Drive() + "/Bravo"));
    EXPECT_FALSE(IsDir(m_a->Drive() + "/Beta"));
    EXPECT_EQ(Store().count("Beta"), 0u);
    ExpectOrderStored();
    AnswerNextDialog("Ok");
    EXPECT_EQ(Op([&] { m_bar->RenameBox("Bravo", "Alpha"); }),
              std::make_pair(false, TrovGui::UiText(10191)));
    EXPECT_TRUE(IsDir(m_a->Drive() + "/Bravo"));

    EXPECT_TRUE(Op([&] { m_bar->MoveBox("Gamma", 0); }).first);
    ASSERT_EQ(m_bar->Names().value(0), "Gamma");
    EXPECT_EQ(Row(0), TrovGui::UiText(10811));
    ExpectOrderStored();
    // Dropped on the upper half of the receive box: first of the boxes, after it.
    EXPECT_TRUE(Op([&] {
                    Drop("Alpha", list->visualItemRect(list->item(0)).topLeft() + QPoint(4, 1));
                }).first);
    EXPECT_EQ(m_bar->Names().mid(0, 2), (QStringList{"Alpha", "Gamma"}));
    EXPECT_EQ(Row(0), TrovGui::UiText(10811));
    ExpectOrderStored();
    // Dropped below the last box: last.
    EXPECT_TRUE(Op([&] { Drop("Alpha", QPoint(4, list->viewport()->height() - 2)); }).first);
    EXPECT_EQ(m_bar->Names().last(), "Alpha");
    ExpectOrderStored();

    // The open-and-close list: Gamma and Bravo ticked, all others not.
    OnNextDialog([](QWidget* modal) {
        auto* boxes = modal->findChild<QListWidget*>("boxes");
        ASSERT_NE(boxes, nullptr);
        EXPECT_EQ(modal->windowTitle(), TrovGui::UiText(10213));
        for (int i = 0; i < boxes->count(); ++i) {
            const QString n = boxes->item(i)->text();
            boxes->item(i)->setCheckState(n == "Gamma" || n == "Bravo" ? Qt::Checked
                                                                       : Qt::Unchecked);
        }
        modal->findChild<QPushButton*>("Ok")->click();
    });
    EXPECT_TRUE(Op([&] { m_bar->findChild<QAction*>("selectBoxes")->trigger(); }).first);
    for (const auto& [name, open] : Store()) {
        EXPECT_EQ(open, name == "Gamma" || name == "Bravo") << name;
        EXPECT_EQ(m_bar->IsOpen(QString::fromStdString(name)), open) << name;
    }

    // "No" keeps the box; "yes" removes it with its folder and everything in it.
    TrovTest::WriteFile(m_a->Drive() + "/Gamma/inside.txt", "x");
    AnswerNextDialog("No");
    m_bar->DeleteBox("Gamma", true);
    EXPECT_TRUE(IsDir(m_a->Drive() + "/Gamma"));
    QSignalSpy removed(&m_bridge, &TrovGui::CSessionBridge::boxRemoved);
    AnswerNextDialog("Yes");
    EXPECT_TRUE(Op([&] { m_bar->DeleteBox("Gamma", true); }).first);
    EXPECT_FALSE(IsDir(m_a->Drive() + "/Gamma"));
    EXPECT_FALSE(m_bar->Names().contains("Gamma"));
    EXPECT_EQ(Store().count("Gamma"), 0u);
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed[0][0].toString(), "Gamma");
    ExpectOrderStored();
}

// The reorder dialog moves the selected entry one place per click and stops at both ends.
TEST(TabOrderDialog, MovesTheSelectedEntry) {
    TrovGui::CTabOrderDialog dialog({"A", "B", "C"});
    auto* up = dialog.findChild<QPushButton*>("up");
    auto* down = dialog.findChild<QPushButton*>("down");
    ASSERT_TRUE(up && down);
    dialog.List()->setCurrentRow(2);
    up->click();
    up->click();
    EXPECT_EQ(dialog.Order(), (QStringList{"C", "A", "B"}));
    EXPECT_FALSE(up->isEnabled());
    dialog.MoveUp();  // at the top: nothing
    EXPECT_EQ(dialog.Order(), (QStringList{"C", "A", "B"}));
    down->click();
    EXPECT_EQ(dialog.Order(), (QStringList{"A", "C", "B"}));
    dialog.List()->setCurrentRow(2);
    EXPECT_FALSE(down->isEnabled());
    dialog.MoveDown();
    EXPECT_EQ(dialog.Order(), (QStringList{"A", "C", "B"}));
}

}  // namespace
