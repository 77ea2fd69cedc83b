// The program as a new user meets it, on the offscreen platform: an empty home through the
// first start's choice (with a routing table of its own, never the machine's) and the account
// dialog at first run (the name pre-filled, then stored; Cancel keeping it; a refused name);
// this PC's view at start and the user guide the first start offered; F1; the display list
// chosen in its dialog, kept across starts and followed by the views; members by address
// added and removed in Tools > Members.... Members run as sessions in this process on
// loopback addresses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

#include <atomic>
#include <filesystem>
#include <memory>

#include "app/discovery/MemberFileEdit.h"
#include "app/gui/AccountSettingsDialog.h"
#include "app/gui/ColorPalette.h"
#include "app/gui/DialogAsker.h"
#include "app/gui/DisplayListDialog.h"
#include "app/gui/FirstStartDialog.h"
#include "app/gui/HelpViewer.h"
#include "app/gui/MainFrame.h"
#include "app/gui/MemberView.h"
#include "app/gui/SessionBridge.h"
#include "app/member/DisplayList.h"
#include "core/store/MemberManager.h"
#include "core/store/UserManager.h"
#include "tests/app/support/MemberFixture.h"
#include "tests/gui/support/DialogDriver.h"
#include "tests/gui/support/GuiWait.h"
#include "util/config/IniFile.h"

using TrovTest::AnswerNextDialog;
using TrovTest::OnNextDialog;

namespace {

// A routing table whose default route leaves through "lo" holding the given address.
class LoopbackRoute : public TrovApp::IRouteSource {
public:
    explicit LoopbackRoute(std::string ip) : m_ip(std::move(ip)) {}
    std::string RouteTable() override {
        return "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\tMTU\tWindow\tIRTT\n"
               "lo\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n";
    }
    bool Adapters(std::vector<TrovNet::AdapterInfo>& out) override {
        TrovNet::AdapterInfo lo;
        lo.strName = "lo";
        lo.strAddress = m_ip;
        out = {lo};
        return true;
    }

private:
    std::string m_ip;
};

std::string Ini(const std::string& home, const char* key) {
    return TrovUtil::CIniFile::GetProfileString("MISC", key, "<none>", home + "/Misc.ini", 260);
}

// Runs act on the modal dialog with that object name once it is the active one.
void OnDialogNamed(const QString& name, std::function<void(QWidget*)> act) {
    auto* timer = new QTimer;
    auto ticks = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [=] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || modal->objectName() != name) {
            if (++*ticks > 1000) {
                ADD_FAILURE() << "no dialog " << name.toStdString();
                timer->deleteLater();
            }
            return;
        }
        timer->stop();
        timer->deleteLater();
        act(modal);
    });
    timer->start(10);
}

uint32_t Port(int salt) {
    return 30000 + static_cast<uint32_t>((getpid() + salt) % 20000);
}

class FirstStartGuiTest : public ::testing::Test {
protected:
    void TearDown() override {
        TrovGui::SetHelpBrowserHooks(nullptr, nullptr);
        if (TrovGui::CHelpWindow* w = TrovGui::OpenHelpWindow())
            w->close();
        m_frame.reset();
        if (m_session && m_session->IsRunning())
            m_session->Shutdown();
    }

    // The first start's choice on the empty home: the network, through the dialog.
    void ChooseNetwork(bool offerHelp) {
        OnNextDialog([offerHelp](QWidget* modal) {
            EXPECT_EQ(modal->objectName(), "firstStart");
            EXPECT_FALSE(modal->windowTitle().isEmpty());
            auto* address = modal->findChild<QLabel*>("address");
            ASSERT_NE(address, nullptr);
            EXPECT_TRUE(address->text().endsWith("127.73.0.2")) << address->text().toStdString();
            auto* device = modal->findChild<QRadioButton*>("device");
            auto* network = modal->findChild<QRadioButton*>("network");
            ASSERT_TRUE(device && network);
            EXPECT_FALSE(device->text().isEmpty());
            EXPECT_FALSE(network->text().isEmpty());
            network->click();
            modal->findChild<QCheckBox*>("offerHelp")->setChecked(offerHelp);
            modal->findChild<QPushButton*>("Ok")->click();
        });
        ASSERT_TRUE(TrovGui::RunFirstStartChoice(m_home.path(),
                                                 std::make_shared<LoopbackRoute>("127.73.0.2")));
        // What a test machine needs besides: its own port and loopback server, no log.
        for (auto [k, v] : {std::pair<const char*, std::string>{"LOOPBACK_SERVER_IP", "127.73.1.2"},
                            {"PEER_PORT", std::to_string(Port(733))},
                            {"LOGLEVEL", "-1"}})
            TrovUtil::CIniFile::WriteProfileString("MISC", k, v, m_home / "Misc.ini");
    }

    // Starts the session with the dialogs answering; act answers the account dialog.
    bool StartSession(std::function<void(QWidget*)> act) {
        TrovApp::SessionOptions o;
        o.home = m_home.path();
        o.asker = &m_asker;
        o.firstRunName = "Ada Lovelace";
        m_session = std::make_unique<TrovApp::CSession>(o);
        m_session->AddObserver(&m_bridge);
        bool ended = false, ok = false;
        QObject::connect(&m_bridge, &TrovGui::CSessionBridge::startupEnded, &m_bridge,
                         [&](bool result, const TrovApp::UserMessage&) {
                             ended = true;
                             ok = result;
                         });
        if (act)
            OnNextDialog(act);
        m_session->StartAsync();
        return QTest::qWaitFor([&] { return ended; }, 20000) && ok;
    }

    TrovCore::CUser User() {
        return m_session->Run([] { return TrovCore::CUserManager::Instance().GetUser(); });
    }

    TrovTest::TempDir m_home;
    TrovGui::CSessionBridge m_bridge;
    TrovGui::CDialogAsker m_asker;
    std::unique_ptr<TrovApp::CSession> m_session;
    std::unique_ptr<TrovGui::CTrovMainFrame> m_frame;
};

}  // namespace

// Empty home: the choice, then the account dialog with the account's name in its field; the
// typed name and the chosen colour are stored and the member starts on the chosen address.
TEST_F(FirstStartGuiTest, EmptyHomeThroughTheChoiceAndTheAccountDialog) {
    ASSERT_TRUE(TrovApp::IsFirstStart(m_home.path()));
    ChooseNetwork(true);
    EXPECT_EQ(Ini(m_home.path(), "NOUSETROV"), "1");
    EXPECT_EQ(Ini(m_home.path(), "LOCAL_IP"), "127.73.0.2");
    EXPECT_EQ(Ini(m_home.path(), "CONFIRM_CALLHELP"), "1");
    // Asked once: a later start finds the settings.
    EXPECT_TRUE(TrovGui::RunFirstStartChoice(m_home.path(), nullptr));

    QString prefilled;
    ASSERT_TRUE(StartSession([&](QWidget* modal) {
        EXPECT_EQ(modal->objectName(), "firstRunAccount");
        auto* name = modal->findChild<QLineEdit*>("userNameEdit");
        ASSERT_NE(name, nullptr);
        prefilled = name->text();
        ASSERT_NE(modal->findChild<TrovGui::CColorPalette*>("palette"), nullptr);
        name->setText("  Grace Hopper ");
        QTest::keyClick(modal->findChild<TrovGui::CColorPalette*>("palette"), Qt::Key_4);
        modal->findChild<QPushButton*>("Ok")->click();
    }));
    EXPECT_EQ(prefilled, "Ada Lovelace");
    EXPECT_EQ(User().GetName(), "Grace Hopper");
    EXPECT_EQ(User().GetColorIndex(), 3);
    EXPECT_NE(TrovTest::ReadFile(m_home / "User.xml").find("name=\"Grace Hopper\""),
              std::string::npos);
    EXPECT_EQ(m_session->MemberAddress(), "127.73.0.2");

    // The main window opens this PC's view and the guide the first start offered (the
    // desktop here has no browser: the program's own window), once.
    TrovGui::SetHelpBrowserHooks([] { return false; }, nullptr);
    m_frame = std::make_unique<TrovGui::CTrovMainFrame>(*m_session, m_bridge, m_asker);
    m_frame->show();
    m_frame->OnStarted();
    ASSERT_EQ(m_frame->ViewArea()->subWindowList().size(), 1);
    auto* own = qobject_cast<TrovGui::CMemberView*>(m_frame->ViewArea()->subWindowList()[0]->widget());
    ASSERT_NE(own, nullptr);
    EXPECT_TRUE(own->IsThisPc());
    TROV_WAIT_TRUE(TrovGui::OpenHelpWindow() != nullptr && TrovGui::OpenHelpWindow()->isVisible(),
                   5000);
    EXPECT_NE(TrovGui::OpenHelpWindow()->Browser()->toPlainText().indexOf("Quillora"), -1);
    EXPECT_EQ(Ini(m_home.path(), "CONFIRM_CALLHELP"), "0");
}

// Cancel keeps the pre-filled name; a name over the limit is refused and the dialog stays.
TEST_F(FirstStartGuiTest, CancelKeepsTheNameAndABadNameIsRefused) {
    ChooseNetwork(false);
    std::atomic<bool> refused{false};
    ASSERT_TRUE(StartSession([&](QWidget* modal) {
        auto* name = modal->findChild<QLineEdit*>("userNameEdit");
        ASSERT_NE(name, nullptr);
        name->setText(QString(41, 'x'));
        OnNextDialog([&, modal](QWidget* box) {
            EXPECT_NE(box, modal);  // the refusal, over the dialog
            refused = true;
            box->findChild<QPushButton*>("Ok")->click();
            OnDialogNamed("firstRunAccount", [](QWidget* again) {
                again->findChild<QPushButton*>("Cancel")->click();
            });
        });
        modal->findChild<QPushButton*>("Ok")->click();
    }));
    EXPECT_TRUE(refused.load());
    EXPECT_EQ(User().GetName(), "Ada Lovelace");
    EXPECT_EQ(Ini(m_home.path(), "CONFIRM_CALLHELP"), "<none>");
}

// F1 opens the guide in the desktop's browser when there is one.
TEST_F(FirstStartGuiTest, F1OpensTheGuideInTheBrowser) {
    ChooseNetwork(false);
    ASSERT_TRUE(StartSession([](QWidget* modal) { modal->findChild<QPushButton*>("Ok")->click(); }));
    QStringList opened;
    TrovGui::SetHelpBrowserHooks([] { return true; },
                                 [&](const QString& url) {
                                     opened << url;
                                     return true;
                                 });
    m_frame = std::make_unique<TrovGui::CTrovMainFrame>(*m_session, m_bridge, m_asker);
    m_frame->show();
    QAction* guide = m_frame->findChild<QAction*>("userGuide");
    ASSERT_NE(guide, nullptr);
    EXPECT_EQ(guide->shortcut(), QKeySequence(QKeySequence::HelpContents));
    guide->trigger();
    TROV_WAIT_TRUE(opened.size() == 1, 5000);
    EXPECT_TRUE(opened[0].startsWith("file:///")) << opened[0].toStdString();
    EXPECT_TRUE(opened[0].endsWith("/help/index.html")) << opened[0].toStdString();
    EXPECT_TRUE(std::filesystem::exists(TrovGui::HelpPage().toStdString()));
    EXPECT_EQ(TrovGui::OpenHelpWindow(), nullptr);
}

namespace {

const std::string kIpA = "127.74.0.2";
const std::string kIpB = "127.74.0.3";

class DisplayListGuiTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_port = Port(744);
        m_b = TrovTest::StartTestMember(kIpB, "127.74.1.3", m_port, {kIpA, kIpB});
        m_a = TrovTest::StartTestMember(kIpA, "127.74.1.2", m_port, {kIpA, kIpB});
        m_a->session->AddObserver(&m_bridge);
        m_idB = m_b->session->Run([] { return TrovCore::CUserManager::Instance().GetUser(); }).GetID();
    }
    void TearDown() override {
        m_frame.reset();
        for (auto* m : {m_a.get(), m_b.get()}) {
            if (m && m->session->IsRunning())
                m->session->Shutdown();
        }
    }
    void NewFrame() {
        m_frame = std::make_unique<TrovGui::CTrovMainFrame>(*m_a->session, m_bridge, m_asker);
        m_frame->show();
        m_frame->OnStarted();
    }
    QStringList Views() {
        QStringList out;
        for (QMdiSubWindow* w : m_frame->ViewArea()->subWindowList()) {
            if (auto* v = qobject_cast<TrovGui::CMemberView*>(w->widget()))
                out << (v->IsThisPc() ? QString("this") : QString::fromStdString(v->MemberIp()));
        }
        out.sort();
        return out;
    }
    bool Found(const std::string& id) {
        TrovCore::CMember m;
        return m_a->session->Run([&] { return TrovCore::CMemberManager::Instance().GetMember(id, m); }) == 1;
    }

    uint32_t m_port = 0;
    std::unique_ptr<TrovTest::TestMember> m_a, m_b;
    std::string m_idB;
    TrovGui::CSessionBridge m_bridge;
    TrovGui::CDialogAsker m_asker;
    std::unique_ptr<TrovGui::CTrovMainFrame> m_frame;
};

}  // namespace

// This PC's view at start; a member chosen in the dialog gets a view, the choice is kept and
// followed at the next start (as soon as discovery finds the member), and unticking closes it.
TEST_F(DisplayListGuiTest, ChosenMembersHaveViewsAcrossStarts) {
    NewFrame();
    EXPECT_EQ(Views(), QStringList{"this"});
    TROV_WAIT_TRUE(Found(m_idB), 10000);
    OnNextDialog([this](QWidget* modal) {
        auto* list = modal->findChild<QListWidget*>("members");
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->count(), 1);  // B only: this PC is not offered
        EXPECT_NE(list->item(0)->text().indexOf(QString::fromStdString(kIpB)), -1);
        list->item(0)->setCheckState(Qt::Checked);
        modal->findChild<QPushButton*>("Ok")->click();
    });
    m_frame->findChild<QAction*>("chooseMembers")->trigger();
    TROV_WAIT_TRUE(Views() == (QStringList{QString::fromStdString(kIpB), "this"}), 5000);
    const std::string path = TrovApp::DisplayListPath(m_a->session->Home());
    std::vector<TrovApp::DisplayedMember> saved;
    TROV_WAIT_TRUE(TrovApp::LoadDisplayList(path, saved) && saved.size() == 1, 5000);
    EXPECT_EQ(saved[0].id, m_idB);
    EXPECT_EQ(saved[0].ip, kIpB);

    // The next start: the list is read back and B's view opens once discovery finds B.
    m_frame.reset();
    m_a->session->Run([] { return TrovCore::CMemberManager::Instance().DeleteAllMember(); });
    NewFrame();
    EXPECT_EQ(m_frame->DisplayList().size(), 1u);
    m_a->session->RefreshMembers();
    TROV_WAIT_TRUE(Views() == (QStringList{QString::fromStdString(kIpB), "this"}), 10000);

    // Unticked: B's view closes, this PC's stays.
    m_frame->SetDisplayList({});
    TROV_WAIT_TRUE(Views() == QStringList{"this"}, 5000);
}

// Over Wi-Fi one other member's view at a time: a tick clears the others.
TEST_F(DisplayListGuiTest, WifiModeAllowsOneOtherView) {
    TROV_WAIT_TRUE(Found(m_idB), 10000);
    const std::vector<TrovApp::DisplayedMember> current = {{"1", "127.74.9.9", "Old"},
                                                           {"2", "127.74.9.8", "Older"}};
    TrovGui::CDisplayListDialog dialog(*m_a->session, current, true);
    QListWidget* list = dialog.List();
    ASSERT_EQ(list->count(), 3);  // B, and the two listed ones not found
    list->item(0)->setCheckState(Qt::Checked);
    int ticked = 0;
    for (int i = 0; i < list->count(); ++i)
        ticked += list->item(i)->checkState() == Qt::Checked;
    EXPECT_EQ(ticked, 1);
    ASSERT_EQ(dialog.Chosen().size(), 1u);
    EXPECT_EQ(dialog.Chosen()[0].id, m_idB);
}

// Tools > Members...: a wrong address is refused, a right one is stored and discovery runs
// (the members list then has the new member), and removing it takes it out of the file.
TEST_F(DisplayListGuiTest, MembersByAddressAddAndRemove) {
    const std::string file = m_a->home / "Member.xml";
    TrovApp::RemoveMemberAddress(file, kIpB);
    m_a->session->Run([] { return TrovCore::CMemberManager::Instance().DeleteAllMember(); });
    NewFrame();
    QAction* members = m_frame->findChild<QAction*>("membersByAddress");
    ASSERT_NE(members, nullptr);  // the fixed set-up has it
    std::atomic<int> step{0};
    OnNextDialog([&](QWidget* modal) {
        auto* address = modal->findChild<QLineEdit*>("address");
        auto* list = modal->findChild<QListWidget*>("addresses");
        ASSERT_TRUE(address && list);
        ASSERT_EQ(list->count(), 1);  // A itself, marked as this PC
        EXPECT_TRUE(list->item(0)->text().startsWith(QString::fromStdString(kIpA) + " ("))
            << list->item(0)->text().toStdString();
        address->setText("127.74.0.300");
        AnswerNextDialog("Ok");  // the refusal
        modal->findChild<QPushButton*>("add")->click();
        step = 1;
        address->setText(QString::fromStdString(kIpB));
        modal->findChild<QPushButton*>("add")->click();
        TROV_WAIT_TRUE(list->count() == 2, 5000);
        step = 2;
        TROV_WAIT_TRUE(Found(m_idB), 10000);
        list->setCurrentRow(1);
        modal->findChild<QPushButton*>("remove")->click();
        TROV_WAIT_TRUE(list->count() == 1, 5000);
        step = 3;
        modal->findChild<QPushButton*>("Close")->click();
    });
    members->trigger();
    EXPECT_EQ(step.load(), 3);
    std::vector<std::string> ips;
    ASSERT_TRUE(TrovApp::ReadMemberAddresses(file, ips));
    EXPECT_EQ(ips, std::vector<std::string>{kIpA});
}

// Tools > How This PC Joins...: the current choice shown, a new one written; No leaves it for
// the next start, Yes closes the program for a restart.
TEST_F(DisplayListGuiTest, JoinSettingsChangedWithRestart) {
    NewFrame();
    const std::string ini = m_a->home / "Misc.ini";
    auto choose = [](const char* choice, const char* restart) {
        OnNextDialog([=](QWidget* modal) {
            EXPECT_EQ(modal->objectName(), "firstStart");
            EXPECT_EQ(modal->findChild<QCheckBox*>("offerHelp"), nullptr);  // not offered again
            modal->findChild<QRadioButton*>(choice)->click();
            AnswerNextDialog(restart);
            modal->findChild<QPushButton*>("Ok")->click();
        });
    };
    // The fixed set-up is the current choice.
    OnNextDialog([](QWidget* modal) {
        EXPECT_TRUE(modal->findChild<QRadioButton*>("network")->isChecked());
        modal->findChild<QPushButton*>("Cancel")->click();
    });
    m_frame->findChild<QAction*>("joinSettings")->trigger();
    EXPECT_EQ(TrovUtil::CIniFile::GetProfileInt("MISC", "NOUSETROV", -1, ini), 1);

    choose("device", "No");
    m_frame->findChild<QAction*>("joinSettings")->trigger();
    EXPECT_EQ(TrovUtil::CIniFile::GetProfileInt("MISC", "NOUSETROV", -1, ini), 0);
    EXPECT_FALSE(m_frame->RestartRequested());
    EXPECT_TRUE(m_a->session->IsRunning());

    choose("device", "Yes");
    m_frame->findChild<QAction*>("joinSettings")->trigger();
    EXPECT_TRUE(m_frame->RestartRequested());
    TROV_WAIT_TRUE(m_frame->IsClosed(), 30000);  // closed as File > Exit does
    EXPECT_FALSE(m_a->session->IsRunning());
}
