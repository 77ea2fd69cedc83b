// The program's headless mode ("quillora --headless"): a member without windows, for a
// machine without a display, a small server or a script.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "app/member/SingleInstance.h"

namespace TrovApp {

// Exit code of a start that found another instance running on its home folder.
constexpr int kExitAnotherInstance = 3;

// The program's usage lines (both modes), printed with every usage error.
extern const char* const kProgramUsage;
// The whole of "quillora --help": both modes, their flags, the settings and exit codes.
void PrintProgramHelp(FILE* out);
// True for "--help" and "-h".
bool IsHelpArg(const char* arg);

// Claims the home folder for this process (one running instance per home folder). Returns 0
// when claimed: onShow then runs on the instance's own thread whenever a later start asks.
// Otherwise prints why on stderr and returns the exit code: kExitAnotherInstance when another
// instance runs (it has been asked to show itself), 2 when the claim itself failed. onRequest
// takes the requests of this user's tools (LocalControl.h).
int ClaimHomeFolder(CSingleInstance& instance, const std::string& home,
                    std::function<void()> onShow,
                    CSingleInstance::RequestHandler onRequest = nullptr);

// Runs the member until SIGINT or SIGTERM; the process exit code (0 after a clean
// shutdown or --help / --version, 1 for a usage error, 2 when start-up fails,
// kExitAnotherInstance when a member already runs on the home folder).
int RunHeadlessMember(int argc, char** argv);

}  // namespace TrovApp
