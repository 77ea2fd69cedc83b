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

// The same with settings added to the fixed environment ("NAME=value"; one of the fixed
// names given again replaces it), standard input from /dev/null and the program's standard
// output and error collected into output (its last 64 KiB at most).
int RunProgramCaptured(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       std::string& output, std::string& error);

// The absolute path of a tool: the first executable regular file of that name in the
// daemon's own PATH followed by /usr/local/sbin, /usr/sbin, /sbin, /usr/bin and /bin
// (relative PATH entries are skipped); empty when there is none.
std::string FindTool(const std::string& name);

}  // namespace TrovServiced
