// Two-process test helpers: a pipe between parent and child, a child that runs a body and
// exits with its result, and the exit code of a child.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace TrovTest {

struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe(fd), 0); }
    ~Pipe() {
        CloseRead();
        CloseWrite();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    void CloseRead() {
        if (fd[0] >= 0)
            close(fd[0]);
        fd[0] = -1;
    }
    void CloseWrite() {
        if (fd[1] >= 0)
            close(fd[1]);
        fd[1] = -1;
    }
    void Put(char c) { EXPECT_EQ(write(fd[1], &c, 1), 1); }
    char Get() {  // 0 when every writer is gone
        char c = 0;
        return read(fd[0], &c, 1) == 1 ? c : 0;
    }
};

// Runs body in a child process; its result is the child's exit code.
template <class F>
pid_t Child(F body) {
    const pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    EXPECT_GT(pid, 0);
    return pid;
}

// The child's exit code (128 + the signal when a signal ended it); -1 when it cannot be had.
inline int ExitCode(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace TrovTest
