// End to end: the program's start-up in USB mode, run as a process inside network namespaces
// the test makes. A "device" namespace holds a bridge with the device simulator on the
// gateway address and on its access-point side; this PC's namespace has one wired adapter
// whose default route is the device, and there "quillora --headless" finds the device's disk
// in a fake sysfs tree, starts the dry-run companion daemon itself and looks for the members.
// Two other members, each in a namespace of its own, run the fixed set-up. Nothing leaves
// the namespaces: none of them has a route out. Skips where namespaces cannot be made,
// except under CI=true.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "tests/app/support/ServicedChild.h"
#include "tests/core/support/NetNamespace.h"
#include "tests/net/SimFixture.h"
#include "tests/support/FakeSysfs.h"
#include "tests/support/SkipOrFail.h"
#include "tests/support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

// A generous limit for a start, a discovery pass or a shutdown: it only keeps a hung program
// from hanging the test; nothing here asserts how long anything took.
constexpr std::chrono::seconds kLimit{120};

// A program run in a namespace through "ip netns exec" (which execs it in place, so the
// child is the program itself), its stdout and stderr read through one pipe. Waits block on
// the pipe and on a pidfd of the process, each with a limit.
class NsProgram {
public:
    NsProgram(const std::string& ns, const std::vector<std::string>& args) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return;
        std::vector<std::string> all = {"ip", "netns", "exec", ns};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(out[1], 1);
            ::dup2(out[1], 2);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        m_out = out[0];
        if (m_pid > 0)
            m_pidfd = static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0));
    }
    ~NsProgram() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        for (int fd : {m_out, m_pidfd})
            if (fd >= 0)
                ::close(fd);
    }
    NsProgram(const NsProgram&) = delete;
    NsProgram& operator=(const NsProgram&) = delete;

    // True once the output holds the text; false when the program ended or the limit passed.
    bool WaitFor(const std::string& text) {
        Pump(Clock::now() + kLimit, [&] { return m_text.find(text) != std::string::npos; });
        return m_text.find(text) != std::string::npos;
    }
    // Sends the signal and waits for the end: the exit code, -1 when a signal ended it or it
    // did not end within the limit (then it is killed).
    int Stop(int sig = SIGTERM) {
        if (m_pid <= 0)
            return -1;
        ::kill(m_pid, sig);
        Pump(Clock::now() + kLimit, [] { return false; });
        if (!m_ended)
            ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return m_ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::string& Output() const { return m_text; }

private:
    // Reads output until done() holds, the process has ended (the rest of its output is read
    // then) or the deadline passes. A daemon the program started may hold the pipe open past
    // the program's end, so the end is taken from the pidfd, not from the pipe.
    template <class Done>
    void Pump(Clock::time_point deadline, Done done) {
        while (!done() && !m_ended) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0 || m_pidfd < 0)
                return;
            // poll() skips a closed pipe (-1): its end of output does not end the wait.
            pollfd fds[2] = {{m_out, POLLIN, 0}, {m_pidfd, POLLIN, 0}};
            if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR)
                return;
            if (fds[0].revents & (POLLIN | POLLHUP))
                ReadSome();
            if (fds[1].revents & POLLIN) {
                m_ended = true;
                pollfd rest{m_out, POLLIN, 0};
                while (m_out >= 0 && ::poll(&rest, 1, 0) == 1 && (rest.revents & POLLIN) &&
                       ReadSome()) {
                }
            }
        }
    }
    bool ReadSome() {
        char buffer[4096];
        const ssize_t n = ::read(m_out, buffer, sizeof buffer);
        if (n <= 0) {
            ::close(m_out);
            m_out = -1;
            return false;
        }
        m_text.append(buffer, static_cast<size_t>(n));
        return true;
    }

    pid_t m_pid = -1;
    int m_out = -1;
    int m_pidfd = -1;
    bool m_ended = false;
    std::string m_text;
};

// A home folder with its settings, its user and its member list.
void WriteHome(const std::string& home, const std::string& settings, const std::string& user,
               const std::vector<std::string>& members) {
    TrovTest::MakeDirs(home);
    TrovTest::WriteFile(home + "/Misc.ini", "[MISC]\nLOGLEVEL=1\n" + settings);
    TrovTest::WriteFile(home + "/User.xml", "<?xml version=\"1.0\"?>\n<user id=\"" + user +
                                                "-id\" name=\"" + user +
                                                "\" password=\"\" color_index=\"2\" />\n");
    std::string xml = "<?xml version=\"1.0\"?>\n";
    for (const std::string& ip : members)
        xml += "<member ip=\"" + ip + "\" />\n";
    TrovTest::WriteFile(home + "/Member.xml", xml);
}

// The members of the last "discovery ended" line, as "address (name)", sorted.
std::vector<std::string> DiscoveredMembers(const std::string& output) {
    const std::string tag = "quillora: discovery ended: ";
    const size_t at = output.rfind(tag);
    if (at == std::string::npos)
        return {};
    const std::string line = output.substr(at, output.find('\n', at) - at);
    std::vector<std::string> members;
    const std::regex re(R"((\d+\.\d+\.\d+\.\d+ \([^)]*\)))");
    for (std::sregex_iterator i(line.begin(), line.end(), re), end; i != end; ++i)
        members.push_back((*i)[1]);
    std::sort(members.begin(), members.end());
    return members;
}

// The Host header of the first logged request to the CGI program; "" when there is none.
std::string HostOf(const std::string& requests, const std::string& cgi) {
    const size_t at = requests.find("POST /goform/ZEPHRON_CGI_" + cgi + " ");
    const size_t host = requests.find("\r\nHost: ", at);
    if (at == std::string::npos || host == std::string::npos)
        return {};
    return requests.substr(host + 8, requests.find("\r\n", host + 8) - host - 8);
}

// Namespaces: 0 the device, 1 this PC, 2 and 3 the two other members.
enum { kDevice, kPc, kMember1, kMember2 };

class SessionNetnsTest : public ::testing::Test {
protected:
    // The device serves 10.77.1.0/24 (gateway .1) and has its access-point side at
    // 10.77.0.1 (its WAN MAC ...0A4D01, one below) and a linked device's network 10.78.5.0/24
    // on the same bridge, and forwards between them.
    static constexpr const char* kGateway = "10.77.1.1";
    static constexpr const char* kApSide = "10.77.0.1";
    static constexpr const char* kPcIp = "10.77.1.23";
    static constexpr const char* kMember1Ip = "10.78.5.100";  // behind the linked device
    static constexpr const char* kMember2Ip = "10.77.1.40";   // in the device's DHCP table

    void SetUp() override {
        TROV_REQUIRE_NETNS(m_ns);
        const std::string dev = "ip -n " + m_ns.name(kDevice) + " ";
        std::vector<std::string> steps = {
            dev + "link add br0 type bridge",
            dev + "addr add " + kGateway + "/24 dev br0",
            dev + "addr add " + std::string(kApSide) + "/24 dev br0",
            dev + "addr add 10.78.5.1/24 dev br0",
            dev + "link set br0 up",
            "ip netns exec " + m_ns.name(kDevice) + " sysctl -qw net.ipv4.ip_forward=1",
        };
        // One veth per namespace: "eth0" there, a port of the bridge on the device's side.
        const struct {
            int ns;
            std::string address, gateway;
        } links[] = {{kPc, std::string(kPcIp) + "/24", kGateway},
                     {kMember1, std::string(kMember1Ip) + "/24", "10.78.5.1"},
                     {kMember2, std::string(kMember2Ip) + "/24", kGateway}};
        for (const auto& l : links) {
            const std::string port = "port" + std::to_string(l.ns);
            const std::string peer = "ip -n " + m_ns.name(l.ns) + " ";
            steps.insert(
                steps.end(),
                {dev + "link add " + port + " type veth peer name eth0 netns " + m_ns.name(l.ns),
                 dev + "link set " + port + " master br0", dev + "link set " + port + " up",
                 peer + "addr add " + l.address + " dev eth0", peer + "link set eth0 up",
                 peer + "route add default via " + l.gateway});
        }
        for (const std::string& step : steps) {
            if (!TrovTest::NetNamespaces::Run(step))
                TROV_SKIP_OR_FAIL_IN_CI("the namespaces' network cannot be set up: " + step);
        }
        // The daemon the program starts outlives it (a session of its own); as its
        // subreaper this test can end it and wait for it.
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);

        m_home = m_work / "pc";
        WriteHome(m_home, "NOUSETROV=0\n", "Pat", {});
        TrovTest::AddDeviceDisk(m_sys, "1-1", "sdx", "8:16", "8:17");
        TrovTest::AddInstalledAdapter(m_sys, "1-2");
        m_sys.Net("1-2", "eth0");  // the adapter's interface is the namespace's eth0
        TrovTest::WriteFile(m_work / "serviced.conf", "[serviced]\ndry_run=1\ntest_device_nodes=1"
                                                          "\nsysfs_root=" + m_sys.root() + "\n");
        m_prefix = TrovTest::UniqueChannelPrefix();
    }

    void TearDown() override {
        m_pc.reset();
        StopDaemon();
        m_members.clear();
        m_sim.Stop();
        TrovTest::RemoveShmObjects(m_prefix);
    }

    // The device simulator in the device's namespace, on every address of its bridge.
    void StartDevice(const std::string& state) {
        TrovTest::WriteFile(m_work / "state", state);
        std::string error;
        ASSERT_TRUE(m_sim.Start(
            {"ip", "netns", "exec", m_ns.name(kDevice), QUILLORA_DEVICESIM_PATH, "--listen",
             "0.0.0.0:80", "--state", m_work / "state", "--request-log", m_work / "requests"},
            error))
            << error;
    }

    // The two other members in the fixed set-up, each knowing all three addresses; started
    // and through their first discovery pass (so each accepts this PC) before the PC starts.
    void StartMembers() {
        const std::vector<std::string> all = {kPcIp, kMember1Ip, kMember2Ip};
        const struct {
            int ns;
            const char* ip;
            const char* user;
        } members[] = {{kMember1, kMember1Ip, "Mia"}, {kMember2, kMember2Ip, "Max"}};
        for (const auto& m : members) {
            const std::string home = m_work / m.user;
            TrovTest::MakeDirs(home + "/drive");
            WriteHome(home,
                      "NOUSETROV=1\nSOFTWARE_TYPE=0\nTROV_DRIVE=" + home +
                          "/drive\nLOCAL_IP=" + m.ip + "\nDNSSD=0\n",
                      m.user, all);
            m_members.push_back(std::make_unique<NsProgram>(
                m_ns.name(m.ns),
                std::vector<std::string>{QUILLORA_MAIN_PATH, "--headless", "--home", home}));
            NsProgram& p = *m_members.back();
            ASSERT_TRUE(p.WaitFor("quillora: member ready on " + std::string(m.ip) + ":10101"))
                << p.Output();
            ASSERT_TRUE(p.WaitFor("quillora: discovery ended")) << p.Output();
        }
    }

    // This PC's program: USB mode through the fake sysfs tree, the daemon started by it.
    NsProgram& StartPc() {
        m_pc = std::make_unique<NsProgram>(
            m_ns.name(kPc),
            std::vector<std::string>{
                QUILLORA_MAIN_PATH, "--headless", "--home", m_home, "--usb-sysfs", m_sys.root(),
                "--serviced", QUILLORA_SERVICED_PATH, "--serviced-config", m_work / "serviced.conf",
                "--serviced-log", DaemonLog(), "--service-lock", m_work / "serviced.lock",
                "--channel-prefix", m_prefix});
        return *m_pc;
    }

    std::string DaemonLog() const { return m_work / "serviced.log"; }

    // The records the daemon logged, in order: "Kind" for the disk records (the fake tree has
    // no block device under /dev to check them against), "Kind outcome" for the grant, and
    // "Kind outcome address" for the routes (the host route's target).
    std::vector<std::string> Records() const {
        std::ifstream in(DaemonLog());
        std::vector<std::string> records;
        const std::regex re(R"(record ([A-Za-z]+) (done|dry-run|refused|failed)(.*))");
        const std::regex target(R"(route (\S+)/32)");
        std::smatch m, t;
        for (std::string line; std::getline(in, line);) {
            if (!std::regex_search(line, m, re))
                continue;
            const std::string kind = m[1], outcome = m[2], rest = m[3];
            if (kind.rfind("Disk", 0) == 0)
                records.push_back(kind);
            else if (kind.rfind("Net", 0) == 0 && std::regex_search(rest, t, target))
                records.push_back(kind + " " + outcome + " " + std::string(t[1]));
            else
                records.push_back(kind + " " + outcome);
        }
        return records;
    }

    // Ends the daemon the program started (its pid from its log) and waits for it.
    void StopDaemon() {
        const std::string log = TrovTest::ReadWhole(DaemonLog());
        std::smatch m;
        if (!std::regex_search(log, m,
                               std::regex(R"(quillora-serviced ready \([a-z-]+, pid (\d+)\))")))
            return;
        const pid_t pid = static_cast<pid_t>(std::stol(m[1]));
        if (::kill(pid, SIGTERM) == 0)
            ::waitpid(pid, nullptr, 0);
    }

    // Removes every namespace last, after every process in them has ended.
    TrovTest::NetNamespaces m_ns{4};
    TrovTest::TempDir m_work;
    TrovTest::FakeSysfs m_sys;
    std::string m_home, m_prefix;
    TrovTest::SimProcess m_sim;
    std::vector<std::unique_ptr<NsProgram>> m_members;
    std::unique_ptr<NsProgram> m_pc;
};

// Mode 1: one linked device is the device itself, another names member 1's network; the
// DHCP table holds this PC and member 2. The PC comes up as a child, the daemon gets the
// records in start-up's order with one route pair per foreign member, discovery finds all
// three, and SIGTERM stops the program cleanly.
TEST_F(SessionNetnsTest, UsbModeFindsTheDeviceAndTheMembers) {
    ASSERT_NO_FATAL_FAILURE(StartMembers());
    ASSERT_NO_FATAL_FAILURE(
        StartDevice("mode=1\nwanmac=0011220A4D01\nlinked=0011220A4D00\nlinked=0011220A4E05\n"
                    "dhcp=10.77.1.23\ndhcp=10.77.1.40\n"));
    NsProgram& pc = StartPc();
    ASSERT_TRUE(
        pc.WaitFor("quillora: member ready on 10.77.1.23:10101 and 127.0.0.1:10101 "
                   "(USB mode)"))
        << pc.Output();
    ASSERT_TRUE(pc.WaitFor("quillora: discovery ended")) << pc.Output();
    EXPECT_EQ(
        DiscoveredMembers(pc.Output()),
        (std::vector<std::string>{"10.77.1.23 (Pat)", "10.77.1.40 (Max)", "10.78.5.100 (Mia)"}))
        << pc.Output();
    // The member tables were read from the access-point side (the simulator would answer on
    // the gateway too).
    const std::string requests = TrovTest::ReadWhole(m_work / "requests");
    EXPECT_EQ(HostOf(requests, "WAN_LINKUP_BSSID"), kApSide) << requests;
    EXPECT_EQ(HostOf(requests, "DHCP_TBL"), kApSide) << requests;

    EXPECT_EQ(pc.Stop(), 0) << pc.Output();
    EXPECT_NE(pc.Output().find("quillora: member stopped"), std::string::npos) << pc.Output();
    EXPECT_EQ(
        Records(),
        (std::vector<std::string>{
            "DiskRelease", "DiskMount", "NetGateway dry-run 10.77.1.1",
            "NetAddress dry-run 10.77.0.1", "NetAddressViaGateway dry-run 10.77.0.1",
            "NetAddress dry-run 10.78.5.100", "NetAddressViaGateway dry-run 10.78.5.100",
            "NetAddress dry-run 10.77.1.40", "NetAddressViaGateway dry-run 10.77.1.40"}))
        << TrovTest::ReadWhole(DaemonLog());
}

// Mode 0 with the easy network's SSID first: the device is set to mode 1 and start-up goes
// on against it (its DHCP table then lists this PC alone).
TEST_F(SessionNetnsTest, LoneEasyNetworkParentIsSwitchedToAChild) {
    ASSERT_NO_FATAL_FAILURE(
        StartDevice("mode=0\nwanmac=0011220A4D01\nssid1=L_Quillora_easy_network\n"
                    "password1=20406080\ndhcp=10.77.1.23\n"));
    NsProgram& pc = StartPc();
    ASSERT_TRUE(
        pc.WaitFor("quillora: member ready on 10.77.1.23:10101 and 127.0.0.1:10101 "
                   "(USB mode)"))
        << pc.Output();
    ASSERT_TRUE(pc.WaitFor("quillora: discovery ended")) << pc.Output();
    EXPECT_EQ(DiscoveredMembers(pc.Output()), (std::vector<std::string>{"10.77.1.23 (Pat)"}))
        << pc.Output();

    // The mode request carried mode 1, and the device was asked for its mode again after it.
    const std::string log = TrovTest::ReadWhole(m_work / "requests");
    const size_t set = log.find("POST /goform/ZEPHRON_CGI_APMODE_SET ");
    ASSERT_NE(set, std::string::npos) << log;
    const size_t body = log.find("\r\n\r\n", set);
    ASSERT_NE(body, std::string::npos) << log;
    EXPECT_EQ(log.compare(body + 4, 6, "mode=1"), 0) << log.substr(set, 600);
    EXPECT_NE(log.find("POST /goform/ZEPHRON_CGI_APMODE_GET ", body), std::string::npos) << log;

    EXPECT_EQ(pc.Stop(), 0) << pc.Output();
    EXPECT_NE(pc.Output().find("quillora: member stopped"), std::string::npos) << pc.Output();
}

}  // namespace
