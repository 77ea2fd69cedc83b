// The check for newer releases: the version rules (normalising, comparing, the device
// software's prefix), the combined result, and the session's one check after start-up
// against the update-server simulator on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/session/Session.h"
#include "app/version/AppVersionCheck.h"
#include "net/http/NetSettings.h"
#include "tests/net/SimFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPort.h"
#include "util/config/IniFile.h"
#include "util/config/Timing.h"

namespace {

using namespace TrovApp;
using TrovNet::CTrovNetApi;

// Fetchers answering from fixed values, recording what was asked.
struct FakeServer {
    // Each fetch result is returned as given, and the fake fills the VersionInfo only for
    // GETHAV_OK. On any failure the caller's record keeps what it held, which is why the record
    // names in the tests below stay empty then.
    CTrovNetApi::ERR_GETHAV appFetch = CTrovNetApi::GETHAV_OK;
    std::string appName = "1.11";
    CTrovNetApi::ERR_GETHAV deviceFetch = CTrovNetApi::GETHAV_OK;
    std::string deviceLatest = "12";
    // Returned by the device-name fetcher as its answer. With 0 the name is left untouched, and
    // the checks below treat this as no answer: the result is unusable and the update server is
    // not asked.
    int deviceAnswers = 1;
    // The device checks need the exact prefix ZEPHRON_b and read what follows as the installed
    // number. This default reads 12, ZEPHRON_b alone reads 0, and a lower-case prefix makes the
    // result unusable.
    std::string deviceVersion = "ZEPHRON_b12";
    std::vector<std::string> asked;  // bodies sent to the server, "name@gateway" for the device

    // Both lambdas capture this, so the fetchers must not outlive this object. They read the
    // fields when called, so fields set after Fetchers() still count.
    VersionFetchers Fetchers() {
        VersionFetchers f;
        f.latest = [this](const std::string& host, const std::string& path, const std::string& body,
                          TrovGlobal::VersionInfo& info) {
            EXPECT_EQ(host, "updates.test");
            EXPECT_EQ(path, "/vercheck.php");
            asked.push_back(body);
            // The application's request is recognised only by this exact body. Any other body,
            // such as partnum=RT77Driver for the device software, gets the device answer.
            const bool app = body == "partnum=RTP77";
            const auto result = app ? appFetch : deviceFetch;
            if (result == CTrovNetApi::GETHAV_OK)
                info = {"7", app ? appName : deviceLatest,
                        app ? "https://a.test/app" : "https://a.test/dev", "2024-01-01"};
            return result;
        };
        f.deviceName = [this](const std::string& gateway, TrovGlobal::TrovName& name) {
            // The request is recorded before the device answers, so a device that gives no name
            // still shows in asked, as the unanswered cases expect.
            asked.push_back("name@" + gateway);
            if (deviceAnswers)
                name = {"Device", deviceVersion};
            return deviceAnswers;
        };
        return f;
    }
};

// The rows imply an installed version of 1.1100, with majors compared first and then minors as
// numbers: 1.1101 is newer, while 0.9999 is not. The text after the first dot is padded with zeros
// to four characters, so 1.1 gives 1.1000 and 1.5beta stays as it is. In every row the shown name
// is the normalised one without its last two characters.
TEST(AppVersionRules, NormaliseAndCompare) {
    struct Case {
        const char* server;
        const char* normalised;
        const char* shown;
        VersionCheckResult result;
    };
    const Case cases[] = {
        {"1.12", "1.1200", "1.12", VERSION_NEWER},  // 1200 > 1100
        {"1.11", "1.1100", "1.11", VERSION_CURRENT},
        {"1.1", "1.1000", "1.10", VERSION_CURRENT},  // 1000 < 1100
        {"2", "2.0000", "2.00", VERSION_NEWER},
        {"0.9999", "0.9999", "0.99", VERSION_CURRENT},  // minor larger, major smaller
        {"1.123456", "1.123456", "1.1234", VERSION_NEWER},
        {"1.1101", "1.1101", "1.11", VERSION_NEWER},
        {"1.2.3", "1.2.30", "1.2.", VERSION_UNUSABLE},     // three parts
        {"1.x", "1.x000", "1.x0", VERSION_CURRENT},        // no digits: 0
        {"1.5beta", "1.5beta", "1.5be", VERSION_CURRENT},  // leading digits: 5 < 1100
        {"", ".00000", ".000", VERSION_CURRENT},           // empty major and minor read 0
    };
    for (const Case& c : cases) {
        const std::string normalised = NormaliseVersionName(c.server);
        EXPECT_EQ(normalised, c.normalised) << c.server;
        EXPECT_EQ(ShownVersionName(normalised), c.shown) << c.server;
        EXPECT_EQ(CompareAppVersion(normalised), c.result) << c.server;
    }
    // The second argument takes the place of the installed version. A three-part installed text
    // makes the result unusable, even though 1.1200 alone would be newer.
    EXPECT_EQ(CompareAppVersion("1.1200", "1.2.0"), VERSION_UNUSABLE);      // installed text bad
    // The major is the largest 64-bit unsigned value and must still read as larger than the
    // installed major 1.
    EXPECT_EQ(CompareAppVersion("18446744073709551615.0"), VERSION_NEWER);  // 64-bit major
}

TEST(AppVersionRules, ApplicationCheckMapsTheServerResults) {
    struct Case {
        CTrovNetApi::ERR_GETHAV fetch;
        const char* name;
        VersionCheckResult result;
        const char* recordName;
    };
    // After any successful fetch the record keeps the normalised name, even for an unusable one:
    // 3.1.4 becomes 3.1.40. A network failure keeps its own result, a bad reply counts as
    // unusable, and both leave the name empty.
    const Case cases[] = {
        {CTrovNetApi::GETHAV_OK, "1.12", VERSION_NEWER, "1.1200"},
        {CTrovNetApi::GETHAV_OK, "1.11", VERSION_CURRENT, "1.1100"},
        {CTrovNetApi::GETHAV_OK, "3.1.4", VERSION_UNUSABLE, "3.1.40"},
        {CTrovNetApi::GETHAV_NETWORK_ERROR, "9", VERSION_NETWORK_ERROR, ""},
        {CTrovNetApi::GETHAV_BAD_REPLY, "9", VERSION_UNUSABLE, ""},
    };
    for (const Case& c : cases) {
        FakeServer server;
        server.appFetch = c.fetch;
        server.appName = c.name;
        TrovGlobal::VersionInfo record;
        EXPECT_EQ(CheckAppVersion("updates.test", record, server.Fetchers()), c.result) << c.name;
        EXPECT_EQ(record.strVersionName, c.recordName) << c.name;  // normalised in place
    }
}

TEST(AppVersionRules, DeviceSoftwareCheck) {
    struct Case {
        const char* deviceVersion;
        int deviceAnswers;
        const char* latest;
        CTrovNetApi::ERR_GETHAV fetch;
        VersionCheckResult result;
        bool serverAsked;
    };
    // The device's name is always asked first, and the update server only when that name has the
    // prefix. No normalising is done: latest 1.05 is not newer than 12, while 13 is.
    const Case cases[] = {
        {"ZEPHRON_b12", 1, "13", CTrovNetApi::GETHAV_OK, VERSION_NEWER, true},
        {"ZEPHRON_b12", 1, "12", CTrovNetApi::GETHAV_OK, VERSION_CURRENT, true},
        {"ZEPHRON_b12", 1, "9", CTrovNetApi::GETHAV_OK, VERSION_CURRENT, true},
        {"ZEPHRON_b12", 1, "1.05", CTrovNetApi::GETHAV_OK, VERSION_CURRENT,
         true},                                                              // no normalising
        {"ZEPHRON_b", 1, "1", CTrovNetApi::GETHAV_OK, VERSION_NEWER, true},  // installed 0
        {"zephron_b12", 1, "13", CTrovNetApi::GETHAV_OK, VERSION_UNUSABLE, false},
        {"V12", 1, "13", CTrovNetApi::GETHAV_OK, VERSION_UNUSABLE, false},
        {"ZEPHRON_b12", 0, "13", CTrovNetApi::GETHAV_OK, VERSION_UNUSABLE, false},
        {"ZEPHRON_b12", 1, "13", CTrovNetApi::GETHAV_NETWORK_ERROR, VERSION_NETWORK_ERROR, true},
        {"ZEPHRON_b12", 1, "13", CTrovNetApi::GETHAV_BAD_REPLY, VERSION_UNUSABLE, true},
    };
    for (const Case& c : cases) {
        FakeServer server;
        server.deviceVersion = c.deviceVersion;
        server.deviceAnswers = c.deviceAnswers;
        server.deviceLatest = c.latest;
        server.deviceFetch = c.fetch;
        TrovGlobal::VersionInfo record;
        EXPECT_EQ(CheckDeviceVersion("updates.test", "192.0.2.1", record, server.Fetchers()),
                  c.result)
            << c.deviceVersion << " vs " << c.latest;
        std::vector<std::string> asked = {"name@192.0.2.1"};
        if (c.serverAsked)
            asked.push_back("partnum=RT77Driver");
        EXPECT_EQ(server.asked, asked) << c.deviceVersion;
    }
    // No device address: the device does not answer. No update server: nothing is asked.
    FakeServer server;
    TrovGlobal::VersionInfo record;
    EXPECT_EQ(CheckDeviceVersion("updates.test", "", record, server.Fetchers()), VERSION_UNUSABLE);
    EXPECT_EQ(CheckDeviceVersion("", "192.0.2.1", record, server.Fetchers()),
              VERSION_NETWORK_ERROR);
    EXPECT_TRUE(server.asked.empty());
}

TEST(AppVersionRules, CombinedResult) {
    const VersionCheckResult N = VERSION_NEWER, C = VERSION_CURRENT, E = VERSION_NETWORK_ERROR,
                             U = VERSION_UNUSABLE;
    // [application][device]
    const VersionCheckResult expected[4][4] = {
        {N, N, N, N},
        {N, C, C, C},
        {N, C, E, U},
        {N, C, U, U},
    };
    // Row and column a stand for the result with value a. The table is symmetric: newer wins, then
    // current. A network error survives only when both sides failed on the network, and any other
    // mix is unusable.
    for (int a = 0; a < 4; ++a)
        for (int d = 0; d < 4; ++d)
            EXPECT_EQ(CombineVersionResults(static_cast<VersionCheckResult>(a),
                                            static_cast<VersionCheckResult>(d)),
                      expected[a][d])
                << a << "," << d;
}

TEST(AppVersionRules, CombinedCheckFillsThePair) {
    struct Case {
        uint32_t softwareType;
        const char* appName;
        CTrovNetApi::ERR_GETHAV appFetch;
        const char* deviceLatest;
        VersionCheckResult combined;
        const char* pairApp;  // version name in the pair ("" = left empty)
        const char* pairDevice;
        size_t asked;
    };
    // In USB mode three requests go out: the application, the device name and the device software.
    // The pair takes a name only for a newer or current result, so 1.2.3 leaves the application
    // empty and the combination falls to the device's current. A failed application fetch beside a
    // newer device still gives newer.
    const Case cases[] = {
        {0, "1.11", CTrovNetApi::GETHAV_OK, "13", VERSION_NEWER, "1.1100", "13", 3},
        {0, "1.12", CTrovNetApi::GETHAV_OK, "12", VERSION_NEWER, "1.1200", "12", 3},
        {0, "1.11", CTrovNetApi::GETHAV_OK, "12", VERSION_CURRENT, "1.1100", "12", 3},
        {0, "1.2.3", CTrovNetApi::GETHAV_OK, "12", VERSION_CURRENT, "", "12", 3},
        {0, "1.11", CTrovNetApi::GETHAV_NETWORK_ERROR, "13", VERSION_NEWER, "", "13", 3},
        // Wi-Fi mode: the device software is never asked; its result is a network failure.
        {1, "1.12", CTrovNetApi::GETHAV_OK, "13", VERSION_NEWER, "1.1200", "", 1},
        {1, "1.11", CTrovNetApi::GETHAV_NETWORK_ERROR, "13", VERSION_NETWORK_ERROR, "", "", 1},
        {1, "1.11", CTrovNetApi::GETHAV_BAD_REPLY, "13", VERSION_UNUSABLE, "", "", 1},
    };
    for (const Case& c : cases) {
        FakeServer server;
        server.appName = c.appName;
        server.appFetch = c.appFetch;
        server.deviceLatest = c.deviceLatest;
        VersionPair pair;
        VersionCheckResult app, device;
        EXPECT_EQ(CheckVersions("updates.test", c.softwareType, "192.0.2.1", pair,
                                server.Fetchers(), &app, &device),
                  c.combined)
            << c.appName << " mode " << c.softwareType;
        EXPECT_EQ(pair.app.strVersionName, c.pairApp) << c.appName;
        EXPECT_EQ(pair.device.strVersionName, c.pairDevice) << c.appName;
        EXPECT_EQ(server.asked.size(), c.asked) << c.appName;
        // In Wi-Fi mode only the application request goes out and the device side is a network
        // failure. The combination therefore equals the application's result, as the N-E, E-E and
        // U-E cells of the combined table give.
        if (c.softwareType == 1) {
            EXPECT_EQ(device, VERSION_NETWORK_ERROR);
        }
    }
}

// ---- the session's check after start-up ---------------------------------------------------

class VersionEvents : public ISessionObserver {
public:
    // The lock lets the test thread read the reports while the member adds them, and every report
    // wakes the waiters.
    void OnNewVersion(const VersionPair& versions) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_reports.push_back(versions);
        m_changed.notify_all();
    }
    // Waits until n reports came or ms passed; the reports so far.
    std::vector<VersionPair> Wait(size_t n, int ms) {
        std::unique_lock<std::mutex> lock(m_lock);
        // The result of wait_for is ignored and the caller gets whatever arrived. Fewer than n
        // means time ran out, and ms 0 takes a snapshot without waiting.
        m_changed.wait_for(lock, std::chrono::milliseconds(ms),
                           [&] { return m_reports.size() >= n; });
        return m_reports;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<VersionPair> m_reports;
};

class SessionVersionCheck : public ::testing::Test {
protected:
    void StartSim(const std::string& appRelease) {
        std::string error;
        // Port 0 lets the system choose a free port, read back later through Address(). The
        // application's release text is the test's choice; the device software's is fixed.
        ASSERT_TRUE(m_sim.Start(
            {TrovTest::ToolPath("quillora-updatesim"), "--listen", "127.0.0.1:0", "--control",
             "--release", "RTP77=" + appRelease, "--release", "RT77Driver=5|13|https://u.test/d|"},
            error))
            << error;
    }
    // A member in the fixed set-up on loopback, its update server as given.
    void StartMember(const std::string& updateHost, int64_t httpLimitMs = 5000) {
        // The member reads its set-up from Misc.ini in its home, so every key is written before
        // the session is built. The update host is the key the tests vary, and an empty host means
        // no server.
        const std::string ini = m_home / "Misc.ini";
        const auto set = [&](const std::string& k, const std::string& v) {
            TrovUtil::CIniFile::WriteProfileString("MISC", k, v, ini);
        };
        TrovTest::MakeDirs(m_home / "drive");
        set("NOUSETROV", "1");
        set("SOFTWARE_TYPE", "0");
        set("TROV_DRIVE", m_home / "drive");
        set("LOCAL_IP", "127.66.3.1");
        set("LOOPBACK_SERVER_IP", "127.66.3.2");
        set("PEER_PORT", std::to_string(TrovTest::TestPortBase()));
        set("LOGLEVEL", "-1");
        set(TrovNet::kKeyUpdateServerHost, updateHost);
        TrovTest::WriteFile(m_home / "Member.xml", "<?xml version=\"1.0\"?>\n");
        SessionOptions o;
        o.home = m_home.path();
        // The limit for an exchange with the update server. The silent-server test raises it to
        // ten minutes to show that Shutdown does not wait for it.
        o.timing.versionHttpLimitMs = httpLimitMs;
        m_session = std::make_unique<CSession>(o);
        m_session->AddObserver(&m_events);
        UserMessage failure;
        ASSERT_TRUE(m_session->Start(failure)) << failure.text;
    }
    // Waits until the simulator has received n requests (at most 10 s).
    size_t WaitForRequests(size_t n) {
        size_t got = 0;
        // Polls the simulator's request log every 50 ms for at most 200 rounds, about 10 s. The
        // count is assigned inside the condition, so the last reading is returned; it may be below
        // n on a timeout, or above it.
        for (int i = 0; i < 200 && (got = TrovTest::SimRequests(m_sim.Address()).size()) < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return got;
    }
    // Tests that already called Shutdown get a second call here, so Shutdown has to tolerate being
    // repeated.
    void TearDown() override {
        if (m_session)
            m_session->Shutdown();
    }

    // Members are destroyed in reverse order of declaration. The session therefore goes before the
    // observer registered with it, and before the simulator and home it uses.
    TrovTest::TempDir m_home;
    TrovTest::SimProcess m_sim;
    VersionEvents m_events;
    std::unique_ptr<CSession> m_session;
};

TEST_F(SessionVersionCheck, NewerApplicationIsReportedOnce) {
    StartSim("28|1.12|https://u.test/app|2024-06-01");
    StartMember(m_sim.Address());
    // The application's 1.12 against the installed 1.11 is newer, and the name comes back
    // normalised to 1.1200.
    const auto reports = m_events.Wait(1, 10000);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].app.strVersionName, "1.1200");
    EXPECT_EQ(reports[0].app.strUrl, "https://u.test/app");
    // No device in the fixed set-up: the device software stays empty.
    EXPECT_EQ(reports[0].device.strVersionName, "");
    // One exchange, the application's, and no second report.
    const auto requests = TrovTest::SimRequests(m_sim.Address());
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].find("partnum=RTP77"), std::string::npos);
    EXPECT_EQ(m_events.Wait(2, 300).size(), 1u);
}

TEST_F(SessionVersionCheck, CurrentVersionIsNotReported) {
    StartSim("27|1.11|https://u.test/app|2024-06-01");
    StartMember(m_sim.Address());
    // Waiting for the request first means the check has started, so no report means 1.11 was
    // judged current. The snapshot after Shutdown rules out a late report.
    ASSERT_EQ(WaitForRequests(1), 1u);
    EXPECT_TRUE(m_events.Wait(1, 1000).empty());
    m_session->Shutdown();
    EXPECT_TRUE(m_events.Wait(1, 0).empty());
}

TEST_F(SessionVersionCheck, NoUpdateServerSendsNothing) {
    StartSim("28|1.12|https://u.test/app|2024-06-01");
    // The simulator still runs, so its empty request log shows that no exchange was attempted
    // without a host.
    StartMember("");
    EXPECT_TRUE(m_events.Wait(1, 1000).empty());
    m_session->Shutdown();
    EXPECT_TRUE(TrovTest::SimRequests(m_sim.Address()).empty());
    EXPECT_TRUE(m_events.Wait(1, 0).empty());
}

// A server that never answers holds up neither start-up nor shutdown: the exchange under way
// is cancelled, far within its own (long) limit.
TEST_F(SessionVersionCheck, ShutdownDoesNotWaitForASilentServer) {
    StartSim("28|1.12|https://u.test/app|2024-06-01");
    // The fault keeps the simulator from answering, so after WaitForRequests the exchange is still
    // open when Shutdown begins.
    ASSERT_TRUE(TrovTest::SimFault(m_sim.Address(), "action=silent"));
    StartMember(m_sim.Address(), 600000);
    ASSERT_EQ(WaitForRequests(1), 1u);
    const auto before = std::chrono::steady_clock::now();
    m_session->Shutdown();
    // Sixty seconds is far below the ten-minute limit set above, so passing means the open
    // exchange was cancelled rather than waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(60));
    EXPECT_TRUE(m_events.Wait(1, 0).empty());
}

}  // namespace
