// The client's device subcommands against the device and update-server simulators on
// loopback, its stop signals against a device and a peer that never answer, and the
// arguments of both programs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/e2e/MemberProcess.h"

using namespace TrovTest;

namespace {

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class DeviceCli : public ::testing::Test {
protected:
    ProcessResult Cli(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {QUILLORA_CLI_PATH, "--home", dir.path(), "--json"};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProgram(argv);
    }
    TempDir dir;
};

TEST_F(DeviceCli, ReadsAndChangesTheDevice) {
    SimulatorProcess sim({QUILLORA_DEVICESIM_PATH, "--listen", "127.0.0.1:0"});
    ASSERT_FALSE(sim.address().empty());
    const std::string host = sim.address();

    ProcessResult r = Cli({"device", "mode", host});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "\"mode\":0")) << r.out;
    r = Cli({"device", "name", host});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "\"name\":\"Quillora Device\"")) << r.out;

    r = Cli({"device", "radio", host, "off"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "\"radio\":false")) << r.out;
    r = Cli({"device", "radio", host});
    EXPECT_TRUE(Contains(r.out, "\"radio\":false")) << r.out;

    for (const char* op : {"ssids", "signal", "survey"}) {
        r = Cli({"device", op, host});
        EXPECT_EQ(r.exitCode, 0) << op << ": " << r.err;
        EXPECT_TRUE(Contains(r.out, "\"ok\":true")) << op << ": " << r.out;
    }
}

TEST_F(DeviceCli, UnreachableDeviceAndVersionCheck) {
    // Nothing listens there: a communication failure.
    ProcessResult r = Cli({"device", "mode", "127.0.0.1:1"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(Contains(r.out, "\"ok\":false")) << r.out;

    // No update server configured: nothing is sent, the check fails as a network failure.
    r = Cli({"device", "version"});
    EXPECT_EQ(r.exitCode, 2);

    SimulatorProcess upd({QUILLORA_UPDATESIM_PATH, "--listen", "127.0.0.1:0", "--release",
                          "RTP77=99|99.0.0|http://example.invalid/app|2030-01-01"});
    ASSERT_FALSE(upd.address().empty());
    WriteText(dir.path() + "/Misc.ini", "[MISC]\nUPDATE_SERVER_HOST=" + upd.address() + "\n");
    r = Cli({"device", "version"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "\"latest\":\"99.0.0\"")) << r.out;
    EXPECT_TRUE(Contains(r.out, "\"update_available\":true")) << r.out;
}

// One raw HTTP exchange with a simulator's control paths; the whole reply.
std::string SimControl(const std::string& address, const std::string& method,
                       const std::string& path, const std::string& body = "") {
    const size_t colon = address.find(':');
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(std::stoi(address.substr(colon + 1))));
    inet_pton(AF_INET, address.substr(0, colon).c_str(), &sa.sin_addr);
    std::string reply;
    if (connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
        const std::string req = method + " " + path + " HTTP/1.1\r\nHost: " + address +
                                "\r\nConnection: close\r\nContent-Type: "
                                "application/x-www-form-urlencoded\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
        if (send(s, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
            char buf[4096];
            ssize_t n;
            while ((n = recv(s, buf, sizeof buf, 0)) > 0)
                reply.append(buf, static_cast<size_t>(n));
        }
    }
    close(s);
    return reply;
}

// Where the silent peer listens (not 127.0.0.1: in cp that is this PC's own files).
constexpr const char* kPeerIp = "127.0.0.9";

// A peer that accepts connections and never answers: the test's own listening socket.
class SilentPeer {
public:
    SilentPeer() {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        inet_pton(AF_INET, kPeerIp, &sa.sin_addr);
        bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        listen(m_fd, 8);
        socklen_t len = sizeof sa;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &len);
        m_port = ntohs(sa.sin_port);
    }
    ~SilentPeer() {
        for (int c : m_conns)
            close(c);
        close(m_fd);
    }
    int port() const { return m_port; }
    // Waits until a client has connected and sent its request's header; true when one did.
    bool WaitForRequest() {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, 60000) != 1)
            return false;
        const int c = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            return false;
        m_conns.push_back(c);
        char header[8];
        size_t got = 0;
        pollfd q{c, POLLIN, 0};
        while (got < sizeof header && poll(&q, 1, 60000) == 1) {
            const ssize_t n = recv(c, header + got, sizeof header - got, 0);
            if (n <= 0)
                return false;
            got += static_cast<size_t>(n);
        }
        return got == sizeof header && header[0] == 'T' && header[1] == 'V';
    }
    // Answers one member-information request (command 13) with this member text, as a
    // member does: one last-part packet of UTF-16LE text. True when the request came.
    bool AnswerMemberInfo(const std::string& xml) {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, 60000) != 1)
            return false;
        const int c = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            return false;
        uint8_t header[8];
        const bool asked = recv(c, header, sizeof header, MSG_WAITALL) == sizeof header &&
                           header[0] == 'T' && header[1] == 'V' && header[2] == 13;
        if (asked) {
            std::string reply = {'T', 'V', 13, 3, 0, 0, 0, 0};
            const uint32_t len = static_cast<uint32_t>(xml.size() * 2);  // ASCII text only
            for (int i = 0; i < 4; ++i)
                reply[4 + i] = static_cast<char>((len >> (8 * i)) & 0xff);
            for (char ch : xml) {
                reply += ch;
                reply += '\0';
            }
            send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            recv(c, header, sizeof header, MSG_WAITALL);  // the client's closing packet
        }
        close(c);
        return asked;
    }

private:
    int m_fd = -1;
    int m_port = 0;
    std::vector<int> m_conns;
};

// A stop signal ends the client's exchange with a device or a peer that never answers at
// once: the signal's exit code, a message that says so, and no local target. (The exchanges'
// own limit is 30 s; the test's limit is generous and only guards against a hang.)
TEST_F(DeviceCli, StopSignalEndsExchangesThatNeverAnswer) {
    SimulatorProcess sim({QUILLORA_DEVICESIM_PATH, "--listen", "127.0.0.1:0", "--control"});
    ASSERT_FALSE(sim.address().empty());
    ASSERT_NE(SimControl(sim.address(), "POST", "/_sim/fault", "action=silent&count=0")
                  .find(" 200 "),
              std::string::npos);
    SilentPeer peer;
    WriteText(dir.path() + "/User.xml",
              "<?xml version=\"1.0\"?>\n<user id=\"7\" name=\"Tess\" password=\"\" "
              "color_index=\"2\" />\n");
    const std::string port = std::to_string(peer.port());
    const std::string target = dir.path() + "/fetched.bin";

    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool device;  // else a peer command
        int sig;
        int exitCode;
        bool infoFirst = false;  // the peer answers the member-information request first
    } cases[] = {
        {"device mode, SIGINT", {"device", "mode", sim.address()}, true, SIGINT, 130},
        {"device radio set, SIGTERM",
         {"device", "radio", sim.address(), "off"},
         true,
         SIGTERM,
         143},
        {"device members, SIGINT", {"device", "members", sim.address()}, true, SIGINT, 130},
        {"list, SIGINT", {"--port", port, "list", kPeerIp}, false, SIGINT, 130},
        {"cp, SIGTERM",
         {"--port", port, "cp", std::string(kPeerIp) + ":a.bin", target},
         false,
         SIGTERM,
         143},
        {"chat, SIGINT", {"--port", port, "chat", kPeerIp, "hello"}, false, SIGINT, 130},
        // Past the recipient's member information: the wait for the delivery itself.
        {"chat delivery, SIGTERM",
         {"--port", port, "chat", kPeerIp, "hello"},
         false,
         SIGTERM,
         143,
         true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const std::string out = dir.path() + "/out", err = dir.path() + "/err";
        std::vector<std::string> argv = {QUILLORA_CLI_PATH, "--home", dir.path(), "--timeout",
                                         "60000"};
        argv.insert(argv.end(), k.args.begin(), k.args.end());
        if (k.device)
            SimControl(sim.address(), "POST", "/_sim/requests/clear");
        BackgroundProgram client(argv, out, err);
        // Send the signal once the request has reached the other side.
        bool asked = false;
        if (k.device) {
            for (int i = 0; i < 6000 && !asked; ++i) {
                asked = SimControl(sim.address(), "GET", "/_sim/requests").find("REQUEST ") !=
                        std::string::npos;
                if (!asked)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        } else {
            if (k.infoFirst) {
                ASSERT_TRUE(peer.AnswerMemberInfo("<member id=\"9\" name=\"Ann\" />"));
            }
            asked = peer.WaitForRequest();
        }
        ASSERT_TRUE(asked);
        client.Signal(k.sig);
        EXPECT_EQ(client.Wait(), k.exitCode);
        EXPECT_TRUE(Contains(ReadText(err), "interrupted")) << ReadText(err);
        if (k.infoFirst) {  // ended in the wait for the delivery, not before it
            EXPECT_TRUE(Contains(ReadText(err), "delivered to whoever")) << ReadText(err);
        }
        struct stat st {};
        EXPECT_NE(::lstat(target.c_str(), &st), 0);
    }
}

TEST_F(DeviceCli, UsageErrorsExitWithOne) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"list"},
        {"list", "not-an-address"},
        {"cp", "127.0.0.1:a"},
        {"mv", "only-one"},
        {"cp", "a", "b", "--overwrite", "--skip"},
        {"list", "127.0.0.1", "--bogus"},
        {"device", "radio", "127.0.0.1:1", "maybe"},
        {"chat", "127.0.0.1", "   "},
    };
    for (const auto& args : cases) {
        const ProcessResult r = Cli(args);
        EXPECT_EQ(r.exitCode, 1) << (args.empty() ? "(none)" : args[0]) << ": " << r.err;
    }
}

// Every program prints a complete --help and refuses unknown arguments with its usage and
// exit code 1.
TEST(ProgramArguments, HelpAndUnknownArguments) {
    TempDir home;
    const std::string q = QUILLORA_MAIN_PATH, cli = QUILLORA_CLI_PATH;
    struct Case {
        std::vector<std::string> argv;
        int exitCode;
        const char* out;  // expected in stdout ("" for none)
        const char* err;  // expected in stderr ("" for none)
    };
    std::vector<Case> cases = {
        {{q, "--help"}, 0, "--loopback-ip", ""},
        {{q, "-h"}, 0, "--headless", ""},
        {{q, "--headless", "--help"}, 0, "--local-ip", ""},
        {{q, "--headless", "--home", home.path(), "-h"}, 0, "Exit codes", ""},
        {{q, "--version"}, 0, "quillora ", ""},
        {{q, "--bogus"}, 1, "", "usage: quillora"},
        {{q, "help"}, 1, "", "unknown argument \"help\""},
        {{q, "--home"}, 1, "", "usage: quillora"},
        {{q, "--headless", "--bogus"}, 1, "", "usage: quillora"},
        {{q, "--headless", "help"}, 1, "", "usage: quillora"},
        {{q, "--headless", "--port", "0"}, 1, "", "usage: quillora"},
        {{cli, "--help"}, 0, "SUBCOMMAND --help", ""},
        {{cli, "-h"}, 0, "exit codes", ""},
        {{cli, "help"}, 0, "Subcommands", ""},
        {{cli, "help", "ln"}, 0, "--unique", ""},
        {{cli, "help", "nothing"}, 1, "", "usage: quillora-cli"},
        {{cli, "--bogus"}, 1, "", "usage: quillora-cli"},
        {{cli}, 1, "", "usage: quillora-cli"},
        {{cli, "--port", "70000", "list", "local"}, 1, "", "usage: quillora-cli"},
        {{cli, "cp", "--bogus", "a", "b"}, 1, "", "usage: quillora-cli [GLOBAL OPTIONS] cp"},
        {{cli, "ln", "local", "a", "b", "--unique", "--replace"}, 1, "", "exclude each other"},
        {{cli, "device", "members"}, 1, "", "usage: quillora-cli [GLOBAL OPTIONS] device"},
    };
    // Every subcommand's own --help.
    for (const char* name :
         {"list", "boxes", "stat", "type", "exists", "fs", "df", "link-info", "member-info",
          "mode-time", "cp", "mv", "send", "mkdir", "rm", "ln", "search", "chat", "device"}) {
        cases.push_back({{cli, "--home", home.path(), name, "--help"}, 0,
                         "usage: quillora-cli [GLOBAL OPTIONS] ", ""});
        cases.back().out = nullptr;  // checked below with the subcommand's name
    }
    for (const Case& k : cases) {
        std::string line;
        for (const auto& a : k.argv)
            line += a + " ";
        SCOPED_TRACE(line);
        const ProcessResult r = RunProgram(k.argv, 60);
        EXPECT_EQ(r.exitCode, k.exitCode) << r.out << r.err;
        if (k.out == nullptr) {
            const std::string name = k.argv[k.argv.size() - 2];
            EXPECT_TRUE(Contains(r.out, "usage: quillora-cli [GLOBAL OPTIONS] " + name + " "))
                << r.out;
        } else if (*k.out != 0) {
            EXPECT_TRUE(Contains(r.out, k.out)) << r.out;
        }
        if (*k.err != 0) {
            EXPECT_TRUE(Contains(r.err, k.err)) << r.err;
        }
    }
}

}  // namespace
