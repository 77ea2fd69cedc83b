// What every subcommand of quillora-cli shares: the global options, the exit codes scripts
// rely on, the mapping of protocol result codes to exit codes (their messages come from the
// application's table, app/commands/CommandErrorText.h), argument helpers, and the output in
// human or JSON form.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/cli/Json.h"

namespace TrovCore {
class CCommand;
}
namespace TrovApp {
class CSession;
}

namespace TrovCli {

// Exit codes (docs/headless.md lists them for scripts).
enum ExitCode : int {
    EXIT_OK = 0,
    EXIT_USAGE = 1,            // bad arguments
    EXIT_COMM = 2,             // the member or device could not be reached, or the link failed
    EXIT_NOT_FOUND = 3,        // protocol code 3: no such item, or an invalid name
    EXIT_DENIED = 4,           // protocol code 4: access denied or unreadable
    EXIT_EXISTS = 5,           // protocol code 5: the name is taken
    EXIT_NOT_EMPTY = 6,        // protocol code 16: folder not empty
    EXIT_IN_USE = 7,           // protocol code 19: sharing violation
    EXIT_NO_SPACE = 8,         // protocol code 20: not enough free space
    EXIT_FAILED = 9,           // any other failure (protocol codes 1, 6, 7, 17, 18; local files)
    EXIT_SOURCE_CHANGED = 11,  // a copy's source changed during the copy; the copy was removed
    // Stopped by a signal: 128 + the signal (130 for SIGINT, 143 for SIGTERM); see Interrupt.h.
};

struct CliContext {
    bool json = false;
    uint32_t port = 10101;
    uint32_t timeoutMs = 10000;  // connect limit of every command
    std::string home;            // the home folder ("Misc.ini", "User.xml", chat history)
    bool progress = false;       // a progress bar on long transfers (stderr is a terminal)
    std::atomic<bool>* interrupted = nullptr;
    std::string usage;  // the usage line(s) a usage error prints
    TrovApp::CSession* session = nullptr;  // the client session the subcommand runs in

    bool Interrupted() const { return interrupted != nullptr && interrupted->load(); }
};

int ExitCodeForCode(uint32_t code);
// The protocol result code that stands for a failure the client found itself: the code of
// the same class (2 unreachable, 3 not found, 4 denied, 5 exists, 16 not empty, 19 in use,
// 20 no space), 8 for a stop signal, 1 for the rest (usage errors included).
int CodeForExitCode(int exitCode);

// Every failure is reported the same way: the message on stderr and, with --json, the object
// {"ok":false,"exit_code":N,"code":C,"message":"..."} on stdout, C being the protocol result
// code. Each returns the exit code.
// A failed peer command: "<what>: <message> (code N)". TrovCore::CANCELLED reports "<what>:
// interrupted" with the signal's exit code.
int FailCode(const CliContext& ctx, const std::string& what, uint32_t code);
// A failure with its own message whose protocol code is known.
int FailWithCode(const CliContext& ctx, const std::string& message, uint32_t code);
// Any other failure with the given exit code (its code from CodeForExitCode).
int Fail(const CliContext& ctx, const std::string& message, int exitCode);
// A usage error: the message and the usage line on stderr; exit code 1.
int Usage(const CliContext& ctx, const std::string& message);

// Prints the result: the JSON text with --json, else the human text (as is).
void Emit(const CliContext& ctx, const CJson& json, const std::string& human);

// Member addressing: "local" (or "this") is this PC's own member, reached at its
// loopback-server address from "Misc.ini"; anything else must be IPv4 text.
bool ResolveMember(const CliContext& ctx, const std::string& text, std::string& ip,
                   std::string& error);

// Runs a command with the context's connect limit and waits for its end; returns its result
// code. begin must begin the command on its own thread (blocking flag 0), so that a stop
// signal can end it: the result is then TrovCore::CANCELLED (also when the signal came
// before the command started).
uint32_t RunBlocking(const CliContext& ctx, TrovCore::CCommand& cmd,
                     const std::function<void()>& begin);
// The clean-up after a failed or cancelled copy, begun in blocking form: a first stop signal
// does not cancel it (a second one ends the process).
uint32_t RunCleanup(const CliContext& ctx, TrovCore::CCommand& cmd,
                    const std::function<void()>& begin);

// The mark "--" leaves in a subcommand's arguments: nothing after it is an option.
inline constexpr const char* kEndOfOptions = "--";

// "a,b,c" -> {"a", "b", "c"} (empty parts kept).
std::vector<std::string> SplitList(const std::string& text);
// A path of this PC as typed, made absolute against the current folder.
std::string AbsoluteLocalPath(const std::string& path);
// This home's user ("User.xml") and its LOCAL_IP, the sender of chat and send; false with
// the failure reported (exitCode set) when there is none.
bool LoadHomeUser(const CliContext& ctx, std::string& id, std::string& name, std::string& ip,
                  int& exitCode);

// Argument helpers: remove a flag / an option with its value ("--opt value" or
// "--opt=value") from args; neither looks past the end-of-options mark.
bool TakeFlag(std::vector<std::string>& args, const std::string& flag);
bool TakeOption(std::vector<std::string>& args, const std::string& option, std::string& value);
// After the options are taken: anything left before the end-of-options mark that starts with
// "--" is an unknown option (false, with the usage error's exit code). The mark itself is
// removed, so args holds only the positional arguments afterwards.
bool NoUnknownOptions(const CliContext& ctx, std::vector<std::string>& args, int& exitCode);

// "1.30 KB"-style sizes and FILETIME values as local "YYYY/MM/DD hh:mm:ss" text.
std::string HumanSize(uint64_t bytes);
std::string HumanTime(uint64_t fileTime);

}  // namespace TrovCli

namespace TrovCli {
// A path argument as a wire path: relative to the member's shared drive with "\" between
// names ("/" is accepted and converted); a path starting with "/" is one of the member's
// absolute paths and stays as typed.
std::string WirePathArg(const std::string& arg);
}  // namespace TrovCli
