// Test helper: the real disk service on a private system bus. In a mount namespace of the
// test process (so every mount made here ends with it): tmpfs over /run/udev, /run/udisks2
// and /media; a dbus-daemon with a system-bus configuration of its own; systemd-udevd; a loop
// device over an ext4 image file (this kernel has no vfat driver, so mounts use ext4); and
// udisksd, reached through DBUS_SYSTEM_BUS_ADDRESS. With a polkit double (python3-dbusmock's
// polkitd template) on the bus, the double decides every action; without one, root may do
// everything. Every start is bounded; the destructor ends what it started, detaches the loop
// device and removes the image. Ready() is false with the reason when something cannot run.
#pragma once

#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <list>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/support/ServicedChild.h"
#include "tests/support/TempDir.h"
#include "tools/serviced/UDisksClient.h"

extern char** environ;

namespace TrovTest {

// A background process ended with SIGTERM (then SIGKILL) when the object goes.
class BackgroundProcess {
public:
    ~BackgroundProcess() { Stop(); }
    bool Start(const std::vector<std::string>& args, const std::string& log) {
        std::vector<std::string> copy = args;
        std::vector<char*> argv;
        for (std::string& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        const int rc = posix_spawn(&m_pid, argv[0], &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0) m_pid = -1;
        return rc == 0;
    }
    void Stop() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
};

// A dbus-daemon with a system-bus configuration of its own, in the test's temporary folder;
// DBUS_SYSTEM_BUS_ADDRESS names it while it lives (for this process and what it starts).
class PrivateSystemBus {
public:
    PrivateSystemBus() {
        const std::string socket = m_dir / "system_bus_socket";
        WriteFile(m_dir / "bus.conf",
                  "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                  "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                  "<busconfig><type>system</type><listen>unix:path=" + socket +
                  "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                  "<allow user=\"*\"/><allow own=\"*\"/><allow send_type=\"method_call\"/>"
                  "<allow send_type=\"signal\"/><allow send_requested_reply=\"true\" "
                  "send_type=\"method_return\"/><allow send_requested_reply=\"true\" "
                  "send_type=\"error\"/><allow receive_type=\"method_call\"/>"
                  "<allow receive_type=\"method_return\"/><allow receive_type=\"error\"/>"
                  "<allow receive_type=\"signal\"/></policy></busconfig>\n");
        if (access("/usr/bin/dbus-daemon", X_OK) != 0 ||
            !m_daemon.Start({"/usr/bin/dbus-daemon", "--config-file=" + (m_dir / "bus.conf"),
                             "--nofork"},
                            m_dir / "bus.log") ||
            !WaitFor([&] { return access(socket.c_str(), F_OK) == 0; }))
            return;
        m_address = "unix:path=" + socket;
        setenv("DBUS_SYSTEM_BUS_ADDRESS", m_address.c_str(), 1);
    }
    ~PrivateSystemBus() {
        for (auto it = m_services.rbegin(); it != m_services.rend(); ++it) it->Stop();
        m_daemon.Stop();
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    bool Ready() const { return !m_address.empty(); }
    const std::string& Address() const { return m_address; }
    std::string operator/(const std::string& rel) const { return m_dir / rel; }

    // Starts a python3-dbusmock template on the bus and waits (bounded) for its name.
    bool StartMock(const std::string& templ, const std::string& name,
                   const std::string& parameters = {}) {
        std::vector<std::string> args = {"/usr/bin/python3", "-m", "dbusmock", "--template",
                                         templ, "--system"};
        if (!parameters.empty()) args.insert(args.end(), {"-p", parameters});
        m_services.emplace_back();
        return m_services.back().Start(args, m_dir / (name + ".log")) &&
               WaitFor([&] { return Call({"status", name}); });
    }
    bool Call(std::vector<std::string> args) const {
        args.insert(args.begin(), {"busctl", "--address=" + m_address});
        std::string out;
        return RunCommand(args, &out) == 0;
    }
    template <class F>
    static bool WaitFor(F done, int limitMs = 10000) {
        for (int waited = 0; waited < limitMs; waited += 50) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return done();
    }

private:
    TempDir m_dir;
    BackgroundProcess m_daemon;
    std::list<BackgroundProcess> m_services;
    std::string m_address;
};

class UDisksSystem {
public:
    static constexpr const char* kUdisksd = "/usr/libexec/udisks2/udisksd";
    static constexpr const char* kUdevd = "/lib/systemd/systemd-udevd";

    // withPolkit: a polkit double on the bus that allows nothing until Allow.
    explicit UDisksSystem(bool withPolkit) {
        if (geteuid() != 0) {
            m_problem = "needs root (udevd, loop devices, mounts)";
            return;
        }
        for (const char* tool : {kUdisksd, kUdevd, "/usr/sbin/losetup", "/usr/bin/dbus-daemon",
                                 "/sbin/mkfs.ext4"})
            if (access(tool, X_OK) != 0) {
                m_problem = std::string(tool) + " is not installed";
                return;
            }
        if (!PrivateMounts()) return;
        if (!m_bus.Ready()) {
            m_problem = "the private dbus-daemon did not start";
            return;
        }
        m_address = m_bus.Address();
        if (withPolkit && !m_bus.StartMock("polkitd", "org.freedesktop.PolicyKit1")) {
            m_problem = "the polkit double (python3-dbusmock) did not start";
            return;
        }
        if (!m_udevd.Start({kUdevd}, m_dir / "udevd.log") ||
            !WaitFor([] { return access("/run/udev/control", F_OK) == 0; })) {
            m_problem = "systemd-udevd did not start";
            return;
        }
        m_image = m_dir / "disk.img";
        std::string out;
        if (RunCommand({"truncate", "-s", "64M", m_image}) != 0 ||
            RunCommand({"mkfs.ext4", "-q", "-L", "QUILLORA", m_image}) != 0 ||
            RunCommand({"losetup", "--find", "--show", m_image}, &out) != 0 ||
            out.rfind("/dev/loop", 0) != 0) {
            m_problem = "no loop device could be set up";
            return;
        }
        m_loop = out.substr(0, out.find('\n'));
        m_name = m_loop.substr(5);
        RunCommand({"udevadm", "trigger", "--action=add", "--sysname-match=" + m_name});
        RunCommand({"udevadm", "settle", "-t", "5"});
        if (!m_udisks.Start({kUdisksd}, m_dir / "udisksd.log") || !WaitFor([&] {
                std::string err, object;
                auto client = TrovServiced::CUDisksClient::Connect(m_address, err);
                return client && client->BlockObject(m_loop, object).ok();
            })) {
            m_problem = "udisksd did not come up on the private bus";
            return;
        }
        m_ready = true;
    }
    ~UDisksSystem() {
        m_udisks.Stop();
        if (!m_loop.empty()) {
            RunCommand({"umount", "-l", m_loop});
            RunCommand({"losetup", "-d", m_loop});
        }
        m_udevd.Stop();
    }

    bool Ready() const { return m_ready; }
    const std::string& Problem() const { return m_problem; }
    const std::string& Address() const { return m_address; }
    const std::string& Loop() const { return m_loop; }      // "/dev/loop3"
    const std::string& LoopName() const { return m_name; }  // "loop3"
    const std::string& Image() const { return m_image; }
    std::string Log() const { return ReadWhole(m_dir / "udisksd.log"); }
    // "7:3", the loop device's numbers as sysfs writes them.
    std::string LoopDev() const {
        struct stat st {};
        stat(m_loop.c_str(), &st);
        return std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    }

    // Lets the polkit double allow these actions (and nothing else).
    bool Allow(const std::vector<std::string>& actions) {
        std::vector<std::string> args = {"call", "org.freedesktop.PolicyKit1",
                                         "/org/freedesktop/PolicyKit1/Authority",
                                         "org.freedesktop.DBus.Mock", "SetAllowed", "as",
                                         std::to_string(actions.size())};
        args.insert(args.end(), actions.begin(), actions.end());
        return m_bus.Call(args);
    }
    // Where the loop device is mounted ("" when it is not).
    std::string MountPoint() const {
        std::string out;
        RunCommand({"findmnt", "-n", "-o", "TARGET", "--source", m_loop}, &out);
        return out.substr(0, out.find('\n'));
    }

private:
    template <class F>
    static bool WaitFor(F done) {
        return PrivateSystemBus::WaitFor(done);
    }
    // A mount namespace of this process: the service's state and mounts stay in it.
    bool PrivateMounts() {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            m_problem = "no mount namespace (unshare)";
            return false;
        }
        for (const char* dir : {"/run/udev", "/run/udisks2", "/media"}) {
            mkdir(dir, 0755);
            if (mount("tmpfs", dir, "tmpfs", 0, "mode=0755") != 0) {
                m_problem = std::string("cannot mount a tmpfs on ") + dir;
                return false;
            }
        }
        return true;
    }

    TempDir m_dir;
    PrivateSystemBus m_bus;  // before the services: they go first
    BackgroundProcess m_udevd, m_udisks;
    std::string m_address, m_image, m_loop, m_name, m_problem;
    bool m_ready = false;
};

}  // namespace TrovTest
