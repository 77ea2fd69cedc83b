// The new-version dialog (its rows in both modes, the open button, which addresses it opens)
// and the About box's check against the update-server simulator on loopback, on the offscreen
// platform; also the bridge's signal for the session's own check.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTreeWidget>

#include <memory>
#include <string>
#include <vector>

#include "app/gui/AboutDialog.h"
#include "app/gui/GuiText.h"
#include "app/gui/NewVersionDialog.h"
#include "app/gui/SessionBridge.h"
#include "app/session/Session.h"
#include "net/http/NetSettings.h"
#include "tests/gui/support/DialogDriver.h"
#include "tests/gui/support/GuiWait.h"
#include "tests/net/SimFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPort.h"
#include "util/config/IniFile.h"

namespace {

using TrovGui::CNewVersionDialog;
using TrovGui::UiText;

// Builds a version pair in which only the name and address of each record vary; the other two
// fields stay fixed, so the cases below differ in nothing else.
TrovApp::VersionPair Pair(const std::string& appName, const std::string& appUrl,
                          const std::string& deviceName, const std::string& deviceUrl) {
    TrovApp::VersionPair p;
    p.app = {"1", appName, appUrl, ""};
    p.device = {"2", deviceName, deviceUrl, ""};
    return p;
}

// Reads every top-level row's three columns (product, version, address) in list order, so a whole
// dialog can be compared to one expected table.
std::vector<QStringList> Rows(const CNewVersionDialog& d) {
    std::vector<QStringList> rows;
    for (int i = 0; i < d.List()->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = d.List()->topLevelItem(i);
        rows.push_back({item->text(0), item->text(1), item->text(2)});
    }
    return rows;
}

// The rows show "1.1200" as "1.12" and "2.0000" as "2.00", while "13", having no point, is shown
// as it is.
TEST(NewVersionDialog, RowsPerProductAndMode) {
    const QString app = UiText(10238), dev = UiText(10239);
    struct Case {
        TrovApp::VersionPair pair;
        int softwareType;
        std::vector<QStringList> rows;
    };
    const Case cases[] = {
        {Pair("1.1200", "https://u.test/a", "13", "http://u.test/d"),
         0,
         {{app, "1.12", "https://u.test/a"}, {dev, "13", "http://u.test/d"}}},
        // Wi-Fi mode: never the device software.
        {Pair("1.1200", "https://u.test/a", "13", "http://u.test/d"),
         1,
         {{app, "1.12", "https://u.test/a"}}},
        // Only records with a version and an address; the device row comes first then.
        {Pair("1.1200", "", "13", "http://u.test/d"), 0, {{dev, "13", "http://u.test/d"}}},
        {Pair("", "https://u.test/a", "", "http://u.test/d"), 0, {}},
        {Pair("2.0000", "https://u.test/a", "13", ""), 0, {{app, "2.00", "https://u.test/a"}}},
    };
    // A fresh dialog per case, so no selection or row carries over; the header texts are checked
    // in every mode.
    for (const Case& c : cases) {
        CNewVersionDialog d(c.pair, c.softwareType);
        EXPECT_EQ(Rows(d), c.rows);
        EXPECT_EQ(d.List()->headerItem()->text(0), UiText(10237));
        EXPECT_EQ(d.List()->headerItem()->text(1), UiText(10228));
        EXPECT_EQ(d.List()->headerItem()->text(2), UiText(10229));
    }
}

TEST(NewVersionDialog, OpenButtonFollowsTheSelectionAndOpensOnlyWebAddresses) {
    CNewVersionDialog d(Pair("1.1200", "https://u.test/app?x=1", "13", "http://u.test/dev"), 0);
    std::vector<QUrl> opened;
    // Replaces the real opener with a recorder that reports success, so nothing is launched and
    // the order of calls can be checked.
    d.openUrl = [&](const QUrl& url) {
        opened.push_back(url);
        return true;
    };
    // Found by object name, so renaming the button's object breaks this lookup.
    auto* open = d.findChild<QAbstractButton*>("openUrl");
    ASSERT_NE(open, nullptr);
    EXPECT_FALSE(open->isEnabled());
    // Row 1 is the device row; selecting any one row is enough to enable the button.
    d.List()->topLevelItem(1)->setSelected(true);
    EXPECT_TRUE(open->isEnabled());
    d.List()->clearSelection();
    EXPECT_FALSE(open->isEnabled());

    // Two selected rows: both addresses, in list order, one each.
    d.List()->topLevelItem(1)->setSelected(true);
    // Selected in reverse, yet the addresses below come out app first, following list order rather
    // than selection order.
    d.List()->topLevelItem(0)->setSelected(true);
    open->click();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], QUrl("https://u.test/app?x=1"));
    EXPECT_EQ(opened[1], QUrl("http://u.test/dev"));
    EXPECT_TRUE(d.isEnabled());  // the dialog stays open

    // Addresses from the server that are not plain web addresses are never opened.
    for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "smb://host/share",
                            "/usr/bin/xterm", "-e xterm", "https://", "HTTP//u.test"}) {
        // The device record is empty, so the hostile address is the app row and the only row, at
        // index 0.
        CNewVersionDialog refused(Pair("1.1200", bad, "", ""), 0);
        opened.clear();
        refused.openUrl = [&](const QUrl& url) {
            opened.push_back(url);
            return true;
        };
        refused.List()->topLevelItem(0)->setSelected(true);
        EXPECT_EQ(refused.OpenSelected(), 0) << bad;
        EXPECT_TRUE(opened.empty()) << bad;
    }
    // The scheme is compared without case, so upper-case "HTTPS" passes, while "HTTP//u.test"
    // above, lacking the colon, is refused.
    EXPECT_TRUE(CNewVersionDialog::IsOpenableUrl(QUrl("HTTPS://U.TEST/x")));
}

// The About box of a member whose update server is the simulator.
class AboutCheck : public ::testing::Test {
protected:
    // Port 0 lets the system pick a free loopback port, which callers read back through
    // m_sim.Address().
    void StartSim(const std::string& appRelease) {
        std::string error;
        ASSERT_TRUE(m_sim.Start({TrovTest::ToolPath("quillora-updatesim"), "--listen",
                                 "127.0.0.1:0", "--control", "--release", "RTP77=" + appRelease},
                                error))
            << error;
    }
    // The host must be written into Misc.ini before the session is built, since the session reads
    // its settings from that home.
    std::unique_ptr<TrovApp::CSession> Session(const std::string& updateHost) {
        TrovUtil::CIniFile::WriteProfileString("MISC", TrovNet::kKeyUpdateServerHost, updateHost,
                                               m_home / "Misc.ini");
        TrovApp::SessionOptions o;
        o.home = m_home.path();
        return std::make_unique<TrovApp::CSession>(o);
    }
    // Clicks "Check now" and waits for the check's end; act answers what it shows.
    int Check(TrovGui::CAboutDialog& about, std::function<void(QWidget*)> act) {
        QSignalSpy ended(&about, &TrovGui::CAboutDialog::checkEnded);
        // The handler is registered before the click, so it is in place when the check shows its
        // window.
        if (act)
            TrovTest::OnNextDialog(act);
        about.findChild<QAbstractButton*>("checkNow")->click();
        EXPECT_TRUE(about.Checking());
        EXPECT_FALSE(about.findChild<QAbstractButton*>("checkNow")->isEnabled());
        // Fifteen seconds at most; EXPECT rather than ASSERT, so the button check below still runs
        // after a timeout.
        EXPECT_TRUE(ended.wait(15000));
        EXPECT_TRUE(about.findChild<QAbstractButton*>("checkNow")->isEnabled());
        // Gives -1 when no checkEnded arrived, otherwise the first argument of the first emission,
        // which callers compare with the VERSION_ values.
        return ended.isEmpty() ? -1 : ended.first().first().toInt();
    }

    TrovTest::TempDir m_home;
    TrovTest::SimProcess m_sim;
};

TEST_F(AboutCheck, NewerReleaseOpensTheDialog) {
    StartSim("28|1.12|https://u.test/app|2024-06-01");
    auto session = Session(m_sim.Address());
    TrovGui::CAboutDialog about(*session);
    // The session's own release is 1.11, so the simulator's 1.12 counts as newer here and its 1.11
    // as current in the next test.
    EXPECT_EQ(about.findChild<QLabel*>("version")->text(), UiText(10911).replace("%s", "1.11"));
    std::vector<QStringList> rows;
    // Copies the rows before clicking Close, because the dialog is gone once the check has ended.
    const int result = Check(about, [&](QWidget* modal) {
        auto* dialog = qobject_cast<CNewVersionDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        rows = Rows(*dialog);
        dialog->findChild<QAbstractButton*>("Close")->click();
    });
    EXPECT_EQ(result, TrovApp::VERSION_NEWER);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (QStringList{UiText(10238), "1.12", "https://u.test/app"}));
    // The session was never started, so the single request the simulator saw is the About box's
    // check.
    EXPECT_EQ(TrovTest::SimRequests(m_sim.Address()).size(), 1u);
}

TEST_F(AboutCheck, CurrentReleaseSaysSoAndFailureShowsNothing) {
    StartSim("27|1.11|https://u.test/app|2024-06-01");
    auto session = Session(m_sim.Address());
    TrovGui::CAboutDialog about(*session);
    QString caption, text;
    EXPECT_EQ(Check(about,
                    [&](QWidget* modal) {
                        auto* box = qobject_cast<QMessageBox*>(modal);
                        ASSERT_NE(box, nullptr);
                        caption = box->windowTitle();
                        text = box->text();
                        box->findChild<QAbstractButton*>("Ok")->click();
                    }),
              TrovApp::VERSION_CURRENT);
    EXPECT_EQ(caption, UiText(10228));
    EXPECT_EQ(text, UiText(10230));

    // A reply that cannot be used, then no update server: nothing is shown.
    ASSERT_TRUE(TrovTest::SimFault(m_sim.Address(),
                                   "action=body&bodyhex=" + TrovTest::Hex("<html></html>")));
    // The simulator now answers with an HTML body; with no handler given, the check must end
    // without showing anything.
    EXPECT_EQ(Check(about, nullptr), TrovApp::VERSION_UNUSABLE);
    // An empty update host gives the session no server, and the check ends as a network error
    // rather than as unusable.
    auto none = Session("");
    TrovGui::CAboutDialog noServer(*none);
    EXPECT_EQ(Check(noServer, nullptr), TrovApp::VERSION_NETWORK_ERROR);
    // Neither failure left a window open.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// The session's own check after start-up reaches the windows as a queued signal.
TEST(NewVersionBridge, SessionCheckArrivesOnTheGuiThread) {
    TrovTest::SimProcess sim;
    std::string error;
    ASSERT_TRUE(sim.Start({TrovTest::ToolPath("quillora-updatesim"), "--listen", "127.0.0.1:0",
                           "--release", "RTP77=28|2|https://u.test/app|"},
                          error))
        << error;
    TrovTest::TempDir home;
    // The same Misc.ini that the Session helper writes, under the MISC section.
    const std::string ini = home / "Misc.ini";
    const auto set = [&](const std::string& k, const std::string& v) {
        TrovUtil::CIniFile::WriteProfileString("MISC", k, v, ini);
    };
    // The settings below give the session a drive folder, loopback addresses, a test port base and
    // the simulator as its update server, so Start can run here.
    TrovTest::MakeDirs(home / "drive");
    set("NOUSETROV", "1");
    set("SOFTWARE_TYPE", "0");
    set("TROV_DRIVE", home / "drive");
    set("LOCAL_IP", "127.66.4.1");
    set("LOOPBACK_SERVER_IP", "127.66.4.2");
    set("PEER_PORT", std::to_string(TrovTest::TestPortBase()));
    set("LOGLEVEL", "-1");
    set(TrovNet::kKeyUpdateServerHost, sim.Address());
    // Holds nothing but the XML declaration.
    TrovTest::WriteFile(home / "Member.xml", "<?xml version=\"1.0\"?>\n");
    TrovApp::SessionOptions o;
    o.home = home.path();
    TrovApp::CSession session(o);
    TrovGui::CSessionBridge bridge;
    session.AddObserver(&bridge);
    QThread* guiThread = QThread::currentThread();
    QThread* deliveredOn = nullptr;
    TrovApp::VersionPair got;
    // The bridge is the context object and lives on the test's thread, so the lambda runs there
    // whichever thread emits; the check on deliveredOn depends on this.
    QObject::connect(&bridge, &TrovGui::CSessionBridge::newVersion, &bridge,
                     [&](const TrovApp::VersionPair& p) {
                         deliveredOn = QThread::currentThread();
                         got = p;
                     });
    TrovApp::UserMessage failure;
    ASSERT_TRUE(session.Start(failure)) << failure.text;
    // Waits up to ten seconds while events are processed, which lets the queued signal be
    // delivered.
    TROV_WAIT_TRUE(deliveredOn != nullptr, 10000);
    EXPECT_EQ(deliveredOn, guiThread);
    // The simulator's release "2" arrives in the pair as "2.0000", the same form as the names the
    // dialog test starts from.
    EXPECT_EQ(got.app.strVersionName, "2.0000");
    // The session is shut down while the bridge is still registered, and only then is the bridge
    // removed.
    session.Shutdown();
    session.RemoveObserver(&bridge);
}

}  // namespace
