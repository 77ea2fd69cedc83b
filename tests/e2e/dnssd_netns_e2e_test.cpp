// End to end: members find each other on the local network through DNS-SD, with no member
// list. Three network namespaces made by the test hang on one bridge (in a fourth); in each,
// a small shell supervisor mounts a private /run (its own mount namespace, so the runtime
// folders of the daemons are its own), starts a D-Bus daemon of its own (private
// configuration, its socket in the member's folder) and avahi-daemon on that bus (private
// configuration, only the namespace's own adapter), then "quillora --headless" in the fixed
// set-up with no Member.xml. Each member finds the other two; a member that stops says
// goodbye and leaves the others' lists; the client, browsing on its own, lists those that
// remain. A member that starts before its responder works with Member.xml and joins in once
// the responder runs. Nothing leaves the namespaces: none has a route out. Skips where namespaces
// or the daemons are not available, except under CI=true.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/core/support/NetNamespace.h"
#include "tests/support/SkipOrFail.h"
#include "tests/support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

// Only keeps a hung daemon or program from hanging the test; nothing is timed.
constexpr std::chrono::seconds kLimit{60};

// Runs in the member's namespace: $1 the member's folder, then the program and its arguments.
// SIGTERM ends the program first (so that it says goodbye), then the daemons. AVAHI_DELAY=N
// starts avahi-daemon N seconds after the program instead of before it.
const char* const kSupervisor = R"SH(#!/bin/sh
dir=$1; shift
mount -t tmpfs quillora-run /run || exit 90
mkdir -p /run/avahi-daemon
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/bus.sock"
dbus-daemon --config-file="$dir/bus.conf" --nofork --nopidfile >"$dir/dbus.log" 2>&1 &
echo $! >"$dir/dbus.pid"
i=0
while [ ! -S "$dir/bus.sock" ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done
start_avahi() {
  avahi-daemon -f "$dir/avahi.conf" --no-drop-root --no-chroot --no-rlimits >"$dir/avahi.log" 2>&1 &
  echo $! >"$dir/avahi.pid"
}
delay=${AVAHI_DELAY:-0}
[ "$delay" = 0 ] && start_avahi
"$@" >"$dir/member.out" 2>&1 &
member=$!
if [ "$delay" != 0 ]; then sleep "$delay"; start_avahi; fi
trap 'kill -TERM $member 2>/dev/null' TERM INT
wait $member
wait $member
rc=$?
kill -TERM "$(cat "$dir/avahi.pid")" "$(cat "$dir/dbus.pid")" 2>/dev/null
wait
exit $rc
)SH";

const char* const kBusConf =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=@DIR@/bus.sock</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

const char* const kAvahiConf = R"([server]
host-name=@HOST@
use-ipv4=yes
use-ipv6=no
allow-interfaces=eth0
enable-dbus=yes
ratelimit-interval-usec=1000000
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
publish-addresses=yes
)";

std::string Replace(std::string text, const std::string& what, const std::string& with) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at))
        text.replace(at, what.size(), with);
    return text;
}

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every log file of a home folder, one after the other.
std::string MemberLog(const std::string& home) {
    std::string text;
    const std::string folder = home + "/log";
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0)
                text += ReadWhole(folder + "/" + name);
        }
        ::closedir(d);
    }
    return text;
}

pid_t Spawn(const std::vector<std::string>& args, const std::string& outPath) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// Waits for the process to end within the limit; its exit status, or -1 (then it is killed).
int Reap(pid_t pid) {
    int status = 0;
    const auto end = Clock::now() + kLimit;
    while (Clock::now() < end) {
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

bool WaitUntil(const std::function<bool()>& done) {
    const auto end = Clock::now() + kLimit;
    while (Clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class DnsSdNetnsTest : public ::testing::Test {
protected:
    static constexpr int kMembers = 3;

    void SetUp() override {
        for (const char* tool : {"/usr/sbin/avahi-daemon", "/usr/bin/dbus-daemon"}) {
            if (::access(tool, X_OK) != 0)
                TROV_SKIP_OR_FAIL_IN_CI(std::string(tool) + " is not installed");
        }
        TROV_REQUIRE_NETNS(m_ns);
        // Namespace 0 holds the bridge; each member's adapter "eth0" hangs on it.
        const std::string hub = m_ns.name(0);
        std::vector<std::string> steps = {"ip -n " + hub + " link add br0 type bridge",
                                          "ip -n " + hub + " link set br0 up"};
        for (int i = 1; i <= kMembers; ++i) {
            const std::string ns = m_ns.name(i), port = "h" + std::to_string(i);
            steps.push_back("ip -n " + hub + " link add " + port +
                            " type veth peer name eth0 netns " + ns);
            steps.push_back("ip -n " + hub + " link set " + port + " master br0 up");
            steps.push_back("ip -n " + ns + " addr add " + Ip(i) + "/24 dev eth0");
            steps.push_back("ip -n " + ns + " link set eth0 up");
        }
        for (const std::string& step : steps) {
            if (!TrovTest::NetNamespaces::Run(step))
                TROV_SKIP_OR_FAIL_IN_CI("namespace set-up failed: " + step);
        }
        TrovTest::WriteFile(m_dir / "supervisor.sh", kSupervisor);
        for (int i = 1; i <= kMembers; ++i)
            MakeMember(i);
    }

    void TearDown() override {
        for (int i = 1; i <= kMembers; ++i)
            StopMember(i);
        // Daemons whose supervisor did not get to end them.
        for (int i = 1; i <= kMembers; ++i) {
            for (const char* name : {"/avahi.pid", "/dbus.pid"}) {
                const int pid = std::atoi(ReadWhole(Dir(i) + name).c_str());
                if (pid > 0 && ::kill(pid, SIGKILL) == 0)
                    ADD_FAILURE() << "a daemon of member " << i << " outlived its supervisor";
            }
        }
    }

    static std::string Ip(int i) { return "10.77.9." + std::to_string(10 + i); }
    std::string Dir(int i) const { return m_dir / ("m" + std::to_string(i)); }
    std::string Home(int i) const { return Dir(i) + "/home"; }

    void MakeMember(int i) {
        const std::string dir = Dir(i);
        std::filesystem::create_directories(Home(i));
        std::filesystem::create_directories(dir + "/share");
        TrovTest::WriteFile(dir + "/bus.conf", Replace(kBusConf, "@DIR@", dir));
        TrovTest::WriteFile(dir + "/avahi.conf", Replace(kAvahiConf, "@HOST@",
                                                         "qmember" + std::to_string(i) + "x" +
                                                             std::to_string(::getpid())));
        // The fixed set-up, no member list: DNS-SD is on by default.
        TrovTest::WriteFile(Home(i) + "/Misc.ini",
                            "[MISC]\nNOUSETROV=1\nSOFTWARE_TYPE=0\nTROV_DRIVE=" + dir +
                                "/share\nLOCAL_IP=" + Ip(i) +
                                "\nLOOPBACK_SERVER_IP=127.0.0.1\nLOGLEVEL=1\n");
        TrovTest::WriteFile(Home(i) + "/User.xml", "<?xml version=\"1.0\"?>\n<user id=\"200" +
                                                       std::to_string(i) + "\" name=\"Member" +
                                                       std::to_string(i) +
                                                       "\" password=\"\" color_index=\"1\" />\n");
    }

    void StartMember(int i, int avahiDelaySeconds = 0) {
        m_pids[i] = Spawn({"ip", "netns", "exec", m_ns.name(i), "env",
                           "AVAHI_DELAY=" + std::to_string(avahiDelaySeconds), "unshare", "-m",
                           "--propagation", "private", "sh", m_dir / "supervisor.sh", Dir(i),
                           QUILLORA_MAIN_PATH, "--headless", "--home", Home(i)},
                          Dir(i) + "/supervisor.out");
        ASSERT_GT(m_pids[i], 0);
    }
    // SIGTERM to the supervisor: the program ends (and says goodbye), then the daemons.
    int StopMember(int i) {
        if (m_pids[i] <= 0)
            return -1;
        ::kill(m_pids[i], SIGTERM);
        const int rc = Reap(m_pids[i]);
        m_pids[i] = -1;
        return rc;
    }
    std::string Diagnostics(int i) const {
        return "member " + std::to_string(i) + " log:\n" + MemberLog(Home(i)) + "\navahi:\n" +
               ReadWhole(Dir(i) + "/avahi.log") + "\nprogram:\n" +
               ReadWhole(Dir(i) + "/member.out") + "\nsupervisor:\n" +
               ReadWhole(Dir(i) + "/supervisor.out");
    }

    TrovTest::NetNamespaces m_ns{kMembers + 1};
    TrovTest::TempDir m_dir;
    pid_t m_pids[kMembers + 1] = {-1, -1, -1, -1};
};

TEST_F(DnsSdNetnsTest, MembersFindEachOtherAndSeeOneLeave) {
    for (int i = 1; i <= kMembers; ++i)
        StartMember(i);

    // Each member finds the other two (and itself: its own announcement is a candidate too).
    for (int i = 1; i <= kMembers; ++i) {
        for (int j = 1; j <= kMembers; ++j) {
            const std::string line = "member " + Ip(j) + " found (Member" + std::to_string(j) + ")";
            EXPECT_TRUE(WaitUntil([&] { return Contains(MemberLog(Home(i)), line); }))
                << "member " << i << " did not find member " << j << "\n"
                << Diagnostics(i);
        }
    }
    if (HasFailure())
        return;

    // Member 3 stops: the others drop it.
    EXPECT_EQ(StopMember(3), 0) << Diagnostics(3);
    for (int i = 1; i <= 2; ++i) {
        const std::string line = "member " + Ip(3) + " left (Member3)";
        EXPECT_TRUE(WaitUntil([&] { return Contains(MemberLog(Home(i)), line); }))
            << "member " << i << " kept member 3\n"
            << Diagnostics(i);
    }

    // The client of member 1, browsing through member 1's daemon, lists the two that remain:
    // one JSON object per member as it answers, and with --wait the whole table at the end.
    const auto cli = [&](const std::vector<std::string>& args) {
        const std::string out = Dir(1) + "/cli.out";
        std::vector<std::string> all = {"ip",
                                        "netns",
                                        "exec",
                                        m_ns.name(1),
                                        "env",
                                        "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + Dir(1) + "/bus.sock",
                                        QUILLORA_CLI_PATH,
                                        "--home",
                                        Home(1),
                                        "--timeout",
                                        "3000",
                                        "members"};
        all.insert(all.end(), args.begin(), args.end());
        EXPECT_EQ(Reap(Spawn(all, out)), 0) << ReadWhole(out);
        return ReadWhole(out);
    };
    std::string listed = cli({"--json"});
    for (int j = 1; j <= 2; ++j) {
        EXPECT_TRUE(Contains(listed, "{\"ip\":\"" + Ip(j) + "\",\"answered\":true,\"id\":\"200" +
                                         std::to_string(j) + "\""))
            << listed;
    }
    EXPECT_FALSE(Contains(listed, Ip(3))) << listed;
    listed = cli({"--wait"});
    EXPECT_TRUE(Contains(listed, "ADDRESS")) << listed;
    for (int j = 1; j <= 2; ++j)
        EXPECT_TRUE(Contains(listed, Ip(j) + "       online     200" + std::to_string(j) +
                                         "        Member" + std::to_string(j) + "\n"))
            << listed;
}

// No mDNS responder when the member starts: it works with Member.xml alone, and once a
// responder runs it connects and finds the others through it too.
TEST_F(DnsSdNetnsTest, WithoutAResponderMemberXmlStillWorks) {
    TrovTest::WriteFile(Home(1) + "/Member.xml",
                        "<?xml version=\"1.0\"?>\n<member ip=\"" + Ip(2) + "\" />\n");
    StartMember(2);
    // Member 2 listens before member 1's first pass asks it (a busy machine starts it slowly).
    ASSERT_TRUE(WaitUntil([&] {
        return Contains(ReadWhole(Dir(2) + "/member.out"), "member ready");
    })) << Diagnostics(2);
    StartMember(1, 5);
    const auto logged = [&](const std::string& line) {
        return WaitUntil([&] { return Contains(MemberLog(Home(1)), line); });
    };
    EXPECT_TRUE(logged("no mDNS responder running")) << Diagnostics(1);
    EXPECT_TRUE(logged("member " + Ip(2) + " found (Member2)")) << Diagnostics(1);
    EXPECT_TRUE(logged("dns-sd: member found at " + Ip(2))) << Diagnostics(1);
    // Found through Member.xml first, before the responder was there.
    const std::string log = MemberLog(Home(1));
    EXPECT_LT(log.find("member " + Ip(2) + " found"),
              log.find("dns-sd: connected to the mDNS responder"))
        << Diagnostics(1);
}

}  // namespace
