// CHttpRequest against real servers on loopback: the exact request bytes, the credential
// setting, and every result code of an exchange.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "net/device/DeviceSettle.h"
#include "net/http/CancelToken.h"
#include "net/http/HttpRequest.h"
#include "net/http/NetSettings.h"
#include "tests/net/SimFixture.h"
#include "tests/support/TempDir.h"
#include "util/config/HomeFolder.h"
#include "util/config/IniFile.h"
#include "util/config/Timing.h"

using TrovNet::CHttpRequest;

namespace {

constexpr int64_t kShortLimitMs = 300;

// A listening socket on 127.0.0.1 that never accepts: connects succeed, nothing answers.
class SilentListener {
public:
    SilentListener() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        ::listen(m_fd, 4);
        socklen_t len = sizeof sa;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &len);
        m_port = ntohs(sa.sin_port);
    }
    ~SilentListener() { ::close(m_fd); }
    std::string Host() const { return "127.0.0.1:" + std::to_string(m_port); }

private:
    int m_fd = -1;
    int m_port = 0;
};

// A loopback port on which nothing listens.
std::string ClosedPortHost() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    ::close(fd);
    return "127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
}

class HttpRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        TrovUtil::SetHomeFolder(m_home.path());
        std::string error;
        ASSERT_TRUE(m_sim.Start(
            {TrovTest::ToolPath("quillora-devicesim"), "--listen", "127.0.0.1:0", "--control"},
            error))
            << error;
        m_host = m_sim.Address();
    }
    void TearDown() override { TrovUtil::SetHomeFolder(""); }

    size_t RequestCount() { return TrovTest::SimRequests(m_host).size(); }

    TrovTest::TempDir m_home;
    TrovTest::SimProcess m_sim;
    std::string m_host;
};

TEST(Base64Test, Rfc4648Vectors) {
    using namespace std::string_view_literals;
    const std::pair<std::string_view, const char*> cases[] = {
        {""sv, ""},
        {"f"sv, "Zg=="},
        {"fo"sv, "Zm8="},
        {"foo"sv, "Zm9v"},
        {"foob"sv, "Zm9vYg=="},
        {"fooba"sv, "Zm9vYmE="},
        {"foobar"sv, "Zm9vYmFy"},
        {"\xff\xfe\x00"sv, "//4A"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(CHttpRequest::Base64Encode(in), out) << in;
}

TEST_F(HttpRequestTest, SendsTheExactRequestBlock) {
    CHttpRequest request;
    std::string reply;
    ASSERT_EQ(request.PostForm(m_host, "/goform/ZEPHRON_CGI_APMODE_SET", "mode=1", 30, reply), 0);
    EXPECT_EQ(request.m_dwStatusCode, 200u);
    EXPECT_TRUE(request.m_strError.empty());
    EXPECT_NE(reply.find("<status>0</status>"), std::string::npos);

    const auto requests = TrovTest::SimRequests(m_host);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0],
              "POST /goform/ZEPHRON_CGI_APMODE_SET HTTP/1.1\r\n"
              "Host: " +
                  m_host +
                  "\r\n"
                  "Connection: Close\r\n"
                  "Pragma: no-cache\r\n"
                  "Authorization: Basic Z3Vlc3Q6bHEzdmJuN3g=\r\n"
                  "Content-Length: 6\r\n"
                  "Content-Type: application/x-www-form-urlencoded\r\n"
                  "\r\n"
                  "mode=1");
}

TEST_F(HttpRequestTest, EmptyBodyAndMultiByteTextCountBytes) {
    CHttpRequest request;
    std::string reply;
    ASSERT_EQ(request.PostForm(m_host, "/goform/ZEPHRON_CGI_APMODE_GET", "", 30, reply), 0);
    ASSERT_EQ(request.PostForm(m_host, "/goform/ZEPHRON_CGI_SSID_LINKUP",
                               "ssid=\xc3\xa9t\xc3\xa9&password=p&auth=0&enc=0", 30, reply),
              0);
    const auto requests = TrovTest::SimRequests(m_host);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].find("\r\nContent-Length: 0\r\n"), std::string::npos);
    EXPECT_TRUE(requests[0].ends_with("\r\n\r\n"));
    EXPECT_NE(requests[1].find("\r\nContent-Length: 34\r\n"), std::string::npos);
    EXPECT_TRUE(requests[1].ends_with("\r\n\r\nssid=\xc3\xa9t\xc3\xa9&password=p&auth=0&enc=0"));
}

TEST_F(HttpRequestTest, CredentialComesFromTheSettings) {
    const std::string ini = TrovUtil::MiscIniPath();
    TrovUtil::CIniFile::WriteProfileString("MISC", TrovNet::kKeyDeviceUser, "admin", ini);
    TrovUtil::CIniFile::WriteProfileString("MISC", TrovNet::kKeyDevicePassword, "s3cret", ini);
    CHttpRequest request;
    std::string reply = "untouched";
    // The simulator still expects the shipped account, so the device refuses.
    EXPECT_EQ(request.PostForm(m_host, "/goform/ZEPHRON_CGI_APMODE_GET", "", 30, reply),
              CHttpRequest::HTTP_BAD_STATUS);
    EXPECT_EQ(request.m_dwStatusCode, 401u);
    EXPECT_EQ(reply, "untouched");
    EXPECT_TRUE(request.m_strError.empty());
    const auto requests = TrovTest::SimRequests(m_host);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].find("\r\nAuthorization: Basic YWRtaW46czNjcmV0\r\n"), std::string::npos);
}

TEST_F(HttpRequestTest, ReadsBodiesAroundTheReadBlockSize) {
    for (size_t size : {size_t{2047}, size_t{2048}, size_t{2049}, size_t{5000}}) {
        std::string body(size, 'x');
        for (size_t i = 0; i < size; i += 97)
            body[i] = char('a' + i % 26);
        ASSERT_TRUE(TrovTest::SimFault(m_host, "action=body&bodyhex=" + TrovTest::Hex(body)));
        CHttpRequest request;
        std::string reply;
        EXPECT_EQ(request.PostForm(m_host, "/goform/ZEPHRON_CGI_APMODE_GET", "", 30, reply), 0);
        EXPECT_EQ(reply, body) << size;
    }
}

TEST_F(HttpRequestTest, NonUtf8ReplyIsSuccessWithoutText) {
    ASSERT_TRUE(TrovTest::SimFault(
        m_host, "action=body&bodyhex=" + TrovTest::Hex("<response>\xff\xfe</response>")));
    CHttpRequest request;
    std::string reply;
    EXPECT_EQ(request.PostForm(m_host, "/goform/ZEPHRON_CGI_APMODE_GET", "", 30, reply), 0);
    EXPECT_EQ(request.m_dwStatusCode, 200u);
    EXPECT_TRUE(reply.empty());
}

// Where the exchange stops decides the code: refused status, nothing back, body cut off.
TEST_F(HttpRequestTest, ServerFaultsGiveTheirCodes) {
    struct Case {
        const char* fault;
        int result;
        uint32_t status;
        bool error;
    };
    const Case cases[] = {
        {"action=status&value=401", CHttpRequest::HTTP_BAD_STATUS, 401, false},
        {"action=status&value=500", CHttpRequest::HTTP_BAD_STATUS, 500, false},
        {"action=close", CHttpRequest::HTTP_NO_STATUS, 0, true},
        {"action=garbage", CHttpRequest::HTTP_NO_STATUS, 0, true},
        {"action=silent", CHttpRequest::HTTP_NO_STATUS, 0, true},
        {"action=truncate", CHttpRequest::HTTP_READ_ERROR, 200, true},
        {"action=stall", CHttpRequest::HTTP_READ_ERROR, 200, true},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(TrovTest::SimFault(m_host, c.fault));
        CHttpRequest request;
        std::string reply = "untouched";
        EXPECT_EQ(
            request.PostFormMs(m_host, "/goform/ZEPHRON_CGI_APMODE_GET", "", kShortLimitMs, reply),
            c.result)
            << c.fault;
        EXPECT_EQ(request.m_dwStatusCode, c.status) << c.fault;
        EXPECT_EQ(!request.m_strError.empty(), c.error) << c.fault << ": " << request.m_strError;
        EXPECT_EQ(reply, "untouched") << c.fault;
    }
}

TEST(HttpRequestTransportTest, UnreachableAndSilentServers) {
    CHttpRequest request;
    std::string reply;
    EXPECT_EQ(request.PostFormMs(ClosedPortHost(), "/x", "a=1", kShortLimitMs, reply),
              CHttpRequest::HTTP_SEND_ERROR);
    EXPECT_FALSE(request.m_strError.empty());
    EXPECT_EQ(request.m_dwStatusCode, 0u);

    SilentListener silent;
    EXPECT_EQ(request.PostFormMs(silent.Host(), "/x", "a=1", kShortLimitMs, reply),
              CHttpRequest::HTTP_NO_STATUS);
    EXPECT_FALSE(request.m_strError.empty());
    EXPECT_TRUE(reply.empty());
}

TEST_F(HttpRequestTest, RefusesWhatCannotBeSentAsIs) {
    struct Case {
        std::string host, path, body;
    };
    const Case cases[] = {
        {m_host, "/goform/ZEPHRON_CGI_APMODE_SET", "mode=\xff"},  // body not UTF-8
        {"127.0.0.1@evil", "/x", ""},                             // not a plain host
        {m_host, "/x\r\nX-Injected: 1", ""},                      // header injection
        {m_host, "relative", ""},
        {"", "/x", ""},
    };
    for (const Case& c : cases) {
        CHttpRequest request;
        std::string reply;
        EXPECT_EQ(request.PostForm(c.host, c.path, c.body, 30, reply),
                  CHttpRequest::HTTP_SEND_ERROR)
            << c.host << c.path;
    }
    EXPECT_EQ(RequestCount(), 0u);
}

TEST(HttpRequestTransportTest, CancelFlagEndsAWaitingExchange) {
    SilentListener silent;
    std::atomic<int> cancel{0};
    CHttpRequest request;
    request.SetCancelFlag(&cancel);
    std::thread canceller([&cancel] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        cancel = 1;
    });
    std::string reply;
    // The limit is far beyond the test's time: only the flag can end the exchange.
    EXPECT_EQ(request.PostFormMs(silent.Host(), "/x", "", 600000, reply),
              CHttpRequest::HTTP_NO_STATUS);
    canceller.join();
    EXPECT_EQ(request.m_strError, "request cancelled");
}

// The thread's cancel token ends both an exchange under way and the device's settle wait,
// with no flag polling: the token wakes the socket wait.
TEST(HttpRequestTransportTest, CancelTokenEndsTheExchangeAndTheSettleWait) {
    SilentListener silent;
    TrovNet::CCancelToken token;
    TrovNet::CCancelScope scope(token);
    std::thread canceller([&token] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        token.Cancel();
    });
    CHttpRequest request;
    std::string reply;
    // The limit is far beyond the test's time: only the token can end the exchange.
    EXPECT_EQ(request.PostFormMs(silent.Host(), "/x", "", 600000, reply),
              CHttpRequest::HTTP_NO_STATUS);
    canceller.join();
    EXPECT_EQ(request.m_strError, "request cancelled");

    // Already cancelled: a settle wait of ten minutes returns at once.
    TrovUtil::Timing slow = TrovUtil::Timings();
    slow.deviceSettleWaitMs = 600000;
    TrovUtil::ScopedTiming settle(slow);
    TrovNet::WaitForDeviceToSettle();
    EXPECT_TRUE(token.IsCancelled());
}

}  // namespace
