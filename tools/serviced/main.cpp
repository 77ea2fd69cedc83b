// quillora-serviced: the companion daemon of the desktop user that carries out the
// application's records (routes, the device's disk and its format, access for everyone, the
// driver installer) through the system's disk and network services.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/serviced/ServiceDaemon.h"
#include "util/log/Logger.h"

namespace {

// Printed to standard error after any usage problem, and alone to standard output for --help.
const char kUsage[] =
    "Usage: quillora-serviced [options]\n"
    "Carries out the records the Quillora application sends through its command channel,\n"
    "as the desktop user, through udisks2 and NetworkManager. It does not run as root.\n"
    "\n"
    "  --dry-run              only log each record it would carry out\n"
    "  --config FILE          settings (default /etc/quillora/serviced.conf; missing: the\n"
    "                         defaults)\n"
    "  --channel-prefix P     shared-memory name prefix of the channel, starting with '/'\n"
    "                         (tests); allows the test-only settings\n"
    "  --lock-file FILE       lock file (default $XDG_RUNTIME_DIR/quillora-serviced.lock)\n"
    "  --log FILE             log file (default: standard error)\n"
    "  --ready-fd N           write one byte to descriptor N once the channel is ready\n"
    "  --help                 this text\n"
    "\n"
    "Settings (section [serviced]): installer, pkexec, net_usb_id, dry_run; test-only:\n"
    "sysfs_root,\n"
    "test_device_nodes.\n"
    "SIGTERM or SIGINT end it; exit code 0 after a clean end, 1 on failure, 2 on bad usage.\n";

// Every bad-usage path in main returns this value, so the exit code is 2 as the text promises.
int Usage(const char* problem) {
    std::fprintf(stderr, "quillora-serviced: %s\n%s", problem, kUsage);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    TrovServiced::DaemonOptions o;
    // Options are read left to right; a repeated option keeps its last value.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument as the option's value and advances i past it; false when the
        // option is the last argument.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--dry-run") {
            o.dryRun = true;
        } else if (a == "--config") {
            if (!value(o.configPath))
                return Usage("--config needs a file");
        } else if (a == "--channel-prefix") {
            // An empty prefix is refused as well as a missing one.
            if (!value(o.channelPrefix) || o.channelPrefix.empty())
                return Usage("--channel-prefix needs a prefix");
        } else if (a == "--lock-file") {
            if (!value(o.lockPath))
                return Usage("--lock-file needs a file");
        } else if (a == "--log") {
            if (!value(o.logPath))
                return Usage("--log needs a file");
        } else if (a == "--ready-fd") {
            char* end = nullptr;
            // The whole value must be a non-negative decimal: "3" passes, "3x" leaves end at 'x',
            // "-1" fails the sign test, and an empty value, where strtol leaves end at the
            // terminator, is caught by the emptiness test.
            if (!value(v) || (o.readyFd = static_cast<int>(std::strtol(v.c_str(), &end, 10))) < 0 ||
                *end != '\0' || v.empty())
                return Usage("--ready-fd needs a descriptor number");
        } else {
            return Usage(("unknown argument: " + a).c_str());
        }
    }
    // Logging is set up only after the arguments parse, so usage errors go straight to standard
    // error; without --log the log is /dev/stderr.
    TrovUtil::Logger::initLogLock();
    TrovUtil::Logger::logLev = TrovUtil::MSG_INFO;
    if (TrovUtil::Logger::LogFileOpen(o.logPath.empty() ? "/dev/stderr" : o.logPath) < 0) {
        std::fprintf(stderr, "quillora-serviced: cannot open the log %s\n", o.logPath.c_str());
        return 1;
    }
    // Run's result becomes the process's exit code, returned after the log is closed.
    const int rc = TrovServiced::CServiceDaemon(o).Run();
    TrovUtil::Logger::LogFileClose();
    return rc;
}
