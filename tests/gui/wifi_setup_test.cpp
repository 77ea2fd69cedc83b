// The Wi-Fi setup's windows on the offscreen platform, driven through their widgets: the
// methods offered per connection kind and the current one, the name and pass-phrase edits'
// filters, the refusals of OK, the masked pass phrase, the joinable list read on the
// session's worker (from a device simulator on loopback port 80, when the test may listen
// there), and OK starting a change whose end notification reaches the main window's side.
// The member runs as a session in this process (fixed set-up on a loopback address).
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

#include "app/gui/ConnectSetDlg.h"
#include "app/gui/DialogAsker.h"
#include "app/gui/GuiText.h"
#include "app/gui/MyNetCPwDlg.h"
#include "app/gui/MyNetSetDlg.h"
#include "app/gui/PasswordEdit.h"
#include "app/gui/SessionBridge.h"
#include "app/gui/SsidEdit.h"
#include "app/wifi/ConnectMethod.h"
#include "app/wifi/ConnectMethodChange.h"
#include "tests/app/support/MemberFixture.h"
#include "tests/app/support/MonitorFixture.h"
#include "tests/gui/support/DialogDriver.h"
#include "tests/support/SkipOrFail.h"
#include "util/config/IniFile.h"

using TrovGui::CConnectSetDlg;
using TrovGui::UiText;
using TrovTest::OnNextDialog;

namespace {

// The member's own loopback address, which SetUp also passes as the only entry of its address
// list.
const std::string kIp = "127.67.0.2";

// Builds what a masked edit displays for n characters, using the edit's own mask character, so the
// checks hold whatever that character is; for example, Masked(12) stands for the 12 characters of
// "secret-pass1".
QString Masked(int n) {
    return QString(n, TrovGui::CPasswordEdit::kMask);
}

// Presses OK of a dialog and expects the refusal box with textId (captioned with the
// dialog's title, error icon); the box is closed, and the dialog must still be open.
void ExpectRefusal(QDialog& dlg, uint32_t textId) {
    // The handler is copied into OnNextDialog by value, so a shared heap flag is the only way its
    // "seen" mark stays readable here once the click returns.
    auto seen = std::make_shared<bool>(false);
    const QString title = dlg.windowTitle();
    // Registered before the click, because the flag is read as soon as the click returns, so the
    // box must have been handled inside that click.
    OnNextDialog([=](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        // A failed ASSERT returns from the handler only, so seen stays false and the check after
        // the click reports the missing refusal as well.
        ASSERT_NE(box, nullptr);
        *seen = true;
        EXPECT_EQ(box->windowTitle(), title);
        EXPECT_EQ(box->text(), UiText(textId)) << textId;
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        // Closing the box by its Ok button lets the dialog's OK handling return to the test.
        box->findChild<QAbstractButton*>("Ok")->click();
    });
    dlg.findChild<QPushButton*>("Ok")->click();
    EXPECT_TRUE(*seen) << "no refusal " << textId;
    // The result stays Rejected and the dialog stays visible: a refusal leaves the dialog open for
    // another try.
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_TRUE(dlg.isVisible());
}

// Each test gets a fresh member session and a connect-method change bound to that session, both
// torn down afterwards.
class WifiSetupTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Spreads ports over 30000..49999 per process to make clashes between concurrently running
        // test processes less likely; for example, pid 1000 gives (1000 + 5521) % 20000 = 6521,
        // which is port 36521.
        const uint32_t port = 30000 + static_cast<uint32_t>((getpid() + 5521) % 20000);
        m_member = TrovTest::StartTestMember(kIp, "127.67.1.2", port, {kIp});
        // A fatal failure here skips the test body, and m_change is then never built, which
        // TearDown allows for.
        ASSERT_TRUE(m_member->session->IsRunning());
        m_change = std::make_unique<TrovApp::CConnectMethodChange>(*m_member->session);
    }
    // The change is stopped and destroyed before the session shuts down, since it was built on a
    // reference to that session.
    void TearDown() override {
        if (m_change)
            m_change->Stop();
        m_change.reset();
        if (m_member && m_member->session->IsRunning())
            m_member->session->Shutdown();
    }

    TrovGlobal::GlobalData& Global() { return m_member->session->Global(); }
    // Replaces the whole SSID list with one entry, so the dialogs see exactly this name as the
    // first one.
    void SetFirstSsid(const std::string& ssid) {
        TrovGlobal::SSIDInfo first;
        first.strSSID = ssid;
        Global().vecTrovAPSSIDs.Set(std::vector<TrovGlobal::SSIDInfo>{first});
    }
    template <class T>
    T* Child(QWidget& w, const char* name) {
        T* c = w.findChild<T*>(name);
        EXPECT_NE(c, nullptr) << name;
        return c;
    }

    std::unique_ptr<TrovTest::TestMember> m_member;
    std::unique_ptr<TrovApp::CConnectMethodChange> m_change;
};

// Table-driven: each row sets the connection kind, mode and first SSID, builds a new dialog and
// checks which methods it shows, which one is checked and the current-network text.
TEST_F(WifiSetupTest, MethodsOfferedPerConnectionKind) {
    struct Case {
        const char* what;
        uint32_t software;
        uint32_t mode;
        const char* firstSsid;
        std::vector<const char*> shown, hidden;
        const char* checked;  // null: none
        QString current;
    };
    // Where the current text is a network name, it is the SSID without its two-character prefix
    // (L_Office shows as Office); for the easy network and the other mode it is a UI string
    // instead.
    const Case cases[] = {
        {"USB, easy network",
         0,
         1,
         "L_Quillora_easy_network",
         {"easy", "own", "join", "none", "ownGroup"},
         {},
         "easy",
         UiText(10117)},
        {"USB, own network", 0, 0, "L_Home", {"easy", "own", "join", "none"}, {}, "own", "Home"},
        {"Wi-Fi, joined",
         1,
         0,
         "L_Office",
         {"join", "none"},
         {"easy", "own", "ownGroup"},
         "join",
         "Office"},
        {"Wi-Fi, on the easy network",
         1,
         0,
         "L_Quillora_easy_network",
         {"join", "none"},
         {"easy", "own", "ownGroup"},
         nullptr,
         UiText(10117)},
        {"USB, another mode", 0, 3, "L_Home", {"easy", "own"}, {}, nullptr, UiText(10121)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Global().nSoftwareType = c.software;
        Global().nTrovMode = c.mode;
        SetFirstSsid(c.firstSsid);
        CConnectSetDlg dlg(*m_member->session, *m_change);
        for (const char* name : c.shown)
            EXPECT_FALSE(Child<QWidget>(dlg, name)->isHidden()) << name;
        for (const char* name : c.hidden)
            EXPECT_TRUE(Child<QWidget>(dlg, name)->isHidden()) << name;
        // Only these four are radio buttons; a null checked entry means none of them is checked,
        // and OK must then be disabled.
        for (const char* name : {"easy", "own", "join", "none"}) {
            const bool checked = c.checked != nullptr && std::string(name) == c.checked;
            EXPECT_EQ(Child<QRadioButton>(dlg, name)->isChecked(), checked) << name;
        }
        EXPECT_EQ(Child<QLabel>(dlg, "current")->text(), c.current);
        EXPECT_EQ(Child<QPushButton>(dlg, "Ok")->isEnabled(), c.checked != nullptr);
        // Joining chosen: the list is read (here without a device: nothing found).
        if (std::string(c.checked ? c.checked : "") != "join") {
            // Join is clicked only when it is not already the chosen method. The listing then ends
            // with exactly one refresh, and with no device present it shows an empty list and a
            // status text.
            QSignalSpy listed(&dlg, &CConnectSetDlg::listRefreshed);
            Child<QRadioButton>(dlg, "join")->click();
            ASSERT_TRUE(QTest::qWaitFor([&] { return listed.count() == 1; }, 30000));
            EXPECT_EQ(Child<QListWidget>(dlg, "networks")->count(), 0);
            EXPECT_EQ(Child<QLabel>(dlg, "listStatus")->text(), UiText(10863));
        }
    }
}

TEST_F(WifiSetupTest, EditsKeepTheirRules) {
    TrovGui::CMyNetSetDlg dlg(TrovGui::CMyNetSetDlg::Form::FromSetup, "", "");
    dlg.show();
    auto* name = Child<TrovGui::CSsidEdit>(dlg, "ssid");
    auto* pass = Child<TrovGui::CPasswordEdit>(dlg, "password");
    // Letters, digits, underscore and hyphen are kept: all 8 characters go in, the space is
    // dropped and the cursor stays at 8.
    QTest::keyClicks(name, "Home_1-a");
    QTest::keyClick(name, Qt::Key_Space);
    EXPECT_EQ(name->text(), "Home_1-a");
    EXPECT_EQ(name->cursorPosition(), 8);
    // The "!" is dropped and the "x" kept, which gives 9 characters.
    QTest::keyClicks(name, "!x");
    EXPECT_EQ(name->text(), "Home_1-ax");
    QTest::keyClicks(name, QString(30, 'z'));
    // Length is capped at 26, so only 17 of the 30 'z' characters fit (9 + 17).
    EXPECT_EQ(name->text().size(), 26);
    // A pasted text that breaks the rule gives way to the last accepted one.
    name->setText("Other name");
    // "Other name" holds a space, so the edit falls back to its last accepted text instead of
    // taking it.
    EXPECT_EQ(name->text(), "Home_1-ax" + QString(17, 'z'));
    name->clear();
    EXPECT_EQ(name->text(), "");

    // The pass-phrase edit drops the underscore but keeps the hyphen and digits, which leaves 9
    // characters.
    QTest::keyClicks(pass, "pass_w-0rd");
    EXPECT_EQ(pass->text(), "passw-0rd");
    QTest::keyClicks(pass, QString(70, 'A'));
    // Pass phrases are capped at 64 characters.
    EXPECT_EQ(pass->text().size(), 64);
}

TEST_F(WifiSetupTest, OwnNetworkAndPassPhraseDialogsRefuseBadInput) {
    struct Case {
        const char* name;
        const char* pass;
        uint32_t refusal;
    };
    // Each row prefills a fresh start-up dialog: an empty name, a name reserved for the easy
    // network, a 5-character pass phrase and an empty pass phrase, each with its own refusal id.
    const Case cases[] = {
        {"", "secret-pass1", 10210},
        {"Quillora_easy_network", "secret-pass1", 10220},
        {"Home", "short", 10211},
        {"Home", "", 10211},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrovGui::CMyNetSetDlg dlg(TrovGui::CMyNetSetDlg::Form::StartUp, c.name, c.pass);
        dlg.show();
        ExpectRefusal(dlg, c.refusal);
    }
    // The same pair with a 12-character pass phrase is accepted in the from-setup form.
    TrovGui::CMyNetSetDlg good(TrovGui::CMyNetSetDlg::Form::FromSetup, "Home", "secret-pass1");
    good.show();
    good.findChild<QPushButton*>("Ok")->click();
    EXPECT_EQ(good.result(), QDialog::Accepted);

    TrovGui::CMyNetCPwDlg pw("Enter it", "1234567");
    pw.show();
    // The pass-phrase-only dialog refuses 7 characters with the same id as the short pass phrase
    // above.
    ExpectRefusal(pw, 10211);
}

TEST_F(WifiSetupTest, PassPhrasesAreMaskedUnlessShown) {
    TrovGui::CMyNetCPwDlg pw("Enter it", "secret-pass1");
    pw.show();
    auto* edit = Child<TrovGui::CPasswordEdit>(pw, "password");
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    EXPECT_EQ(edit->displayText(), Masked(12));
    // The "show" box toggles between clear text and the mask without changing the stored text.
    Child<QCheckBox>(pw, "show")->click();
    EXPECT_EQ(edit->displayText(), "secret-pass1");
    Child<QCheckBox>(pw, "show")->click();
    EXPECT_EQ(edit->displayText(), Masked(12));

    // The setup dialog shows the own network read from the settings, masked.
    const std::string ini = m_member->home / "Misc.ini";
    // Written to the member's settings file before the dialog is built; the name shows up later,
    // so the test polls for it for up to 30 s.
    TrovUtil::CIniFile::WriteProfileString("MISC", "MYNET_SSID", "Home", ini);
    TrovUtil::CIniFile::WriteProfileString("MISC", "MYNET_PASSWORD", "secret-pass1", ini);
    Global().nSoftwareType = 0;
    CConnectSetDlg dlg(*m_member->session, *m_change);
    auto* name = Child<QLineEdit>(dlg, "ownName");
    ASSERT_TRUE(QTest::qWaitFor([&] { return name->text() == "Home"; }, 30000));
    auto* own = Child<TrovGui::CPasswordEdit>(dlg, "ownPassword");
    EXPECT_EQ(own->displayText(), Masked(12));
    Child<QCheckBox>(dlg, "showOwn")->click();
    EXPECT_EQ(own->displayText(), "secret-pass1");
}

TEST_F(WifiSetupTest, SetupRefusesAnIncompleteChoice) {
    const std::string ini = m_member->home / "Misc.ini";
    Global().nSoftwareType = 0;
    Global().nTrovMode = 1;
    SetFirstSsid("L_Quillora_easy_network");
    {
        // No own network is stored yet, so choosing "own" is refused.
        CConnectSetDlg dlg(*m_member->session, *m_change);
        dlg.show();
        Child<QRadioButton>(dlg, "own")->click();
        ExpectRefusal(dlg, 10210);
    }
    // Only the name is stored, without a pass phrase, which gives a different refusal.
    TrovUtil::CIniFile::WriteProfileString("MISC", "MYNET_SSID", "Home", ini);
    {
        CConnectSetDlg dlg(*m_member->session, *m_change);
        dlg.show();
        auto* name = Child<QLineEdit>(dlg, "ownName");
        ASSERT_TRUE(QTest::qWaitFor([&] { return name->text() == "Home"; }, 30000));
        Child<QRadioButton>(dlg, "own")->click();
        ExpectRefusal(dlg, 10216);
    }
    {
        CConnectSetDlg dlg(*m_member->session, *m_change);
        dlg.show();
        QSignalSpy listed(&dlg, &CConnectSetDlg::listRefreshed);
        // Choosing to join and waiting for the empty list leaves nothing selected, so OK is
        // refused again.
        Child<QRadioButton>(dlg, "join")->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return listed.count() == 1; }, 30000));
        ExpectRefusal(dlg, 10217);
    }
    // None of the three refused OKs started a change.
    EXPECT_FALSE(m_change->IsRunning());
}

TEST_F(WifiSetupTest, OkStartsAChangeWhoseEndReenablesTheFrame) {
    // The main window's side: its menu entry is off between the start and end notifications.
    TrovGui::CSessionBridge bridge;
    m_member->session->AddObserver(&bridge);
    QAction entry("Wi-Fi Setup...");
    // Mirrors the main window: the entry is off while the notification says running. Connecting
    // with &entry as context ties the connection to the action's lifetime.
    QObject::connect(&bridge, &TrovGui::CSessionBridge::connectMethodChange, &entry,
                     [&entry](bool running) { entry.setEnabled(!running); });
    QSignalSpy notified(&bridge, &TrovGui::CSessionBridge::connectMethodChange);
    QSignalSpy messages(&bridge, &TrovGui::CSessionBridge::message);

    // Over Wi-Fi without an adapter: "none" cannot disconnect, and says so.
    Global().nSoftwareType = 1;
    SetFirstSsid("L_Office");
    CConnectSetDlg dlg(*m_member->session, *m_change);
    QSignalSpy started(&dlg, &CConnectSetDlg::changeStarted);
    dlg.show();
    Child<QRadioButton>(dlg, "none")->click();
    dlg.findChild<QPushButton*>("Ok")->click();
    ASSERT_EQ(started.count(), 1);
    // The start signal carries the chosen method's id.
    EXPECT_EQ(started.front().front().toInt(), TrovApp::kMethodNone);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);

    // Exactly two notifications, the first for the start and the second for the end, after which
    // the entry is enabled again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return notified.count() == 2; }, 30000));
    EXPECT_TRUE(notified.at(0).at(0).toBool());
    EXPECT_FALSE(notified.at(1).at(0).toBool());
    EXPECT_TRUE(entry.isEnabled());
    // The finished change reports one message to the user through the bridge, with the caption and
    // text ids checked below.
    ASSERT_TRUE(QTest::qWaitFor([&] { return messages.count() == 1; }, 30000));
    const auto m = messages.front().front().value<TrovApp::UserMessage>();
    EXPECT_EQ(m.captionId, 10024u);
    EXPECT_EQ(m.textId, 10025u);
    // Detaches the local bridge before it is destroyed at the end of the test.
    m_member->session->RemoveObserver(&bridge);
}

TEST_F(WifiSetupTest, TheAskerUsesTheWifiDialogs) {
    TrovGui::CDialogAsker asker;
    TrovApp::Question q;
    q.id = TrovApp::QuestionId::NetworkPassPhrase;
    q.captionId = 10866;
    q.text = "Enter the passphrase of the network Office:";
    q.answers = {TrovApp::Answer::Ok, TrovApp::Answer::Cancel};
    q.safeDefault = TrovApp::Answer::Cancel;
    q.values[TrovApp::kValuePassword] = "old-pass-1";
    OnNextDialog([](QWidget* modal) {
        ASSERT_NE(qobject_cast<TrovGui::CMyNetCPwDlg*>(modal), nullptr);
        auto* edit = modal->findChild<TrovGui::CPasswordEdit*>("password");
        // The stored "old-pass-1" has 10 characters, so the dialog shows them masked.
        EXPECT_EQ(edit->displayText(), Masked(10));
        edit->setText("new-pass-2");
        modal->findChild<QAbstractButton*>("Ok")->click();
    });
    TrovApp::Reply r = asker.AskNow(q);
    EXPECT_EQ(r.answer, TrovApp::Answer::Ok);
    // The reply carries the text typed into the dialog, not the stored one.
    EXPECT_EQ(r.values[TrovApp::kValuePassword], "new-pass-2");

    q.id = TrovApp::QuestionId::OwnNetwork;
    // "Bad name" holds a space, which the name edit rejects, so the dialog shows an empty name;
    // the pass phrase goes through unchanged.
    q.values = {{TrovApp::kValueSsid, "Bad name"}, {TrovApp::kValuePassword, "secret-pass1"}};
    OnNextDialog([](QWidget* modal) {
        ASSERT_NE(qobject_cast<TrovGui::CMyNetSetDlg*>(modal), nullptr);
        // A stored name that breaks the rules is not offered again.
        auto* name = modal->findChild<TrovGui::CSsidEdit*>("ssid");
        EXPECT_EQ(name->text(), "");
        name->setText("Home");
        modal->findChild<QAbstractButton*>("Ok")->click();
    });
    r = asker.AskNow(q);
    EXPECT_EQ(r.answer, TrovApp::Answer::Ok);
    EXPECT_EQ(r.values[TrovApp::kValueSsid], "Home");
    EXPECT_EQ(r.values[TrovApp::kValuePassword], "secret-pass1");

    // Cancel leaves the reply as Cancel, with the same question reused.
    OnNextDialog([](QWidget* modal) { modal->findChild<QAbstractButton*>("Cancel")->click(); });
    r = asker.AskNow(q);
    EXPECT_EQ(r.answer, TrovApp::Answer::Cancel);
}

TEST_F(WifiSetupTest, JoinableListFromTheDevice) {
    TrovTest::EasyNet net;
    std::string error;
    // Port 80 needs privileges: outside CI the test is skipped, inside CI it fails.
    if (!net.Start(error)) {
        TROV_SKIP_OR_FAIL_IN_CI("cannot listen on port 80 of loopback (needs root): " + error);
    }
    ASSERT_TRUE(
        net.Configure("survey=70:W_Quillora_easy_network\nsurvey=45:W_Office\n"
                      "survey=30:L_Home\nsurvey=99:W_Far\n"));
    Global().nSoftwareType = 0;
    Global().nTrovMode = 1;
    // Points the member at the simulator so that the worker's survey request reaches it.
    Global().strGateway.Set(net.Gateway());
    SetFirstSsid("W_Quillora_easy_network");
    CConnectSetDlg dlg(*m_member->session, *m_change);
    dlg.show();
    QSignalSpy listed(&dlg, &CConnectSetDlg::listRefreshed);
    auto* list = Child<QListWidget>(dlg, "networks");
    // Choosing to join reads the list.
    Child<QRadioButton>(dlg, "join")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return listed.count() == 1; }, 30000));
    // Of the four survey entries, only the two W_ entries other than the first SSID come through,
    // without their prefix and in survey order (Office before Far), each with its own role value.
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text(), "Office");
    EXPECT_EQ(list->item(0)->data(Qt::UserRole + 1).toInt(), 4);
    EXPECT_FALSE(list->item(0)->icon().isNull());
    EXPECT_EQ(list->item(1)->text(), "Far");
    EXPECT_EQ(list->item(1)->data(Qt::UserRole + 1).toInt(), 5);
    EXPECT_TRUE(Child<QLabel>(dlg, "listStatus")->isHidden());
    // Reading again: until the worker's answer comes, the dialog shows that it is looking.
    Child<QPushButton>(dlg, "refresh")->click();
    // Checked right after the click, before the worker answers: the dialog shows that it is
    // looking and blocks both refresh and the list.
    EXPECT_TRUE(dlg.IsListing());
    EXPECT_EQ(Child<QLabel>(dlg, "listStatus")->text(), UiText(10862));
    EXPECT_FALSE(Child<QPushButton>(dlg, "refresh")->isEnabled());
    EXPECT_FALSE(list->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return listed.count() == 2; }, 30000));
    EXPECT_FALSE(dlg.IsListing());
    EXPECT_TRUE(list->isEnabled());
    EXPECT_EQ(list->count(), 2);
    // Two survey requests reached the device: one from choosing to join and one from refresh.
    EXPECT_EQ(TrovTest::CountCalls(net.ChildCalls(), "AP_SITE_SURVEY_GET"), 2u);
}

}  // namespace
