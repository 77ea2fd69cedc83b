// Account settings on the offscreen platform, driven through its widgets: the name editor's
// rules (UTF-8 byte count, trimming), the palette by pointer and keys, OK storing the name
// always and the colour only when it changed, and another member seeing the new name and
// colour at once, in this PC's member information and after its own member refresh. Two
// members run as sessions in this process on loopback addresses (fixed set-up).
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <memory>
#include <regex>

#include "app/commands/CommandHelpers.h"
#include "app/gui/AccountSettingsDialog.h"
#include "app/gui/ColorPalette.h"
#include "app/gui/GuiText.h"
#include "app/gui/UserNameEditDlg.h"
#include "core/store/MemberManager.h"
#include "core/store/UserManager.h"
#include "tests/app/support/MemberFixture.h"
#include "tests/app/support/SessionProbe.h"
#include "tests/gui/support/DialogDriver.h"
#include "tests/gui/support/GuiWait.h"

using TrovGui::CAccountSettingsDialog;
using TrovGui::CColorPalette;
using TrovTest::OnNextDialog;

namespace {

const std::string kIpA = "127.66.0.2";
const std::string kIpB = "127.66.0.3";

// An attribute of the member text (plain names only: no XML escapes to undo).
std::string Attr(const std::string& text, const std::string& name) {
    std::smatch m;
    if (std::regex_search(text, m, std::regex(" " + name + "=\"([^\"]*)\"")))
        return m[1];
    return "<missing " + name + ">";
}

class AccountSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_port = 30000 + static_cast<uint32_t>((getpid() + 4409) % 20000);
        m_b = TrovTest::StartTestMember(kIpB, "127.66.1.3", m_port, {kIpA, kIpB});
        m_a = TrovTest::StartTestMember(kIpA, "127.66.1.2", m_port, {kIpA, kIpB});
        ASSERT_TRUE(m_a->session->IsRunning() && m_b->session->IsRunning());
        // Every publish of A's user store: one per ChangeUserName or ChangeColorIndex.
        m_listener = m_a->session->Run([&] {
            return TrovCore::CUserManager::Instance().AddUserListener(
                [this](const auto&) { ++m_publishes; });
        });
    }
    void TearDown() override {
        if (m_a)
            m_a->session->Run(
                [&] { TrovCore::CUserManager::Instance().RemoveUserListener(m_listener); });
        for (auto* m : {m_a.get(), m_b.get()}) {
            if (m && m->session->IsRunning())
                m->session->Shutdown();
        }
    }

    TrovCore::CUser UserOfA() {
        return m_a->session->Run([] { return TrovCore::CUserManager::Instance().GetUser(); });
    }

    // Types text into the name editor that "Change..." opens and presses its OK. A refused
    // name brings the error box (its caption, text and icon checked, then closed); the
    // editor then stays open and is cancelled. Returns whether the box came.
    bool EditName(CAccountSettingsDialog& dlg, const QString& text) {
        auto refused = std::make_shared<bool>(false);
        OnNextDialog([=](QWidget* editor) {
            ASSERT_NE(qobject_cast<TrovGui::CUserNameEditDlg*>(editor), nullptr);
            auto* edit = editor->findChild<QLineEdit*>("nameEdit");
            ASSERT_NE(edit, nullptr);
            edit->setText(text);
            // Runs inside the error box's loop when OK is refused; after the editor closed
            // (nothing modal left) when it is accepted.
            QTimer::singleShot(0, [=] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (box == nullptr)
                    return;
                *refused = true;
                EXPECT_EQ(box->windowTitle(), TrovGui::UiText(10075));
                EXPECT_EQ(box->text(), TrovGui::UiText(10084));
                EXPECT_EQ(box->icon(), QMessageBox::Critical);
                OnNextDialog([](QWidget* stillOpen) {
                    ASSERT_NE(qobject_cast<TrovGui::CUserNameEditDlg*>(stillOpen), nullptr);
                    stillOpen->findChild<QAbstractButton*>("Cancel")->click();
                });
                box->findChild<QAbstractButton*>("Ok")->click();
            });
            editor->findChild<QAbstractButton*>("Ok")->click();
        });
        dlg.findChild<QPushButton*>("changeName")->click();  // the editor runs until it closes
        QCoreApplication::processEvents();                   // the look after an accepted name
        return *refused;
    }

    void Press(CAccountSettingsDialog& dlg, const char* button) {
        auto* b = dlg.findChild<QPushButton*>(button);
        ASSERT_NE(b, nullptr) << button;
        b->click();
    }

    uint32_t m_port = 0;
    std::unique_ptr<TrovTest::TestMember> m_a, m_b;
    int m_listener = -1;
    std::atomic<int> m_publishes{0};
};

// The editor's rule by itself: trimmed, not empty, at most 40 bytes in UTF-8.
TEST(UserNameRule, TrimmedAndAtMostFortyBytes) {
    const QString e2 = QString::fromUtf8("\xc3\xa9");      // two bytes
    const QString k3 = QString::fromUtf8("\xe5\xa4\xaa");  // three bytes
    struct Case {
        QString text;
        bool ok;
        QString name;
    };
    const Case cases[] = {
        {"  Ada  ", true, "Ada"},
        {QString(40, 'a'), true, QString(40, 'a')},
        {QString(41, 'a'), false, {}},
        {e2.repeated(20), true, e2.repeated(20)},  // 20 two-byte letters: 40 bytes
        {e2.repeated(20) + "a", false, {}},
        {k3.repeated(13) + "a", true, k3.repeated(13) + "a"},  // 40 bytes
        {k3.repeated(14), false, {}},                          // 42 bytes
        {" " + QString(40, 'b') + "\t", true, QString(40, 'b')},
        {"    ", false, {}},
        {"", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        QString name;
        EXPECT_EQ(TrovGui::CUserNameEditDlg::CheckName(c.text, name), c.ok);
        if (c.ok) {
            EXPECT_EQ(name, c.name);
        }
    }
}

// The palette: a click chooses the cell under the pointer, the keys move the choice, the
// preview follows, and the colours are eight different ones.
TEST_F(AccountSettingsTest, PaletteByPointerAndKeys) {
    CAccountSettingsDialog dlg(*m_a->session);
    dlg.show();
    auto* palette = dlg.findChild<CColorPalette*>("palette");
    auto* preview = dlg.findChild<QLabel*>("preview");
    ASSERT_NE(palette, nullptr);
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(palette->CurrentIndex(), UserOfA().GetColorIndex());

    QTest::mouseClick(palette, Qt::LeftButton, {}, palette->CellRect(6).center());
    EXPECT_EQ(dlg.ColorIndex(), 6);
    EXPECT_EQ(preview->palette().color(QPalette::Window), CColorPalette::ColorOf(6));
    palette->setFocus();
    QTest::keyClick(palette, Qt::Key_Right);
    EXPECT_EQ(dlg.ColorIndex(), 7);
    QTest::keyClick(palette, Qt::Key_Right);  // stays on the last cell
    EXPECT_EQ(dlg.ColorIndex(), 7);
    QTest::keyClick(palette, Qt::Key_Home);
    EXPECT_EQ(dlg.ColorIndex(), 0);
    QTest::keyClick(palette, Qt::Key_3);
    EXPECT_EQ(dlg.ColorIndex(), 2);
    QTest::keyClick(palette, Qt::Key_Left);
    EXPECT_EQ(dlg.ColorIndex(), 1);
    EXPECT_EQ(preview->palette().color(QPalette::Window), CColorPalette::ColorOf(1));
    // Between the cells nothing is chosen.
    const QPoint gap(palette->CellRect(4).right() + 2, palette->CellRect(4).center().y());
    EXPECT_EQ(palette->CellAt(gap), -1);
    QTest::mouseClick(palette, Qt::LeftButton, {}, gap);
    EXPECT_EQ(dlg.ColorIndex(), 1);

    QSet<QRgb> colours;
    for (int i = 0; i < CColorPalette::kCount; ++i)
        colours.insert(CColorPalette::ColorOf(i).rgb());
    EXPECT_EQ(colours.size(), CColorPalette::kCount);
    // Cancel leaves the store alone.
    Press(dlg, "Cancel");
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_EQ(m_publishes.load(), 0);
}

// Names through the editor: 40 bytes accepted, 41 refused, spaces only refused; a refused
// name leaves the shown name as it was.
TEST_F(AccountSettingsTest, NameEditorAcceptsFortyBytesOnly) {
    CAccountSettingsDialog dlg(*m_a->session);
    dlg.show();
    auto* shown = dlg.findChild<QLabel*>("userName");
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->text().toStdString(), UserOfA().GetName());

    const QString e2 = QString::fromUtf8("\xc3\xa9");
    EXPECT_FALSE(EditName(dlg, "  " + e2.repeated(20) + "  "));
    EXPECT_EQ(shown->text(), e2.repeated(20));
    EXPECT_TRUE(EditName(dlg, e2.repeated(20) + "x"));
    EXPECT_EQ(shown->text(), e2.repeated(20));
    EXPECT_TRUE(EditName(dlg, "     "));
    EXPECT_EQ(shown->text(), e2.repeated(20));
    EXPECT_EQ(m_publishes.load(), 0);  // nothing is stored before OK

    QSignalSpy stored(&dlg, &CAccountSettingsDialog::settingsStored);
    Press(dlg, "Ok");
    TROV_WAIT_EQ(stored.count(), 1, 10000);
    EXPECT_TRUE(stored.at(0).at(0).toBool());
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(UserOfA().GetName(), e2.repeated(20).toStdString());
}

// OK stores the name always and the colour only when it changed (one publish per change);
// the other member sees both at once in the member information and after its refresh, and
// the user file keeps them.
TEST_F(AccountSettingsTest, ChangeIsSeenByTheOtherMember) {
    const int before = UserOfA().GetColorIndex();
    {
        CAccountSettingsDialog dlg(*m_a->session);
        dlg.show();
        QSignalSpy stored(&dlg, &CAccountSettingsDialog::settingsStored);
        Press(dlg, "Ok");  // nothing changed in the dialog
        TROV_WAIT_EQ(stored.count(), 1, 10000);
        EXPECT_EQ(m_publishes.load(), 1);  // the name only
        EXPECT_EQ(UserOfA().GetColorIndex(), before);
    }

    const int chosen = (before + 5) % CColorPalette::kCount;
    CAccountSettingsDialog dlg(*m_a->session);
    dlg.show();
    EXPECT_FALSE(EditName(dlg, "  Ada Lovelace "));
    auto* palette = dlg.findChild<CColorPalette*>("palette");
    QTest::mouseClick(palette, Qt::LeftButton, {}, palette->CellRect(chosen).center());
    QSignalSpy stored(&dlg, &CAccountSettingsDialog::settingsStored);
    Press(dlg, "Ok");
    TROV_WAIT_EQ(stored.count(), 1, 10000);
    EXPECT_EQ(m_publishes.load(), 3);  // then the name and the colour
    EXPECT_EQ(UserOfA().GetName(), "Ada Lovelace");
    EXPECT_EQ(UserOfA().GetColorIndex(), chosen);

    // B asks A's member information.
    std::string info;
    TrovApp::HelperOptions opt;
    opt.port = m_port;
    const uint8_t code =
        m_b->session->Run([&] { return TrovApp::RunGetMemberInfo(kIpA, info, opt); });
    ASSERT_EQ(code, 0u);
    EXPECT_EQ(Attr(info, "name"), "Ada Lovelace");
    EXPECT_EQ(Attr(info, "tab_color"), std::to_string(chosen));

    // B's member list after its next refresh.
    TrovTest::EventRecorder events;
    m_b->session->AddObserver(&events);
    m_b->session->RefreshMembers();
    ASSERT_TRUE(events.WaitFor([&] { return !events.discoveryEnds.empty(); }));
    m_b->session->RemoveObserver(&events);
    std::vector<TrovCore::CMember> members;
    m_b->session->Run([&] { return TrovCore::CMemberManager::Instance().GetAllMembers(members); });
    const auto a = std::find_if(members.begin(), members.end(),
                                [](const TrovCore::CMember& m) { return m.GetIP() == kIpA; });
    ASSERT_NE(a, members.end());
    EXPECT_EQ(a->GetName(), "Ada Lovelace");
    EXPECT_EQ(a->GetTabColorIndex(), chosen);

    const std::string file = TrovTest::ReadFile(m_a->home / "User.xml");
    EXPECT_NE(file.find("name=\"Ada Lovelace\""), std::string::npos) << file;
    EXPECT_NE(file.find("color_index=\"" + std::to_string(chosen) + "\""), std::string::npos)
        << file;
}

}  // namespace
