// End to end: the command-line client as a user meets it. Options before or after the
// subcommand and as --opt=value, "--", the help forms, JSON with numbers, ISO 8601 times and
// a code in every failure object; the box subcommands with the member of the home folder
// running (its policy follows at once) and with none running; the members discovery finds;
// the chat history of a day. Members run as processes on their own loopback addresses in the
// fixed set-up.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <regex>

#include "tests/e2e/MemberProcess.h"

using namespace TrovTest;

namespace {

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// An ISO 8601 time with its UTC offset, as every JSON time of the client is written.
const std::regex kIsoTime(R"("\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d")");

ProcessResult Cli(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {QUILLORA_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, 60);
}

// Without any member: the parsing of the command line, the help forms and the failure
// objects of --json.
TEST(CliFront, OptionsHelpAndFailureObjects) {
    TempDir home;
    const std::string h = home.path();
    const std::string nobody = LoopbackNet() + "250";  // nothing listens there
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* out;  // expected in stdout ("" for no check)
        const char* err;  // expected in stderr
    } cases[] = {
        // Global options after the subcommand, and as --opt=value.
        {{"member-info", nobody, "--home", h, "--timeout=300", "--json"}, 2, "\"code\":2", ""},
        {{"--home=" + h, "member-info", "--port=10101", nobody, "--timeout", "300"},
         2,
         "",
         "could not be reached"},
        {{"--json", "--home", h, "list"},
         1,
         "\"code\":1",
         "usage: quillora-cli [GLOBAL OPTIONS] list"},
        {{"--home", h, "--port=70000", "list", "local"}, 1, "", "1 to 65535"},
        {{"--home", h, "--timeout=soon", "list", "local"}, 1, "", "positive number"},
        {{"--home", h, "--json=yes", "list", "local"}, 1, "", "takes no value"},
        {{"--home", h, "list", "local", "--nested=1"}, 1, "", "unknown option \"--nested=1\""},
        {{"--home", h, "list", "local", "--timeout"}, 1, "", "--timeout needs a value"},
        // "--" ends the options: what follows is an argument even when it looks like one.
        {{"--home", h, "exists", "local", "--weird"}, 1, "", "unknown option \"--weird\""},
        {{"--home", h, "--json", "--timeout=300", "exists", "--", nobody, "--weird"},
         2,
         "\"code\":2",
         ""},
        {{"--home", h, "--json", "chat-history", "2001-02-30"}, 1, "\"code\":1", "not a day"},
        // The help forms.
        {{"help", "box"}, 0, "usage: quillora-cli [GLOBAL OPTIONS] box ", ""},
        {{"box", "--help"}, 0, "order NAME...", ""},
        {{"--help", "members"}, 0, "usage: quillora-cli [GLOBAL OPTIONS] members ", ""},
        {{"chat-history", "-h"}, 0, "--member ID", ""},
        {{"help"}, 0, "chat-history", ""},
        {{"--help"}, 0, "before or after the subcommand", ""},
        {{"help", "box", "extra"}, 1, "", "help takes one subcommand name"},
    };
    for (const Case& k : cases) {
        std::string line;
        for (const auto& a : k.args)
            line += a + " ";
        SCOPED_TRACE(line);
        const ProcessResult r = Cli(k.args);
        EXPECT_EQ(r.exitCode, k.exitCode) << r.out << r.err;
        EXPECT_TRUE(Contains(r.out, k.out)) << r.out;
        EXPECT_TRUE(Contains(r.err, k.err)) << r.err;
        if (std::find(k.args.begin(), k.args.end(), "--json") != k.args.end() && k.exitCode != 0) {
            EXPECT_TRUE(Contains(r.out, "\"ok\":false")) << r.out;
            EXPECT_TRUE(Contains(r.out, "\"exit_code\":" + std::to_string(k.exitCode))) << r.out;
        }
    }

    // Every subcommand the list names has both help forms.
    const ProcessResult all = Cli({"--help"});
    const std::regex entry(R"(\n  ([a-z-]+) )");
    std::vector<std::string> names;
    for (auto it = std::sregex_iterator(all.out.begin(), all.out.end(), entry);
         it != std::sregex_iterator(); ++it) {
        const std::string name = (*it)[1];
        if (name[0] != '-')
            names.push_back(name);
    }
    for (const char* expected : {"list", "box", "members", "chat-history", "chat", "device"})
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        for (const auto& args :
             {std::vector<std::string>{"help", name}, std::vector<std::string>{name, "--help"}}) {
            const ProcessResult r = Cli(args);
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_TRUE(Contains(r.out, "usage: quillora-cli [GLOBAL OPTIONS] " + name + " "))
                << r.out;
        }
    }
}

class CliWithMembers : public ::testing::Test {
protected:
    void SetUp() override {
        net = LoopbackNet();
        // A's member file names B, A itself, and an address where nothing runs.
        const std::vector<std::string> all = {net + "41", net + "51", net + "249"};
        auto make = [&](int n, const char* id, const char* name) {
            MemberProcess::Config c;
            c.ip = net + std::to_string(n);
            c.loopbackIp = net + std::to_string(n + 1);
            c.userId = id;
            c.userName = name;
            c.memberList = all;
            return std::make_unique<MemberProcess>(c);
        };
        a = make(41, "1001", "Alice");
        b = make(51, "1002", "Bob");
        c = make(61, "1003", "Carol");  // started only by the test that needs it
        for (auto* m : {a.get(), b.get()})
            ASSERT_TRUE(m->Start()) << "member " << m->ip() << " did not start";
    }
    void TearDown() override {
        for (auto* m : {a.get(), b.get(), c.get()})
            m->Stop();
    }
    std::string net;
    std::unique_ptr<MemberProcess> a, b, c;
};

// The running member carries the box requests out: its store changes, and its access policy
// with it, so a remote peer's very next command sees the change.
TEST_F(CliWithMembers, BoxesThroughTheRunningMember) {
    ProcessResult r = a->Cli({"box", "list"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "open    My Box")) << r.out;

    r = a->Cli({"box", "create", "Team Files", "--open"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    WriteFile(a->share() + "/Team Files/plan.txt", "the plan");
    r = b->Cli({"list", a->ip(), "Team Files"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "plan.txt")) << r.out;

    // Closed: out of reach for B's next command.
    r = a->Cli({"box", "close", "Team Files"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = b->Cli({"list", a->ip(), "Team Files"});
    EXPECT_FALSE(Contains(r.out, "plan.txt")) << r.out;
    r = b->Cli({"stat", a->ip(), "Team Files/plan.txt"});
    EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
    r = a->Cli({"--json", "box", "list"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "{\"name\":\"Team Files\",\"open\":false}")) << r.out;

    r = a->Cli({"box", "open", "Team Files"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = b->Cli({"stat", a->ip(), "Team Files/plan.txt"});
    EXPECT_EQ(r.exitCode, 0) << r.err;

    // Rename, order, and the failures with their codes.
    r = a->Cli({"box", "rename", "Team Files", "Team Box"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Exists(a->share() + "/Team Box/plan.txt"));
    r = a->Cli({"box", "order", "Team Box", "My Box"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = a->Cli({"box", "list"});
    EXPECT_EQ(r.out, "open    Team Box\nopen    My Box\n");
    struct Failure {
        std::vector<std::string> args;
        int exitCode, code;
    } failures[] = {
        {{"box", "create", "my box"}, 5, 5},           // a box of that name in any case
        {{"box", "create", "Quillora System"}, 3, 3},  // reserved
        {{"box", "create", "a:b"}, 3, 3},              // a character no name may hold
        {{"box", "open", "Nope"}, 3, 3},
        {{"box", "delete", "Nope"}, 3, 3},
        {{"box", "order", "Nope"}, 9, 1},
    };
    for (const Failure& f : failures) {
        std::vector<std::string> args = f.args;
        args.push_back("--json");
        SCOPED_TRACE(f.args[1] + " " + f.args[2]);
        r = a->Cli(args);
        EXPECT_EQ(r.exitCode, f.exitCode) << r.out << r.err;
        EXPECT_TRUE(Contains(r.out, "\"code\":" + std::to_string(f.code) + ",")) << r.out;
    }

    r = a->Cli({"box", "delete", "Team Box"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(Exists(a->share() + "/Team Box"));
    r = b->Cli({"--json", "boxes", a->ip()});
    EXPECT_FALSE(Contains(r.out, "Team Box")) << r.out;
    // The member kept serving all along, and its store holds what it was told.
    EXPECT_TRUE(Contains(ReadText(a->share() + "/Quillora System/Box.xml"), "My Box"));
    EXPECT_FALSE(Contains(ReadText(a->share() + "/Quillora System/Box.xml"), "Team"));
}

// With no member on the home folder the client changes the stores itself; the member that
// starts afterwards serves what it left.
TEST_F(CliWithMembers, BoxesWithoutARunningMember) {
    ProcessResult r = c->Cli({"box", "create", "Solo Box", "--open"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = c->Cli({"box", "create", "Quiet"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    WriteFile(c->share() + "/Quiet/hidden.txt", "closed");
    r = c->Cli({"--json", "box", "list"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.out,
                         "[{\"name\":\"Solo Box\",\"open\":true},{\"name\":\"Quiet\","
                         "\"open\":false}]"))
        << r.out;
    EXPECT_FALSE(Exists(c->home() + "/quillora.sock"));  // the claim was given back

    ASSERT_TRUE(c->Start());
    r = b->Cli({"--json", "boxes", c->ip()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "\"name\":\"Solo Box\"")) << r.out;
    r = b->Cli({"stat", c->ip(), "Quiet/hidden.txt"});
    EXPECT_EQ(r.exitCode, 3) << r.out;
    // And now the same client goes through the member.
    r = c->Cli({"box", "open", "Quiet"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = b->Cli({"stat", c->ip(), "Quiet/hidden.txt"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

TEST_F(CliWithMembers, MembersAnsweringDiscovery) {
    ProcessResult r = a->Cli({"members"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::regex bob(b->ip() + R"( +online +1002 +Bob\n)");
    const std::regex alice(a->ip() + R"( +online +1001 +Alice\n)");
    const std::regex silent(net + R"(249 +no answer)");
    EXPECT_TRUE(std::regex_search(r.out, bob)) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, alice)) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, silent)) << r.out;

    r = a->Cli({"members", "--json", "--timeout=2000"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "{\"ip\":\"" + b->ip() +
                                    "\",\"answered\":true,\"id\":\"1002\",\"name\":\"Bob\","
                                    "\"online\":true,\"soft_type\":0,\"signal_scale\":5}"))
        << r.out;
    EXPECT_TRUE(Contains(r.out, "{\"ip\":\"" + net + "249\",\"answered\":false,\"online\":false}"))
        << r.out;
}

TEST_F(CliWithMembers, ChatHistoryOfADay) {
    ProcessResult r = a->Cli({"chat", b->ip(), "hello \"Bob\"\nsecond line"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = a->Cli({"--json", "chat", b->ip(), "again"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\"send_time\":" + std::string(R"("\d{4}-)"))))
        << r.out;

    // The sender's history and the receiver's, as text and as JSON.
    r = a->Cli({"chat-history"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(std::regex_search(
        r.out, std::regex(R"(\d\d:\d\d:\d\d  Alice -> Bob: hello "Bob"\\nsecond line\n)")))
        << r.out;
    r = b->Cli({"chat-history", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(std::regex_search(r.out, kIsoTime)) << r.out;
    EXPECT_TRUE(Contains(r.out,
                         "\"from_id\":\"1001\",\"from_name\":\"Alice\",\"to_ids\":[\"1002\"]"
                         ",\"to_names\":[\"Bob\"],\"text\":\"hello \\\"Bob\\\"\\nsecond line\""))
        << r.out;
    EXPECT_TRUE(Contains(r.out, "\"count\":2")) << r.out;
    r = b->Cli({"chat-history", "--member=1003"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "no messages")) << r.out;

    // Another day: none there; a damaged day file is reported and left as it was.
    r = b->Cli({"chat-history", "2001-02-03"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "no messages on 2001-02-03")) << r.out;
    const std::string damaged = b->home() + "/ChatMessages/20010203.xml";
    WriteText(damaged, "<cm from_id=\"1\" <<< not xml");
    r = b->Cli({"--json", "chat-history", "2001-02-03"});
    EXPECT_EQ(r.exitCode, 9) << r.err;
    EXPECT_TRUE(Contains(r.out, "\"code\":1,")) << r.out;
    EXPECT_TRUE(Contains(r.err, "damaged")) << r.err;
    EXPECT_EQ(ReadText(damaged), "<cm from_id=\"1\" <<< not xml");
}

// Options after the subcommand, "--" before a name that starts with dashes, and the JSON of a
// listing: numbers and ISO 8601 times.
TEST_F(CliWithMembers, ListingJsonAndOptionsAfterTheSubcommand) {
    WriteFile(a->share() + "/My Box/--notes.txt", "12345");
    ProcessResult r = b->Cli({"list", a->ip(), "My Box", "--json", "--timeout=4000"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "\"name\":\"--notes.txt\",\"type\":\"file\",\"size\":5,")) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex(R"("utime":)" + std::string(R"("\d{4}-)"))))
        << r.out;
    WriteFile(a->share() + "/--top.txt", "x");
    r = a->Cli({"exists", "local", "--", "--top.txt"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    r = a->Cli({"exists", "local", "--top.txt"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    r = a->Cli({"--json", "member-info", b->ip()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "\"soft_type\":0,")) << r.out;
    EXPECT_TRUE(Contains(r.out, "\"id\":\"1002\"")) << r.out;
    r = a->Cli({"--json", "mode-time", b->ip()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(std::regex_search(r.out, kIsoTime)) << r.out;
}

}  // namespace
