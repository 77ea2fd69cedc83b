// Starting programs for quillora-serviced: always an absolute path and an argument vector
// (posix_spawn, never a command interpreter), with a small fixed environment, so no text of
// a record can change what runs.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace TrovServiced {

// Starts argv[0] with argv; the pid, or -1 with the error.
pid_t SpawnProgram(const std::vector<std::string>& argv, std::string& error);
// Starts it and waits for its end: its exit code, or -1 with the error.
int RunProgramAndWait(const std::vector<std::string>& argv, std::string& error);

}  // namespace TrovServiced
