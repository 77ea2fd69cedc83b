// The desktop program's start and end.
#include "app/gui/DesktopMain.h"
#include "app/gui/GuiText.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/gui/DialogAsker.h"
#include "app/gui/FirstStartDialog.h"
#include "app/gui/MainFrame.h"
#include "app/gui/MemberView.h"
#include "app/gui/SessionBridge.h"
#include "app/gui/StartupSplash.h"
#include "app/member/HeadlessMain.h"
#include "app/member/LocalControl.h"
#include "app/session/Session.h"
#include "util/config/HomeFolder.h"
#include "util/ipc/ShmObject.h"
#include "util/log/Logger.h"

namespace TrovGui {

namespace {
constexpr int kExitStartupFailed = 2;

// SIGINT and SIGTERM end the program as closing it does, without its questions: the handler
// only writes to a pipe, and the GUI thread reads it and leaves the event loop, after which
// the session shuts down in order.
int g_stopPipe[2] = {-1, -1};

void OnStopSignal(int) {
    const char c = 1;
    const ssize_t n = ::write(g_stopPipe[1], &c, 1);
    (void)n;
}

void InstallStopSignals(QObject* owner) {
    if (::pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_stopPipe[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [] {
        char c;
        while (::read(g_stopPipe[0], &c, 1) > 0) {
        }
        QApplication::quit();
    });
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

bool Set(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != 0;
}
}  // namespace

bool HasDisplay() {
    return Set("DISPLAY") || Set("WAYLAND_DISPLAY") || Set("QT_QPA_PLATFORM");
}

namespace {

// One run of the desktop program; restart is set when the user asked for a new start.
int RunDesktopOnce(int argc, char** argv, bool& restart) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("quillora");
    QApplication::setDesktopFileName("quillora");
    QApplication::setQuitOnLastWindowClosed(false);  // the tray keeps it; closing quits
    // The icon theme's (installed), else the program's own beside its texts (a build tree).
    QApplication::setWindowIcon(QIcon::fromTheme(
        "quillora",
        QIcon(QString::fromStdString(TrovUtil::ResourceFolder()) + "/icons/quillora.png")));
    TrovUtil::SetHomeFolder(TrovUtil::ResolveHomeFolder(argc, argv));

    // "--open MEMBER": views to open once started.
    QStringList opened;
    for (int i = 1; i + 1 < argc; ++i) {
        if (QString(argv[i]) == "--open")
            opened << QString(argv[i + 1]);
    }
    CSessionBridge bridge;
    CDialogAsker asker;
    TrovApp::SessionOptions options;
    options.home = TrovUtil::HomeFolder();
    options.asker = &asker;
    // The device and test options the headless member takes too (the demo's simulated device).
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string flag = argv[i], value = argv[i + 1];
        std::string* target = flag == "--usb-sysfs"         ? &options.usbSysRoot
                              : flag == "--wlan-bus"        ? &options.wlanBusAddress
                              : flag == "--serviced"        ? &options.service.daemonPath
                              : flag == "--serviced-config" ? &options.service.daemonConfig
                              : flag == "--serviced-log"    ? &options.service.daemonLog
                              : flag == "--service-lock"    ? &options.service.lockPath
                                                            : nullptr;
        if (target != nullptr)
            *target = value;
        else if (flag == "--channel-prefix")
            TrovUtil::CShmObject::SetNamePrefix(value);
    }
    TrovApp::CSession session(options);
    session.AddObserver(&bridge);

    TrovApp::CLocalControl control(session);
    TrovApp::CSingleInstance instance;
    if (const int code = TrovApp::ClaimHomeFolder(
            instance, TrovUtil::HomeFolder(), [&bridge] { bridge.OnShowRequested(); },
            control.Handler()))
        return code;
    std::string error;
    if (!TrovUtil::CTextCatalogue::Instance().LoadDefault(&error)) {
        QMessageBox::critical(nullptr, "Quillora", QString::fromStdString(error));
        return 1;
    }

    InstallStopSignals(&app);
    // A first start (no Misc.ini): how this PC joins, before anything reads the settings.
    // Quit ends the program and writes nothing.
    if (!RunFirstStartChoice(TrovUtil::HomeFolder()))
        return 0;
    CStartupSplash splash;
    splash.show();
    QObject::connect(&bridge, &CSessionBridge::startupProgress, &splash,
                     &CStartupSplash::ShowProgress);
    std::unique_ptr<CTrovMainFrame> frame;
    int exitCode = 0;
    QObject::connect(&bridge, &CSessionBridge::startupEnded, &app,
                     [&](bool ok, const TrovApp::UserMessage& failure) {
                         if (!ok) {
                             splash.close();
                             if (!failure.text.empty())
                                 QMessageBox::critical(nullptr, UiText(failure.captionId),
                                                       QString::fromStdString(failure.text));
                             exitCode = kExitStartupFailed;
                             QApplication::exit(exitCode);
                             return;
                         }
                         frame = std::make_unique<CTrovMainFrame>(session, bridge, asker);
                         frame->show();
                         frame->OnStarted();
                         for (const QString& open : opened) {
                             // MEMBER or MEMBER:FOLDER ("/" or "\\" between names)
                             const QString ip = open.section(':', 0, 0);
                             QString folder = open.section(':', 1);
                             folder.replace('/', '\\');
                             while (folder.startsWith('\\'))
                                 folder.remove(0, 1);
                             CMemberView* view = frame->OpenMemberView(ip, frame->MemberName(ip));
                             if (!folder.isEmpty())
                                 view->Navigate(folder.toStdString());
                         }
                         splash.finish(frame.get());
                         control.SetReady(true);
                     });
    session.StartAsync();
    const int loop = app.exec();
    control.SetReady(false);
    if (session.IsRunning())
        session.Shutdown();
    restart = frame != nullptr && frame->RestartRequested() && exitCode == 0 && loop == 0;
    frame.reset();
    return exitCode != 0 ? exitCode : loop;
}

}  // namespace

int RunDesktop(int argc, char** argv) {
    bool restart = false;
    const int code = RunDesktopOnce(argc, argv, restart);
    if (!restart)
        return code;
    // Everything of the first run has ended and the home folder is free again: the program
    // starts anew with the same arguments.
    TrovUtil::Logger::LogFileClose();
    ::execv("/proc/self/exe", argv);
    TROV_LOG_ERROR("the program could not start again: %s", strerror(errno));
    return code;
}

}  // namespace TrovGui
