// The version check against the update-server simulator: the request it sends, the reply
// rules, and network failure told apart from a reply that cannot be used.
#include <gtest/gtest.h>

#include <optional>

#include "net/device/TrovNetApi.h"
#include "net/http/NetSettings.h"
#include "tests/net/SimFixture.h"
#include "tests/support/TempDir.h"
#include "util/config/HomeFolder.h"
#include "util/config/IniFile.h"
#include "util/config/Timing.h"

namespace {

using TrovNet::CTrovNetApi;

class VersionCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        TrovUtil::SetHomeFolder(m_home.path());
        // Answers come at once; a generous limit keeps a loaded machine from failing them.
        TrovUtil::Timing t;
        t.versionHttpLimitMs = 5000;
        m_timing.emplace(t);
        std::string error;
        ASSERT_TRUE(m_sim.Start(
            {TrovTest::ToolPath("quillora-updatesim"), "--listen", "127.0.0.1:0", "--control",
             "--release", "RTP77=27|2.7.0|http://updates.example/app|2024-05-01 10:00", "--release",
             "RT77Driver=5|1.05||"},
            error))
            << error;
        m_host = m_sim.Address();
    }
    void TearDown() override { TrovUtil::SetHomeFolder(""); }

    CTrovNetApi::ERR_GETHAV Check(const char* body, TrovGlobal::VersionInfo& info) {
        return CTrovNetApi::GetTrovAppLatestVersion(m_host, "/vercheck.php", body, info);
    }
    void ReplyWith(const std::string& text) {
        ASSERT_TRUE(TrovTest::SimFault(m_host, "action=body&bodyhex=" + TrovTest::Hex(text)));
    }

    TrovTest::TempDir m_home;
    std::optional<TrovUtil::ScopedTiming> m_timing;
    TrovTest::SimProcess m_sim;
    std::string m_host;
};

TEST_F(VersionCheckTest, ReadsTheLatestRelease) {
    TrovGlobal::VersionInfo info;
    ASSERT_EQ(Check("partnum=RTP77", info), CTrovNetApi::GETHAV_OK);
    EXPECT_EQ(info.strVersionCode, "27");
    EXPECT_EQ(info.strVersionName, "2.7.0");
    EXPECT_EQ(info.strUrl, "http://updates.example/app");
    EXPECT_EQ(info.strUpdateTime, "2024-05-01 10:00");
    const auto requests = TrovTest::SimRequests(m_host);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0],
              "POST /vercheck.php HTTP/1.1\r\nHost: " + m_host +
                  "\r\nConnection: Close\r\nPragma: no-cache\r\n"
                  "Authorization: Basic Z3Vlc3Q6bHEzdmJuN3g=\r\nContent-Length: 13\r\n"
                  "Content-Type: application/x-www-form-urlencoded\r\n\r\npartnum=RTP77");

    ASSERT_EQ(Check("partnum=RT77Driver", info), CTrovNetApi::GETHAV_OK);
    EXPECT_EQ(info.strVersionName, "1.05");
    EXPECT_EQ(info.strUrl, "");
}

TEST_F(VersionCheckTest, ReplyRules) {
    struct Case {
        const char* reply;
        CTrovNetApi::ERR_GETHAV result;
    };
    const Case cases[] = {
        {"<response><result>100</result></response>", CTrovNetApi::GETHAV_OK},
        {"<?xml version=\"1.0\"?><response><updatetime>t</updatetime><url>u</url>"
         "<result>100</result></response>",
         CTrovNetApi::GETHAV_OK},
        {"<response><result> 100</result><versionname>9</versionname></response>",
         CTrovNetApi::GETHAV_BAD_REPLY},
        {"<response><result>0100</result></response>", CTrovNetApi::GETHAV_BAD_REPLY},
        {"<response><versionname>9</versionname></response>", CTrovNetApi::GETHAV_BAD_REPLY},
        {"<reply><response><result>100</result></response></reply>", CTrovNetApi::GETHAV_BAD_REPLY},
        {"<html><body>Service moved</body>", CTrovNetApi::GETHAV_BAD_REPLY},
        {"<response><result>100</result>", CTrovNetApi::GETHAV_BAD_REPLY},
    };
    for (const Case& c : cases) {
        ReplyWith(c.reply);
        TrovGlobal::VersionInfo info{"code", "name", "url", "time"};
        EXPECT_EQ(Check("partnum=RTP77", info), c.result) << c.reply;
        if (c.result == CTrovNetApi::GETHAV_OK) {
            EXPECT_EQ(info.strVersionCode, "") << c.reply;  // absent elements read empty
            EXPECT_EQ(info.strVersionName, "") << c.reply;
        } else {
            EXPECT_EQ(info.strVersionName, "name") << c.reply;  // untouched
        }
    }
    // An unknown part is answered, but not with "100".
    TrovGlobal::VersionInfo info;
    EXPECT_EQ(Check("partnum=OTHER", info), CTrovNetApi::GETHAV_BAD_REPLY);
}

TEST_F(VersionCheckTest, NetworkFailures) {
    TrovUtil::Timings().versionHttpLimitMs = 300;  // the silent server is waited out
    for (const char* fault :
         {"action=status&value=404", "action=silent", "action=close", "action=truncate"}) {
        ASSERT_TRUE(TrovTest::SimFault(m_host, fault));
        TrovGlobal::VersionInfo info{"code", "name", "url", "time"};
        EXPECT_EQ(Check("partnum=RTP77", info), CTrovNetApi::GETHAV_NETWORK_ERROR) << fault;
        EXPECT_EQ(info.strVersionName, "name") << fault;
    }
}

TEST_F(VersionCheckTest, HostComesFromTheSettingsAndEmptySendsNothing) {
    EXPECT_EQ(TrovNet::UpdateServerHost(), "");
    TrovGlobal::VersionInfo info;
    EXPECT_EQ(CTrovNetApi::GetTrovAppLatestVersion(TrovNet::UpdateServerHost(), "/vercheck.php",
                                                   "partnum=RTP77", info),
              CTrovNetApi::GETHAV_NETWORK_ERROR);
    EXPECT_TRUE(TrovTest::SimRequests(m_host).empty());

    TrovUtil::CIniFile::WriteProfileString("MISC", TrovNet::kKeyUpdateServerHost, m_host,
                                           TrovUtil::MiscIniPath());
    EXPECT_EQ(CTrovNetApi::GetTrovAppLatestVersion(TrovNet::UpdateServerHost(), "/vercheck.php",
                                                   "partnum=RTP77", info),
              CTrovNetApi::GETHAV_OK);
    EXPECT_EQ(info.strVersionName, "2.7.0");
}

}  // namespace
