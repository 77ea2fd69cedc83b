// The simulators' command lines: --help prints the whole usage and exits 0; an unknown
// argument, a missing or bad value, or no address to serve on prints the reason and the
// usage on standard error and exits 2.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/net/SimFixture.h"

namespace {

struct ProgramRun {
    int exitCode = -1;
    std::string out, err;
};

// Runs the program with the arguments; kills it after 10 s (a program that went on to serve).
ProgramRun RunProgram(const std::vector<std::string>& argv) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        return {};
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    ProgramRun run;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    while (open > 0 && std::chrono::steady_clock::now() < deadline) {
        if (::poll(fds, 2, 100) <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[1024];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? run.out : run.err).append(buffer, static_cast<size_t>(n));
            }
        }
    }
    for (const pollfd& p : fds) {
        if (p.fd >= 0)
            ::close(p.fd);
    }
    int status = 0;
    if (open > 0)
        ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    run.exitCode = open > 0 ? -2 : (WIFEXITED(status) ? WEXITSTATUS(status) : -3);
    return run;
}

TEST(SimUsageTest, HelpAndUsageErrors) {
    const std::string device = TrovTest::ToolPath("quillora-devicesim");
    const std::string update = TrovTest::ToolPath("quillora-updatesim");
    struct Case {
        std::string program;
        std::vector<std::string> args;
        int exitCode;
        const char* reason;  // on standard error; nullptr for --help
    };
    const Case cases[] = {
        {device, {"--help"}, 0, nullptr},
        {device, {"-h"}, 0, nullptr},
        {device, {}, 2, "give at least one --listen"},
        {device, {"--bogus"}, 2, "unknown argument --bogus"},
        {device, {"--listen", "127.0.0.1:0", "extra"}, 2, "unknown argument extra"},
        {device, {"--listen"}, 2, "--listen needs a value"},
        {device, {"--control"}, 2, "give at least one --listen"},
        {device, {"--listen", "127.0.0.1:0", "--state", "/nonexistent/state"}, 2,
         "cannot be read"},
        {update, {"--help"}, 0, nullptr},
        {update, {}, 2, "give at least one --listen"},
        {update, {"--listen", "127.0.0.1:0", "--verbose"}, 2, "unknown argument --verbose"},
        {update, {"--listen", "127.0.0.1:0", "--release", "RTP77=1|2"}, 2, "--release"},
        {update, {"--release"}, 2, "--release needs a value"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {c.program};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const std::string label = c.program.substr(c.program.rfind('/') + 1) + " " +
                                  (c.args.empty() ? "" : c.args.back());
        const ProgramRun run = RunProgram(argv);
        EXPECT_EQ(run.exitCode, c.exitCode) << label;
        const std::string& usageStream = c.reason == nullptr ? run.out : run.err;
        EXPECT_NE(usageStream.find("usage: "), std::string::npos) << label;
        for (const char* option : {"--listen", "--request-log", "--control", "--help"})
            EXPECT_NE(usageStream.find(option), std::string::npos) << label << " " << option;
        if (c.reason != nullptr) {
            EXPECT_NE(run.err.find(c.reason), std::string::npos) << label << ": " << run.err;
        }
    }
    // The options only one of them has are listed in its own help.
    EXPECT_NE(RunProgram({device, "--help"}).out.find("--state"), std::string::npos);
    EXPECT_NE(RunProgram({update, "--help"}).out.find("--release"), std::string::npos);
}

}  // namespace
