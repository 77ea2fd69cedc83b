// The client's device subcommands against the device and update-server simulators on
// loopback, and its usage errors.
#include <gtest/gtest.h>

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

TEST_F(DeviceCli, UsageErrorsExitWithOne) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"list"},
        {"list", "not-an-address"},
        {"get", "127.0.0.1", "a"},
        {"mv", "127.0.0.1", "a", "x/y"},
        {"list", "127.0.0.1", "--bogus"},
        {"device", "radio", "127.0.0.1:1", "maybe"},
        {"chat", "127.0.0.1", "   "},
    };
    for (const auto& args : cases) {
        const ProcessResult r = Cli(args);
        EXPECT_EQ(r.exitCode, 1) << (args.empty() ? "(none)" : args[0]) << ": " << r.err;
    }
}

}  // namespace
