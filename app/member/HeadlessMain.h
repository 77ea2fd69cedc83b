// The program's headless mode ("quillora --headless"): a member without windows, for a
// machine without a display, a small server or a script.
#pragma once

#include <cstdio>

namespace TrovApp {

// The program's usage lines (both modes), printed with every usage error.
extern const char* const kProgramUsage;
// The whole of "quillora --help": both modes, their flags, the settings and exit codes.
void PrintProgramHelp(FILE* out);
// True for "--help" and "-h".
bool IsHelpArg(const char* arg);

// Runs the member until SIGINT or SIGTERM; the process exit code (0 after a clean
// shutdown or --help / --version, 1 for a usage error, 2 when start-up fails).
int RunHeadlessMember(int argc, char** argv);

}  // namespace TrovApp
