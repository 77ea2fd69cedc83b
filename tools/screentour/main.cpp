// quillora-screentour: the screenshots of the desktop program's windows, taken under Xvfb by
// scripts/screenshots.sh. It sets up a demo group in a temporary folder (two members run as
// headless `quillora` processes on loopback addresses, with sample files), runs this PC's
// session with the real main window and views in this process, drives them through a tour
// (browsing, a search, a view waiting for a member that stopped answering and the same view
// "not answering" with Retry, the boxes, the account settings, the first start's choice and account
// dialog, the choice of displayed members, a copy in progress, a conflict
// question, the new-version dialog, a conversation, the send pane, the Wi-Fi setup against a
// device simulator, the format window's stages, the monitor's waiting window) and saves the
// screen after each step.
//   quillora-screentour PROGRAM CLIENT OUTDIR
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <signal.h>

#include <cstdio>
#include <fstream>
#include <memory>

#include "app/fileops/FileOpeMgr.h"
#include "app/gui/AccountSettingsDialog.h"
#include "app/gui/BoxesBar.h"
#include "app/gui/DialogAsker.h"
#include "app/gui/DisplayListDialog.h"
#include "app/gui/FirstStartDialog.h"
#include "app/gui/MainFrame.h"
#include "app/gui/ChatCenter.h"
#include "app/gui/ChatDlg.h"
#include "app/gui/ChatHistoryDlg.h"
#include "app/gui/ConnectSetDlg.h"
#include "app/gui/DataToMultiUsersDlg.h"
#include "app/gui/FormatDlg.h"
#include "app/gui/MemberSelectDialog.h"
#include "app/gui/MemberView.h"
#include "app/gui/MonitorWindow.h"
#include "app/gui/NewVersionDialog.h"
#include "app/gui/SessionBridge.h"
#include "app/monitor/EasyNetwork.h"
#include "app/session/Session.h"
#include "app/wifi/ConnectMethodChange.h"
#include "shared/Constants.h"
#include "util/config/HomeFolder.h"
#include "util/config/IniFile.h"
#include "util/text/TextCatalogue.h"

namespace {

const char* const kNet = "127.0.79.";

void WriteText(const QString& path, const std::string& text) {
    QDir().mkpath(QFileInfo(path).path());
    std::ofstream(path.toStdString(), std::ios::binary) << text;
}

// A member's home and shared folder in the fixed set-up.
QString SetUpMember(const QString& root, const QString& name, int host, int id) {
    const QString home = root + "/" + name + "/home", share = root + "/" + name + "/share";
    QDir().mkpath(share);
    const std::string ip = kNet + std::to_string(host), loop = kNet + std::to_string(host + 1);
    WriteText(home + "/Misc.ini",
              "[MISC]\nNOUSETROV=1\nSOFTWARE_TYPE=0\nTROV_DRIVE=" + share.toStdString() +
                  "\nLOCAL_IP=" + ip + "\nLOOPBACK_SERVER_IP=" + loop + "\nLOGLEVEL=1\n");
    WriteText(home + "/User.xml", "<?xml version=\"1.0\"?>\n<user id=\"" + std::to_string(id) +
                                      "\" name=\"" + name.toStdString() +
                                      "\" password=\"\" color_index=\"" + std::to_string(id % 8) +
                                      "\" />\n");
    std::string members = "<?xml version=\"1.0\"?>\n";
    for (int h : {1, 11, 21})
        members += "<Member ip=\"" + std::string(kNet) + std::to_string(h) + "\"/>\n";
    WriteText(home + "/Member.xml", members);
    return home;
}

void Shot(const QString& file) {
    QApplication::processEvents();
    QTest::qWait(400);
    if (!QGuiApplication::primaryScreen()->grabWindow(0).save(file, "PNG"))
        fprintf(stderr, "quillora-screentour: %s not saved\n", qPrintable(file));
    else
        printf("saved %s\n", qPrintable(file));
}

// The format window's stages up to the format itself, as a real format reports them; the end
// never comes (the window is closed after the shot).
class TourFormatStages : public TrovGui::IFormatStageSource {
public:
    void Begin(TrovApp::FormatStageFn stage, TrovApp::FormatEndFn) override {
        for (TrovApp::FormatStage s : {TrovApp::FormatStage::Preparing,
                                       TrovApp::FormatStage::Unmounting,
                                       TrovApp::FormatStage::Formatting})
            stage(s, TrovApp::FormatStageTextId(s));
    }
};

// The default route of the first-start shot: a home network's address.
class TourRoute : public TrovApp::IRouteSource {
public:
    std::string RouteTable() override {
        return "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\n"
               "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\n";
    }
    bool Adapters(std::vector<TrovNet::AdapterInfo>& out) override {
        TrovNet::AdapterInfo eth;
        eth.strName = "eth0";
        eth.strAddress = "192.168.1.23";
        out = {eth};
        return true;
    }
};

// Runs a program and waits for it (the demo members' command-line client).
void RunClient(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(15000) || p.exitCode() != 0)
        fprintf(stderr, "quillora-screentour: %s %s failed\n", qPrintable(program),
                qPrintable(args.join(' ')));
}

bool WaitListed(TrovGui::CMemberView* view) {
    QEventLoop loop;
    QObject::connect(view, &TrovGui::CMemberView::listed, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 4) {
        fprintf(stderr, "usage: quillora-screentour PROGRAM CLIENT OUTDIR\n");
        return 1;
    }
    const QString program = argv[1], client = argv[2], out = argv[3];
    QTemporaryDir root;
    std::string error;
    if (!root.isValid() || !TrovUtil::CTextCatalogue::Instance().LoadDefault(&error)) {
        fprintf(stderr, "quillora-screentour: %s\n", error.c_str());
        return 1;
    }
    const QString homeA = SetUpMember(root.path(), "Alex", 1, 1001);
    const QString homeB = root.path() + "/Bob/home";
    // Alex's own network, as the Wi-Fi setup shows it.
    for (auto [key, value] : {std::pair{"MYNET_SSID", "Smith-family"},
                              std::pair{"MYNET_PASSWORD", "garden-2024"}})
        TrovUtil::CIniFile::WriteProfileString("MISC", key, value,
                                               (homeA + "/Misc.ini").toStdString());
    std::vector<std::unique_ptr<QProcess>> peers;
    for (auto [name, host, id] : {std::tuple{"Bob", 11, 1002}, std::tuple{"Carol", 21, 1003}}) {
        const QString home = SetUpMember(root.path(), name, host, id);
        auto p = std::make_unique<QProcess>();
        p->setProcessChannelMode(QProcess::MergedChannels);
        p->start(program, {"--headless", "--home", home});
        for (int i = 0; i < 100 && !p->readAll().contains("member ready"); ++i)
            p->waitForReadyRead(100);
        peers.push_back(std::move(p));
    }
    // Sample files (the members made their default box "My Box").
    const QString bob = root.path() + "/Bob/share/My Box",
                  carol = root.path() + "/Carol/share/My Box";
    WriteText(bob + "/Reports/q1 sales.txt", "Q1: sales up 4%\n");
    WriteText(bob + "/Reports/q2 sales.txt", "Q2: sales up 6%\n");
    WriteText(bob + "/Reports/summary.pdf", std::string(180000, 'p'));
    WriteText(bob + "/Photos/beach.jpg", std::string(300000, 'j'));
    WriteText(bob + "/quarterly plan.odt", std::string(40000, 'o'));
    WriteText(carol + "/Recipes/bread.txt", "Flour, water, salt, time.\n");
    WriteText(carol + "/holiday video.mp4", std::string(5000000, 'v'));
    QFile big(carol + "/disk image.iso");
    big.open(QIODevice::WriteOnly);
    big.resize(qint64(3) << 30);  // sparse: quick to make, takes a while to copy
    big.close();

    TrovGui::CSessionBridge bridge;
    TrovGui::CDialogAsker asker;
    TrovApp::SessionOptions options;
    options.home = homeA.toStdString();
    options.asker = &asker;
    // A member that stops answering reaches the view's "not answering" page after one
    // receive limit: a few seconds for the tour instead of half a minute.
    options.timing.socketRecvLimitMs = 4000;
    TrovApp::CSession session(options);
    session.AddObserver(&bridge);
    TrovApp::UserMessage failure;
    if (!session.Start(failure)) {
        fprintf(stderr, "quillora-screentour: %s\n", failure.text.c_str());
        return 1;
    }
    WriteText(root.path() + "/Alex/share/My Box/README.txt", "Welcome to Quillora.\n");
    int code = 0;
    {
        TrovGui::CTrovMainFrame frame(session, bridge, asker);
        frame.resize(1240, 760);
        frame.move(20, 20);
        frame.show();
        const std::string b = std::string(kNet) + "11", c = std::string(kNet) + "21";
        QTest::qWait(1500);  // discovery fills the members list
        TrovGui::CMemberView* viewB = frame.OpenMemberView(QString::fromStdString(b), "Bob");
        WaitListed(viewB);
        viewB->Navigate("My Box\\Reports");
        WaitListed(viewB);
        TrovGui::CMemberView* viewC = frame.OpenMemberView(QString::fromStdString(c), "Carol");
        WaitListed(viewC);
        viewC->Navigate("My Box");
        WaitListed(viewC);
        Shot(out + "/main-window.png");

        // Bob's process stops (SIGSTOP) while his view opens a folder: the view waits, then
        // says he is not answering, with Retry; he goes on and Retry lists the folder.
        const qint64 bobPid = peers[0]->processId();
        frame.ViewArea()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(viewB->parentWidget()));
        ::kill(static_cast<pid_t>(bobPid), SIGSTOP);
        viewB->Navigate("My Box\\Photos");
        QTest::qWait(800);
        Shot(out + "/view-waiting.png");
        WaitListed(viewB);
        Shot(out + "/view-not-answering.png");
        ::kill(static_cast<pid_t>(bobPid), SIGCONT);
        QTest::qWait(300);
        viewB->Retry();
        WaitListed(viewB);

        viewB->Navigate("My Box");
        WaitListed(viewB);
        viewB->Search("sales");
        WaitListed(viewB);
        frame.ViewArea()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(viewB->parentWidget()));
        Shot(out + "/search-results.png");

        TrovGui::CMemberView* viewA =
            frame.OpenMemberView(QString::fromStdString(session.MemberAddress()), "Alex");
        WaitListed(viewA);
        if (TrovGui::CBoxesBar* bar = frame.BoxesBar()) {
            bar->CreateBox("Projects", true);
            QTest::qWait(500);
            bar->CreateBox("Archive", false);
            QTest::qWait(500);
        }
        viewA->Navigate("My Box");
        WaitListed(viewA);
        viewA->parentWidget()->showMaximized();
        Shot(out + "/boxes.png");
        viewA->parentWidget()->showNormal();
        frame.ViewArea()->tileSubWindows();

        auto* account = new TrovGui::CAccountSettingsDialog(session, &frame);
        account->setAttribute(Qt::WA_DeleteOnClose);
        account->show();
        Shot(out + "/account-settings.png");
        account->close();

        // What a first start shows: how this PC joins, then the account at first run; and
        // the choice of the members whose views open (View > Choose Members...).
        auto* join = new TrovGui::CFirstStartDialog(
            TrovGui::CFirstStartDialog::Form::FirstStart, root.path().toStdString() + "/new",
            std::make_shared<TourRoute>(), &frame);
        join->setAttribute(Qt::WA_DeleteOnClose);
        join->show();
        Shot(out + "/first-start.png");
        join->close();
        auto* firstRun = new TrovGui::CAccountSettingsDialog("Alex Smith", 2, &frame);
        firstRun->setAttribute(Qt::WA_DeleteOnClose);
        firstRun->show();
        Shot(out + "/first-run-account.png");
        firstRun->close();
        auto* choose = new TrovGui::CDisplayListDialog(
            session, {{"1002", kNet + std::string("11"), "Bob"}}, false, &frame);
        choose->setAttribute(Qt::WA_DeleteOnClose);
        choose->show();
        Shot(out + "/choose-members.png");
        choose->close();

        TrovApp::CFileOpeMgr* jobs = session.FileOperations();
        const std::string thisPc = session.MemberAddress();
        TrovApp::CopyRequest copy{
            c, {"My Box\\disk image.iso"}, thisPc, "My Box", false, false, "Alex", nullptr};
        const uint64_t id = jobs->CopyItems(copy).jobId;
        QTest::qWait(1200);
        Shot(out + "/copy-in-progress.png");
        jobs->CancelJob(id);
        QTest::qWait(1500);

        // A file that is there already: the conflict question, answered after the shot.
        TrovApp::CopyRequest twice{
            b, {"My Box\\Reports\\q1 sales.txt"}, thisPc, "My Box", false, false, "Alex", nullptr};
        jobs->CopyItems(twice);
        QTest::qWait(1500);
        bool asked = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr || asked)
                return;
            asked = true;
            Shot(out + "/conflict-dialog.png");
            if (auto* keep = modal->findChild<QAbstractButton*>("DontCopy"))
                keep->click();
        });
        poll.start(50);
        jobs->CopyItems(twice);
        for (int i = 0; i < 100 && !asked; ++i)
            QTest::qWait(100);
        QTest::qWait(500);
        if (!asked) {
            fprintf(stderr, "quillora-screentour: the conflict question did not come\n");
            code = 2;
        }

        // The new-version dialog as the check after start-up opens it (the addresses are
        // only shown, never fetched).
        TrovApp::VersionPair versions;
        versions.app = {"20701", "2.7.1", "https://updates.example.org/quillora-2.7.1.deb",
                        "2026/12/01"};
        versions.device = {"1040", "1.04", "https://updates.example.org/device-1.04.bin",
                           "2026/11/20"};
        auto* newer = new TrovGui::CNewVersionDialog(versions, 0, &frame);
        newer->setAttribute(Qt::WA_DeleteOnClose);
        newer->show();
        Shot(out + "/new-version.png");
        newer->close();

        // A conversation: Alex writes to Bob, Bob answers (through his command-line client).
        const QString thisPcIp = QString::fromStdString(thisPc);
        TrovGui::CChatDlg* talk = frame.Chat()->OpenConversation(
            {TrovGui::ChosenMember{"1002", "Bob", QString::fromStdString(b)}});
        talk->resize(460, 420);
        talk->move(700, 260);
        talk->findChild<QPlainTextEdit*>("chatInput")->setPlainText(
            "Are the Q2 figures in the Reports folder final?");
        talk->findChild<QPushButton*>("chatSend")->click();
        QTest::qWait(800);
        RunClient(client, {"--home", homeB, "chat", thisPcIp,
                           "Yes, final since this morning. The summary is there too."});
        QTest::qWait(800);
        Shot(out + "/conversation.png");
        frame.Chat()->CloseAll();

        // The send pane with two files and two members, before OK.
        WriteText(root.path() + "/Alex/outbox/agenda.odt", std::string(24000, 'a'));
        WriteText(root.path() + "/Alex/outbox/floor plan.pdf", std::string(210000, 'f'));
        TrovGui::CDataToMultiUsersDlg* send = frame.OpenSendWindow(
            {root.path() + "/Alex/outbox/agenda.odt", root.path() + "/Alex/outbox/floor plan.pdf"},
            {TrovGui::ChosenMember{"1002", "Bob", QString::fromStdString(b)},
             TrovGui::ChosenMember{"1003", "Carol", QString::fromStdString(c)}});
        send->move(380, 180);
        Shot(out + "/send-pane.png");
        send->close();

        // The Wi-Fi setup, against a device simulator whose neighbourhood holds two networks
        // (port 80: the tour runs as root; otherwise the shot is left out).
        const QString deviceIp = QString(kNet) + "60";
        const QString state = root.path() + "/device.state";
        WriteText(state, "mode=1\nradio=1\nssid1=L_Quillora_easy_network\n"
                         "survey=72:W_Office\nsurvey=45:W_Workshop\n"
                         "survey=80:W_Quillora_easy_network\n");
        QProcess device;
        device.setProcessChannelMode(QProcess::MergedChannels);
        device.start(QFileInfo(client).path() + "/quillora-devicesim",
                     {"--listen", deviceIp + ":80", "--state", state});
        for (int i = 0; i < 50 && !device.readAll().contains("LISTENING"); ++i)
            device.waitForReadyRead(100);
        if (device.state() == QProcess::Running) {
            TrovGlobal::GlobalData& g = session.Global();
            g.strGateway.Set(deviceIp.toStdString());
            g.strTrovAPIP.Set(deviceIp.toStdString());
            g.vecTrovAPSSIDs.Set(
                {TrovApp::EasyNetworkDeviceRecord(TrovGlobal::EASY_NETWORK_SSID_L, 6)});
            g.nTrovMode = 1;
            TrovApp::CConnectMethodChange change(session);
            auto* wifi = new TrovGui::CConnectSetDlg(session, change, &frame);
            wifi->setAttribute(Qt::WA_DeleteOnClose);
            wifi->show();
            wifi->RefreshList();
            QTest::qWait(1500);
            Shot(out + "/wifi-setup.png");
            wifi->close();
            change.Stop();
            device.terminate();
            device.waitForFinished(5000);
        } else {
            fprintf(stderr, "quillora-screentour: no device simulator on port 80: no wifi-setup\n");
        }

        // The format window while mkfs.fat runs.
        TourFormatStages stages;
        auto* format = new TrovGui::CFormatDlg(stages, &frame);
        format->setModal(false);
        format->show();
        Shot(out + "/format-stages.png");
        delete format;

        // The connection monitor's waiting window, as it shows while the parent is missing.
        TrovGui::CMonitorWindow waiting(bridge, [] {}, &frame);
        waiting.ShowText(10175);
        Shot(out + "/monitor-waiting.png");
        waiting.ShowText(0);
    }
    session.Shutdown();
    for (auto& p : peers) {
        p->terminate();
        p->waitForFinished(5000);
    }
    return code;
}
