// The headless member: start-up, wait for a stop signal, shutdown.
#include "app/member/HeadlessMain.h"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/member/FirstStart.h"
#include "app/member/HeadlessAnswers.h"
#include "app/member/LocalControl.h"
#include "app/member/SingleInstance.h"
#include "app/session/Session.h"
#include "core/store/MemberManager.h"
#include "util/config/BuildInfo.h"
#include "util/config/HomeFolder.h"
#include "util/ipc/ShmObject.h"
#include "util/log/Logger.h"
#include "util/platform/AccountName.h"
#include "util/text/TextCatalogue.h"

namespace TrovApp {

// Printed after any bad argument, both by main and by RunHeadlessMember, and at the top of the
// help text.
const char* const kProgramUsage =
    "usage: quillora [--home DIR] [--open MEMBER[:FOLDER]]...\n"
    "       quillora --headless [--home DIR] [--setup device|network] [--name NAME]\n"
    "                [--local-ip A] [--loopback-ip A] [--port N]\n"
    "                [--answer QUESTION=ANSWER]... [device and test options]\n"
    "       quillora --help | --version\n";

void PrintProgramHelp(FILE* out) {
    fprintf(out,
            "%s\n"
            "With a display (and without --headless) it is the desktop program: the main\n"
            "window with the members and their drives. With --headless, or without a display,\n"
            "it runs a member without windows: with NOUSETROV=1 in\n"
            "Misc.ini the fixed set-up (addresses from the settings, members from Member.xml),\n"
            "else the device's set-up (its disk on USB, or Wi-Fi when there is none): the\n"
            "companion daemon, the device's address and mode, both peer servers, member\n"
            "discovery and the connection monitor. It serves until SIGINT or SIGTERM (SIGHUP\n"
            "runs member discovery again).\n\n"
            "Options:\n"
            "  --home DIR       the home folder (also --home=DIR; else $QUILLORA_HOME, else\n"
            "                   ${XDG_DATA_HOME:-$HOME/.local/share}/quillora)\n"
            "  --headless       run a member without windows\n"
            "  --open MEMBER[:FOLDER]\n"
            "                   (desktop) open a view of that member's drive (IPv4 address),\n"
            "                   at FOLDER when given, once started; may be given more than once\n"
            "  --setup device|network\n"
            "                   (headless) at a first start (no Misc.ini in the home folder):\n"
            "                   how this PC joins, written to Misc.ini. device: the device's\n"
            "                   set-up; network: the PCs on this network without a device\n"
            "                   (NOUSETROV=1, LOCAL_IP the address of the default route's\n"
            "                   interface, or --local-ip). Without it a first start uses the\n"
            "                   device's set-up and writes nothing\n"
            "  --name NAME      (headless) the user's name other members see (at most 40 bytes);\n"
            "                   without it a first start takes the login name\n"
            "  --local-ip A     (headless) this PC's member address; overrides LOCAL_IP\n"
            "  --loopback-ip A  (headless) the loopback server's address; overrides\n"
            "                   LOOPBACK_SERVER_IP (default 127.0.0.1)\n"
            "  --port N         (headless) the peer port; overrides PEER_PORT (default 10101)\n"
            "  --answer Q=A     (headless) the answer to a question nobody is there to answer\n"
            "                   (e.g. ConnectionLost=Wait); others take their safe default\n"
            "Device and test options (also the desktop's): --usb-sysfs DIR (a sysfs tree to look for\n"
            "the device's disk in), --wlan-bus ADDR (the network manager's D-Bus),\n"
            "--serviced PATH, --serviced-config FILE, --serviced-log FILE, --service-lock FILE\n"
            "(the companion daemon to check and start), --channel-prefix P (its channel's\n"
            "name prefix).\n"
            "  --help, -h       this text\n"
            "  --version        the program's version\n\n"
            "One instance runs per home folder: a second start on the same home asks the\n"
            "running one to show itself and ends.\n\n"
            "Exit codes: 0 success or clean shutdown, 1 bad arguments, 2 start-up failed,\n"
            "3 another instance runs on this home folder (it was asked to show itself).\n"
            "The settings keys and the command-line client: docs/headless.md.\n",
            kProgramUsage);
}

bool IsHelpArg(const char* arg) {
    // Only the exact texts "--help" and "-h" count.
    return std::string(arg) == "--help" || std::string(arg) == "-h";
}

namespace {

// The message and exit code of a claim that did not make this process the instance.
int ReportClaim(const CSingleInstance::Outcome& claim, const std::string& home) {
    // When the holder's pid is not known (0 or less), the messages leave out the process part.
    const std::string pid =
        claim.holderPid > 0 ? " (process " + std::to_string(claim.holderPid) + ")" : "";
    switch (claim.result) {
        case CSingleInstance::Result::Claimed:
        // Both of these results mean this process goes on; the caller continues only on 0.
        case CSingleInstance::Result::Answered:
            return 0;
        case CSingleInstance::Result::AskedToShow:
            fprintf(stderr,
                    "quillora: another instance%s runs on the home folder %s; it was asked to show "
                    "itself\n",
                    pid.c_str(), home.c_str());
            return kExitAnotherInstance;
        case CSingleInstance::Result::NotReached:
        case CSingleInstance::Result::HeldByOther:
            fprintf(
                stderr,
                "quillora: another instance%s runs on the home folder %s; it could not be asked "
                "to show itself: %s\n",
                pid.c_str(), home.c_str(), claim.text.c_str());
            return kExitAnotherInstance;
        // Failed falls through to the generic message with exit code 2, the help text's "start-up
        // failed".
        case CSingleInstance::Result::Failed:
            break;
    }
    fprintf(stderr, "quillora: %s\n", claim.text.c_str());
    return 2;
}

}  // namespace

// The desktop program can use the same claim and the same messages and exit codes, through this
// function.
int ClaimHomeFolder(CSingleInstance& instance, const std::string& home,
                    std::function<void()> onShow, CSingleInstance::RequestHandler onRequest) {
    return ReportClaim(instance.Claim(home, std::move(onShow), std::move(onRequest)), home);
}

namespace {

// Prints what the session reports, one line each, for a user or a script reading stdout.
class CHeadlessPrinter : public ISessionObserver {
public:
    explicit CHeadlessPrinter(CSession& session) : m_session(session) {}
    void OnStartupProgress(uint32_t textId) override {
        Print("start-up: " + TrovUtil::LoadText(textId));
    }
    void OnMessage(const UserMessage& message) override { Print("message: " + message.text); }
    void OnDiscoveryEnded(bool cancelled) override {
        std::vector<TrovCore::CMember> members;
        m_session.Run([&] { return TrovCore::CMemberManager::Instance().GetAllMembers(members); });
        std::string line = std::string(cancelled ? "discovery cancelled" : "discovery ended") +
                           ": " + std::to_string(members.size()) + " member(s)";
        for (const auto& m : members)
            line += " " + m.GetIP() + " (" + m.GetName() + ")";
        Print(line);
    }
    void OnConnectionChanged() override { Print("connection changed"); }
    void OnMonitorProgress(uint32_t textId) override {
        // A text id of 0 prints nothing.
        if (textId != 0)
            Print("monitor: " + TrovUtil::LoadText(textId));
    }
    void OnChatMessage(std::shared_ptr<const TrovCore::StRecvChatMsg>) override {
        Print("chat message received and stored");
    }
    void OnShowRequested() override { Print("another start asked this member to show itself"); }

private:
    static void Print(const std::string& line) {
        printf("quillora: %s\n", line.c_str());
        // Each line is flushed because stdout is fully buffered when it is a pipe, and a script
        // reading it would otherwise not see the line until much later.
        fflush(stdout);
    }
    CSession& m_session;
};

// Takes the headless member's own flags out of args (the rest are the member flags).
bool TakeSessionFlags(std::vector<std::string>& args, SessionOptions& options,
                      CHeadlessAnswers& answers, std::string& setup, std::string& error) {
    std::vector<std::string> rest;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string flag = args[i], value;
        const size_t eq = flag.find('=');
        // Only an argument that starts with "--" and holds an '=' is split, at its first '='; for
        // example "--answer=ConnectionLost=Wait" gives the flag "--answer" and the value
        // "ConnectionLost=Wait".
        const bool inlineValue = flag.rfind("--", 0) == 0 && eq != std::string::npos;
        if (inlineValue) {
            value = flag.substr(eq + 1);
            flag = flag.substr(0, eq);
        }
        static const char* const kFlags[] = {
            "--usb-sysfs",    "--wlan-bus",     "--serviced",       "--serviced-config",
            "--serviced-log", "--service-lock", "--channel-prefix", "--answer",
            "--setup",        "--name"};
        bool known = false;
        for (const char* f : kFlags)
            known = known || flag == f;
        if (!known) {
            // Unknown arguments are passed on exactly as given, "=value" included, for
            // ParseMemberArgs to take.
            rest.push_back(args[i]);
            continue;
        }
        if (!inlineValue) {
            if (i + 1 >= args.size()) {
                error = flag + " needs a value";
                return false;
            }
            // The next argument is taken as the value even when it starts with "--".
            value = args[++i];
        }
        if (flag == "--usb-sysfs")
            options.usbSysRoot = value;
        else if (flag == "--wlan-bus")
            options.wlanBusAddress = value;
        else if (flag == "--serviced")
            options.service.daemonPath = value;
        else if (flag == "--serviced-config")
            options.service.daemonConfig = value;
        else if (flag == "--serviced-log")
            options.service.daemonLog = value;
        else if (flag == "--service-lock")
            options.service.lockPath = value;
        else if (flag == "--channel-prefix")
            TrovUtil::CShmObject::SetNamePrefix(value);
        else if (flag == "--setup") {
            JoinChoice choice;
            if (!ParseJoinChoice(value, choice)) {
                error = "--setup needs \"device\" or \"network\", not \"" + value + "\"";
                return false;
            }
            // Only the text is kept; WriteFirstStartChoice parses it again.
            setup = value;
        } else if (flag == "--name") {
            if (!IsAcceptableUserName(value)) {
                error = "--name needs a name of 1 to 40 bytes, not \"" + value + "\"";
                return false;
            }
            // The check above uses the same trimmed length, so a name that passes it is never cut
            // here, only trimmed.
            options.userName = FitUserName(value);
        }
        else if (!answers.AddAnswer(value, error))
            return false;
    }
    args = std::move(rest);
    return true;
}

// A first start (no Misc.ini): the choice of --setup written, or the device's set-up used
// without writing anything. False when the settings cannot be written.
bool WriteFirstStartChoice(const std::string& home, const std::string& setup,
                           const std::string& localIp) {
    // Once Misc.ini exists, --setup only prints a note; the file is left as it is.
    if (!IsFirstStart(home)) {
        if (!setup.empty())
            printf("quillora: Misc.ini exists; --setup %s changes nothing\n", setup.c_str());
        return true;
    }
    if (setup.empty()) {
        printf("quillora: first start without Misc.ini: the device's set-up (--setup network "
               "joins the PCs on this network without a device)\n");
        return true;
    }
    JoinSettings join;
    // setup was checked in TakeSessionFlags, so parsing it cannot fail here.
    ParseJoinChoice(setup, join.choice);
    if (join.choice == JoinChoice::Network) {
        join.localIp = localIp;
        // --local-ip wins over the default route's address; when neither gives one, LOCAL_IP is
        // written as "".
        if (join.localIp.empty())
            join.localIp = DefaultRouteAddress(*MakeSystemRouteSource());
    }
    std::string error;
    if (!WriteJoinChoice(home, join, error)) {
        fprintf(stderr, "quillora: %s\n", error.c_str());
        return false;
    }
    printf("quillora: first start: this PC joins %s%s%s\n",
           join.choice == JoinChoice::Device ? "with the device"
                                              : "the PCs on this network without a device",
           join.localIp.empty() ? "" : " as ", join.localIp.c_str());
    return true;
}

}  // namespace

int RunHeadlessMember(int argc, char** argv) {
    std::vector<std::string> args;
    // Help and version are handled before any other parsing, so "--bogus --help" still prints the
    // help and returns 0.
    for (int i = 1; i < argc; ++i) {
        if (IsHelpArg(argv[i])) {
            PrintProgramHelp(stdout);
            return 0;
        }
        if (std::string(argv[i]) == "--version") {
            printf("quillora %s\n", QUILLORA_VERSION);
            return 0;
        }
        // "--headless" is dropped wherever it stands; every other argument goes on to the flag
        // parsing.
        if (std::string(argv[i]) != "--headless")
            args.emplace_back(argv[i]);
    }
    SessionOptions options;
    CHeadlessAnswers answers;
    std::string error, setup;
    // The headless member's own flags are taken first, and what is left goes to ParseMemberArgs; a
    // failure in either exits with code 1 and the usage text.
    if (!TakeSessionFlags(args, options, answers, setup, error) ||
        !ParseMemberArgs(args, options.overrides, error)) {
        fprintf(stderr, "quillora: %s\n%s", error.c_str(), kProgramUsage);
        return 1;
    }
    // The home folder is resolved from the original argv, not from the filtered args.
    TrovUtil::SetHomeFolder(TrovUtil::ResolveHomeFolder(argc, argv));
    // The text catalogue is loaded before anything looks up a message text; if it fails, the exit
    // code is 2.
    if (!TrovUtil::CTextCatalogue::Instance().LoadDefault(&error)) {
        fprintf(stderr, "quillora: %s\n", error.c_str());
        return 2;
    }

    // Every thread started from here on inherits the blocked stop signals; this thread takes
    // them with sigwait, so the shutdown runs in order on the main thread.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);  // asks for a new pass of member discovery
    // The mask is set before the session and the claim start any thread, so every thread inherits
    // it. A thread without the mask could take SIGINT itself and end the process with the default
    // action, skipping the shutdown.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // With SIGPIPE ignored, a write to a closed peer fails with an error instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);

    options.home = TrovUtil::HomeFolder();
    options.asker = &answers;
    // Headless, a first start is named after the login.
    options.firstRunName = TrovUtil::CurrentAccountLoginName();
    // Copied here because options is moved into the session, and WriteFirstStartChoice needs the
    // given address later.
    const std::string givenLocalIp = options.overrides.localIp;
    options.timing = TrovUtil::Timings();
    CSession session(std::move(options));
    CHeadlessPrinter printer(session);
    // The printer is removed again only after Shutdown, before it goes out of scope.
    session.AddObserver(&printer);

    // One member per home folder; claimed after the signals are blocked, so that the
    // listener thread never takes a stop signal. The same socket takes the box requests of
    // quillora-cli on this home (LocalControl.h), once the session has started.
    CLocalControl control(session);
    CSingleInstance instance;
    // Any code other than 0 (another instance, or a failure) returns before Misc.ini is written or
    // the session starts.
    if (const int code =
            ReportClaim(instance.Claim(
                            TrovUtil::HomeFolder(),
                            [&session] {
                                TROV_LOG_INFO("another start asked this member to show itself");
                                session.Events().OnShowRequested();
                            },
                            control.Handler()),
                        TrovUtil::HomeFolder()))
        return code;

    // Written only after the claim, so only the process that holds the home folder writes
    // Misc.ini, and before the session starts.
    if (!WriteFirstStartChoice(TrovUtil::HomeFolder(), setup, givenLocalIp))
        return 2;
    UserMessage failure;
    if (!session.Start(failure)) {
        fprintf(stderr, "quillora: %s\n",
                failure.text.empty() ? "start-up ended" : failure.text.c_str());
        return 2;
    }
    const MemberSettings& s = session.Settings();
    const std::string server1 = session.MemberAddress();
    // noUseTrov gives the fixed set-up; otherwise SoftwareType 0 means USB mode and any other
    // value means Wi-Fi mode.
    const char* mode =
        s.noUseTrov ? "fixed set-up" : (session.SoftwareType() == 0 ? "USB mode" : "Wi-Fi mode");
    if (server1.empty())
        printf("quillora: member ready on %s:%u (%s; no member address: loopback server only)\n",
               s.loopbackIp.c_str(), s.port, mode);
    else
        printf("quillora: member ready on %s:%u and %s:%u (%s)\n", server1.c_str(), s.port,
               s.loopbackIp.c_str(), s.port, mode);
    printf("quillora: home %s, receive folder %s\n", TrovUtil::HomeFolder().c_str(),
           session.Global().strRecvPath.Value().c_str());
    fflush(stdout);
    // Box requests from quillora-cli are taken only from this point on, once the session has
    // started.
    control.SetReady(true);

    int sig = 0;
    // SIGHUP starts a new pass of discovery and waits again. SIGINT, SIGTERM or a failing sigwait
    // ends the loop; in the last case sig is still 0, and "signal 0" is logged.
    while (sigwait(&stopSignals, &sig) == 0 && sig == SIGHUP)
        session.RefreshMembers();
    TROV_LOG_INFO("signal %d: shutting down", sig);
    // Requests are refused before the session shuts down, so none arrives while it is being taken
    // down.
    control.SetReady(false);
    session.Shutdown();
    session.RemoveObserver(&printer);
    printf("quillora: member stopped\n");
    fflush(stdout);
    // The log is closed last, so the shutdown's own messages are still written.
    TrovUtil::Logger::LogFileClose();
    TrovUtil::Logger::freeLogLock();
    return 0;
}

}  // namespace TrovApp
