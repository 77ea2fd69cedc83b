// The program's headless mode ("quillora --headless"): a member without windows, for a
// machine without a display, a small server or a script.
#pragma once

namespace TrovApp {

// Runs the member until SIGINT or SIGTERM; the process exit code (0 after a clean
// shutdown, 1 for a usage error, 2 when start-up fails).
int RunHeadlessMember(int argc, char** argv);

}  // namespace TrovApp
