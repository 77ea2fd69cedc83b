// quillora: the program's entry point. With a display it is the desktop program (app/gui);
// "--headless", or no display, runs a member without windows (app/member). Either way one
// instance runs per home folder: a start that finds another asks it to show itself and ends
// with exit code 3.
#include <cstdio>
#include <cstring>
#include <string>

#if QUILLORA_WITH_GUI
#include "app/gui/DesktopMain.h"
#endif
#include "app/member/HeadlessMain.h"
#include "util/config/BuildInfo.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--headless") == 0)
            return TrovApp::RunHeadlessMember(argc, argv);
    }
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (TrovApp::IsHelpArg(argv[i])) {
            TrovApp::PrintProgramHelp(stdout);
            return 0;
        }
        if (a == "--version") {
            printf("quillora %s\n", QUILLORA_VERSION);
            return 0;
        }
        if ((a == "--open" || a == "--usb-sysfs" || a == "--wlan-bus" || a == "--serviced" ||
             a == "--serviced-config" || a == "--serviced-log" || a == "--service-lock" ||
             a == "--channel-prefix") &&
            i + 1 < argc) {
            ++i;
            continue;
        }
        if (a == "--home" && i + 1 < argc) {
            ++i;
            continue;
        }
        if (a.rfind("--home=", 0) == 0 && a.size() > 7)
            continue;
        const std::string why = a == "--home" ? "--home needs a folder"
                                              : "unknown argument \"" + a + "\"";
        fprintf(stderr, "quillora: %s\n%s", why.c_str(), TrovApp::kProgramUsage);
        return 1;
    }
#if QUILLORA_WITH_GUI
    if (TrovGui::HasDisplay())
        return TrovGui::RunDesktop(argc, argv);
#endif
    // No display: the member runs without windows.
    return TrovApp::RunHeadlessMember(argc, argv);
}
