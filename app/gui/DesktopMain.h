// The desktop program: "quillora" with a display. Claims the home folder (a second start
// raises the running window), shows the splash while the session starts, then the main
// window; the session's questions are answered in dialogs.
#pragma once

namespace TrovGui {

// Runs the desktop program to its end; the process exit code (0 after a clean close, 2 when
// start-up failed, 3 when another instance runs on the home folder).
int RunDesktop(int argc, char** argv);

// True when a display (X11, Wayland, or a Qt platform named in QT_QPA_PLATFORM) is there.
bool HasDisplay();

}  // namespace TrovGui
