// Test fixture for the Wi-Fi code: a private system bus (dbus-daemon with its own
// configuration in a temporary folder) and the network manager test double
// (tests/net/nm_template.py on python-dbusmock) on it. The machine's own bus is never used.
// The double's state is read back with small Python scripts on the same bus.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "net/wlan/NmBackend.h"
#include "tests/support/SkipOrFail.h"
#include "tests/support/TempDir.h"

// Spawn copies this environment into each child, dropping any inherited DBUS_SYSTEM_BUS_ADDRESS,
// so that a child only sees the private bus once m_address is set.
extern char** environ;

namespace TrovTest {

// Each test gets its own bus from SetUp. StartMock must run before Query, DeviceState or Profiles,
// and all of them rely on m_address, which StartBus fills in.
class WlanBusFixture : public ::testing::Test {
protected:
    // Absolute paths are needed because posix_spawn in Spawn does not search PATH.
    static constexpr const char* kPython = "/usr/bin/python3";
    static constexpr const char* kBusDaemon = "/usr/bin/dbus-daemon";

    void SetUp() override {
        // The tools are checked before StartBus, so a machine without them never tries to start a
        // daemon.
        if (::access(kBusDaemon, X_OK) != 0) TROV_SKIP_OR_FAIL_IN_CI("dbus-daemon is missing");
        // The import check goes through a shell, so a missing module and a missing interpreter
        // give the same result.
        if (::access(kPython, X_OK) != 0 ||
            std::system("/usr/bin/python3 -c 'import dbusmock' >/dev/null 2>&1") != 0)
            TROV_SKIP_OR_FAIL_IN_CI("python3-dbusmock is missing");
        // StartBus reports problems through gtest assertions, so a bus that fails to start marks
        // the test as failed before its body runs.
        StartBus();
    }

    // The double is stopped before the bus it is connected to. Stop ignores pids of -1, so this
    // also works when either one never started.
    void TearDown() override {
        StopMock();
        Stop(m_busPid);
    }

    // Starts the test double with the template's JSON parameters and waits for its name.
    void StartMock(const std::string& json) {
        const std::string tmpl = TemplatePath();
        ASSERT_TRUE(std::filesystem::exists(tmpl)) << tmpl;
        std::vector<std::string> args{kPython, "-m", "dbusmock", "--template", tmpl, "-p", json};
        // With -1 as the stdout descriptor, both of the double's streams go to mock.log. Because
        // m_address is already set, Spawn points the double at the private bus.
        m_mockPid = Spawn(args, -1, m_dir / "mock.log");
        ASSERT_GT(m_mockPid, 0);
        // On failure the message names mock.log, which holds the double's own error output.
        ASSERT_TRUE(TrovNet::CNmBackend::WaitForService(m_address, 20000))
            << "the test double did not appear; see " << (m_dir / "mock.log");
    }

    void StopMock() { Stop(m_mockPid); }

    // Runs a Python script on the private bus with helpers `nm(path)` and `prop(path, iface,
    // name)`; returns what it prints.
    std::string Query(const std::string& body) {
        // The same file is rewritten on every call, so one query's script replaces the one before.
        const std::string script = m_dir / "query.py";
        // The helper functions come first, and the caller's body is appended at top level after
        // them, so the body can use nm and prop directly.
        WriteFile(script,
                  "import dbus\n"
                  "bus = dbus.SystemBus()\n"
                  "def nm(p): return bus.get_object('org.freedesktop.NetworkManager', p)\n"
                  "def prop(p, i, n):\n"
                  "    return nm(p).Get(i, n, dbus_interface='org.freedesktop.DBus.Properties')\n" +
                      body);
        // The variable prefix makes dbus.SystemBus() open the private bus. Merging stderr into the
        // output means a failing script returns its traceback instead of an empty string.
        const std::string cmd = "DBUS_SYSTEM_BUS_ADDRESS='" + m_address + "' " + kPython + " " +
                                script + " 2>&1";
        std::string out;
        FILE* pipe = ::popen(cmd.c_str(), "r");
        // If popen fails, the result is an empty string, the same as for a script that prints
        // nothing.
        if (pipe == nullptr) return out;
        char buf[512];
        size_t n = 0;
        while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
        ::pclose(pipe);
        return out;
    }

    // "<state> <active profile or ->" of the double's wlan0.
    std::string DeviceState() {
        // With no active connection (ActiveConnection is "/"), the second field is "-", for
        // example "<state> -".
        return Query(
            "d = '/org/freedesktop/NetworkManager/Devices/wlan0'\n"
            "D = 'org.freedesktop.NetworkManager.Device'\n"
            "ac = prop(d, D, 'ActiveConnection')\n"
            "i = prop(ac, 'org.freedesktop.NetworkManager.Connection.Active', 'Id') "
            "if ac != '/' else '-'\n"
            "print(int(prop(d, D, 'State')), i)\n");
    }

    // One line per stored profile: "id ssid autoconnect key-mgmt psk-flags proto pairwise psk".
    std::string Profiles() {
        // When the profile has no wireless security section, the line shows "-" for key-mgmt,
        // proto, pairwise and psk, and 0 for psk-flags. Autoconnect counts as 1 when it is absent.
        // The SSID bytes are decoded as UTF-8.
        return Query(
            "S = '/org/freedesktop/NetworkManager/Settings'\n"
            "for c in nm(S).ListConnections(dbus_interface='org.freedesktop.NetworkManager."
            "Settings'):\n"
            "    s = nm(c).GetSettings(dbus_interface='org.freedesktop.NetworkManager.Settings."
            "Connection')\n"
            "    w = s.get('802-11-wireless-security', {})\n"
            "    print(s['connection']['id'], bytes(s['802-11-wireless']['ssid']).decode(),\n"
            "          int(bool(s['connection'].get('autoconnect', True))), w.get('key-mgmt', '-'),\n"
            "          int(w.get('psk-flags', 0)), ','.join(w.get('proto', [])) or '-',\n"
            "          ','.join(w.get('pairwise', [])) or '-', w.get('psk', '-'))\n");
    }

    // Holds bus.conf, the bus socket directory, bus.log, mock.log and query.py, so everything goes
    // away with the folder.
    TempDir m_dir;
    // Stays empty until StartBus reads the daemon's address. While it is empty, Spawn adds no bus
    // variable, so the daemon itself starts without one.
    std::string m_address;

private:
    static std::string TemplatePath() {
        // QUILLORA_SOURCE_DIR must be defined when compiling. The template is read from the source
        // tree, not from the build tree.
        return std::string(QUILLORA_SOURCE_DIR) + "/tests/net/nm_template.py";
    }

    // Starts a program; stdoutFd (if >= 0) becomes its standard output, the rest goes to log.
    pid_t Spawn(const std::vector<std::string>& args, int stdoutFd, const std::string& log) {
        // These pointers point into args, and args outlives the posix_spawn call that uses them.
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<std::string> envText;
        for (char** e = environ; *e != nullptr; ++e)
            if (std::string(*e).rfind("DBUS_SYSTEM_BUS_ADDRESS=", 0) != 0) envText.push_back(*e);
        if (!m_address.empty()) envText.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + m_address);
        std::vector<char*> envp;
        for (auto& e : envText) envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The log is opened as the child's stderr in append mode, so several runs in one folder
        // add to the same file.
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0600);
        // File actions run in order, so dup2 of descriptor 2 onto 1 happens after the open and
        // sends stdout to the log as well.
        if (stdoutFd >= 0)
            posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
        else
            posix_spawn_file_actions_adddup2(&actions, 2, 1);
        pid_t pid = -1;
        // A failed spawn returns -1, and every caller checks this with ASSERT_GT.
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    void StartBus() {
        // The daemon listens in a directory under m_dir, so its socket stays inside the temporary
        // folder. The policy lets any client send, receive and own any name.
        const std::string conf = m_dir / "bus.conf";
        WriteFile(conf,
                  "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                  "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                  "<busconfig><type>system</type><listen>unix:dir=" +
                      m_dir.path() +
                      "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                      "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
                      "<allow own=\"*\"/><allow user=\"*\"/></policy></busconfig>\n");
        int fds[2];
        // Both ends are close-on-exec. The dup2 in Spawn gives the child a copy of the write end
        // as stdout without that flag, so the child holds no other copy of the pipe.
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        m_busPid = Spawn({kBusDaemon, "--config-file=" + conf, "--nofork", "--print-address"},
                         fds[1], m_dir / "bus.log");
        ::close(fds[1]);
        // The parent's write end is closed before this check, so a daemon that exits early gives
        // end-of-file to the read loop instead of a hang.
        ASSERT_GT(m_busPid, 0);
        // The daemon prints its address once it listens.
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (line.find('\n') == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fds[0], POLLIN, 0};
            // Each poll waits only for the time left before the 10 s deadline. A timeout or poll
            // error ends the loop.
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buf[256];
            ssize_t n = ::read(fds[0], buf, sizeof buf);
            // End-of-file here means the daemon exited without printing a full line.
            if (n <= 0) break;
            line.append(buf, static_cast<size_t>(n));
        }
        ::close(fds[0]);
        ASSERT_NE(line.find('\n'), std::string::npos) << "no bus address; see " << (m_dir / "bus.log");
        // Only the first line is kept as the address.
        m_address = line.substr(0, line.find('\n'));
    }

    // The pid is taken by reference and reset to -1, so a second call does nothing.
    static void Stop(pid_t& pid) {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
    }

    pid_t m_busPid = -1;
    pid_t m_mockPid = -1;
};

}  // namespace TrovTest
