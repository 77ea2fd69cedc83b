// Network namespaces made by a test: uniquely named, removed at the end. Code runs inside one
// on a thread that joined it (setns affects the calling thread only), so nothing a test sends
// leaves the namespaces it made.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/SkipOrFail.h"

namespace TrovTest {

class NetNamespaces {
public:
    // Creates the namespaces (lo up in each). ok() is false when that is not possible.
    explicit NetNamespaces(int count) {
        static int serial = 0;
        for (int i = 0; i < count; ++i) {
            std::string name =
                "qtest" + std::to_string(::getpid()) + "x" + std::to_string(serial++);
            if (!Run("ip netns add " + name) || !Run("ip -n " + name + " link set lo up")) {
                m_ok = false;
                Run("ip netns del " + name);
                return;
            }
            m_names.push_back(name);
        }
    }
    ~NetNamespaces() {
        for (const std::string& n : m_names)
            Run("ip netns del " + n);
    }
    bool ok() const { return m_ok && !m_names.empty(); }
    const std::string& name(int i) const { return m_names.at(static_cast<size_t>(i)); }

    // Links namespace a and b with a veth pair; each end gets its address ("10.77.1.1/24")
    // unless that is empty, and is brought up.
    bool Link(int a, int b, const std::string& addrA, const std::string& addrB) {
        static int serial = 0;
        std::string va = "qv" + std::to_string(::getpid() % 100000) + "a" + std::to_string(serial);
        std::string vb =
            "qv" + std::to_string(::getpid() % 100000) + "b" + std::to_string(serial++);
        if (!Run("ip -n " + name(a) + " link add " + va + " type veth peer name " + vb + " netns " +
                 name(b)))
            return false;
        if (!addrA.empty() && !Run("ip -n " + name(a) + " addr add " + addrA + " dev " + va))
            return false;
        if (!addrB.empty() && !Run("ip -n " + name(b) + " addr add " + addrB + " dev " + vb))
            return false;
        return Run("ip -n " + name(a) + " link set " + va + " up") &&
               Run("ip -n " + name(b) + " link set " + vb + " up");
    }

    // Runs a shell command (ip ...); true on exit status 0.
    static bool Run(const std::string& cmd) {
        return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
    }
    // Runs fn on a thread that has joined the namespace; false when joining failed.
    bool RunInside(int i, const std::function<void()>& fn) const {
        bool joined = false;
        std::thread t([&] {
            int fd = ::open(("/run/netns/" + name(i)).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                return;
            joined = ::setns(fd, CLONE_NEWNET) == 0;
            ::close(fd);
            if (joined)
                fn();
        });
        t.join();
        return joined;
    }

private:
    std::vector<std::string> m_names;
    bool m_ok = true;
};

// Skips (outside CI) or fails (CI=true) when namespaces cannot be made.
#define TROV_REQUIRE_NETNS(ns)                                                                   \
    do {                                                                                         \
        if (!(ns).ok()) {                                                                        \
            TROV_SKIP_OR_FAIL_IN_CI("network namespaces cannot be created (needs root and ip)"); \
        }                                                                                        \
    } while (0)

}  // namespace TrovTest
