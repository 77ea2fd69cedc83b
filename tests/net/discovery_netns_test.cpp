// Discovery end to end in two network namespaces made by the test: the device simulator
// at the gateway address of one, this PC in the other behind a veth pair. The PC side reads
// the real adapter table of its namespace, finds the device and collects the member
// addresses. Skips where namespaces cannot be made, except under CI=true.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <sstream>

#include "net/device/TrovNetApi.h"
#include "net/discovery/NetGlobal.h"
#include "shared/GlobalData.h"
#include "tests/net/SimFixture.h"
#include "tests/support/SkipOrFail.h"
#include "tests/support/TempDir.h"

namespace {

bool RunQuietly(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

class NetnsDiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string id = std::to_string(getpid());
        m_devNs = "qdev" + id;
        m_pcNs = "qpc" + id;
        const std::string vd = "qd" + id, vp = "qp" + id;
        const std::vector<std::string> steps = {
            "ip netns add " + m_devNs,
            "ip netns add " + m_pcNs,
            "ip link add " + vd + " type veth peer name " + vp,
            "ip link set " + vd + " netns " + m_devNs,
            "ip link set " + vp + " netns " + m_pcNs,
            // The device: its gateway address and its access-point side on one link.
            "ip -n " + m_devNs + " addr add 192.168.77.1/24 dev " + vd,
            "ip -n " + m_devNs + " addr add 192.168.78.1/24 dev " + vd,
            "ip -n " + m_devNs + " link set " + vd + " up",
            "ip -n " + m_devNs + " link set lo up",
            // This PC: one wired adapter with the device as its default gateway.
            "ip -n " + m_pcNs + " addr add 192.168.77.23/24 dev " + vp,
            "ip -n " + m_pcNs + " link set " + vp + " up",
            "ip -n " + m_pcNs + " link set lo up",
            "ip -n " + m_pcNs + " route add default via 192.168.77.1",
        };
        for (const std::string& step : steps) {
            if (!RunQuietly(step)) {
                TROV_SKIP_OR_FAIL_IN_CI(
                    "network namespaces cannot be made here (needs root and "
                    "iproute2): " +
                    step);
            }
        }
    }
    void TearDown() override {
        m_sim.Stop();
        RunQuietly("ip netns del " + m_devNs);
        RunQuietly("ip netns del " + m_pcNs);
    }

    // Runs discovery in the PC's namespace (a child process) and returns its report.
    std::string DiscoverFromPc() {
        int out[2];
        if (pipe(out) != 0)
            return "pipe failed";
        const pid_t pid = fork();
        if (pid == 0) {
            close(out[0]);
            std::ostringstream report;
            const int ns = open(("/var/run/netns/" + m_pcNs).c_str(), O_RDONLY | O_CLOEXEC);
            if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) {
                report << "setns failed";
            } else {
                // /sys/class/net must show this namespace's interfaces, as "ip netns exec"
                // arranges it.
                if (unshare(CLONE_NEWNS) == 0 &&
                    mount("", "/", nullptr, MS_SLAVE | MS_REC, nullptr) == 0) {
                    umount2("/sys", MNT_DETACH);
                    mount("sysfs", "/sys", "sysfs", 0, nullptr);
                }
                TrovGlobal::GlobalData global;  // device on USB: a wired Ethernet adapter
                TrovNet::SetGlobalDataPointer(&global);
                std::string gateway, local;
                const int found = TrovNet::CTrovNetApi::GetGateway(gateway, local);
                report << "gateway " << found << " " << gateway << " " << local << "\n";
                std::atomic<int> cancel{0};
                std::vector<std::string> ips;
                const int all = TrovNet::CTrovNetApi::GetAllIPsInTrovNet(0, gateway, ips, cancel);
                report << "members " << all;
                for (const std::string& ip : ips)
                    report << " " << ip;
                report << "\n";
            }
            const std::string text = report.str();
            (void)!write(out[1], text.data(), text.size());
            _exit(0);
        }
        close(out[1]);
        std::string text;
        char buffer[1024];
        ssize_t n;
        while ((n = read(out[0], buffer, sizeof buffer)) > 0)
            text.append(buffer, size_t(n));
        close(out[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        return text;
    }

    std::string m_devNs, m_pcNs;
    TrovTest::TempDir m_dir;
    TrovTest::SimProcess m_sim;
};

TEST_F(NetnsDiscoveryTest, FindsTheDeviceAndTheMembers) {
    // Mode 1: the device answers discovery on its access-point side 192.168.78.1, which its
    // WAN MAC ...C0A84F names. One linked device is this device itself and adds nothing.
    TrovTest::WriteFile(m_dir / "state",
                        "mode=1\nwanmac=001122C0A84F\n"
                        "linked=0011227A1B2C\nlinked=001122C0A84E\nlinked=00112201020A\n"
                        "dhcp=192.168.77.23\ndhcp=192.168.77.40\n");
    std::string error;
    ASSERT_TRUE(m_sim.Start(
        {"ip", "netns", "exec", m_devNs, TrovTest::ToolPath("quillora-devicesim"), "--listen",
         "0.0.0.0:80", "--state", m_dir / "state", "--request-log", m_dir / "requests"},
        error))
        << error;

    EXPECT_EQ(DiscoverFromPc(),
              "gateway 1 192.168.77.1 192.168.77.23\n"
              "members 1 122.27.44.100 1.2.10.100 192.168.77.23 192.168.77.40\n");

    // Every request reached the device where the rules say, in order.
    const std::string log = TrovTest::ReadFile(m_dir / "requests");
    std::vector<std::string> seen;
    for (size_t pos = log.find("POST "); pos != std::string::npos;
         pos = log.find("POST ", pos + 1)) {
        const size_t host = log.find("\r\nHost: ", pos) + 8;
        seen.push_back(log.substr(pos + 5, log.find(' ', pos + 5) - pos - 5) + " @" +
                       log.substr(host, log.find("\r\n", host) - host));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "/goform/ZEPHRON_CGI_APMODE_GET @192.168.77.1",
                        "/goform/ZEPHRON_CGI_APMODE_GET @192.168.77.1",
                        "/goform/ZEPHRON_CGI_WAN_MAC_TABLE_GET @192.168.77.1",
                        "/goform/ZEPHRON_CGI_WAN_LINKUP_BSSID @192.168.78.1",
                        "/goform/ZEPHRON_CGI_DHCP_TBL @192.168.78.1",
                    }));
}

}  // namespace
