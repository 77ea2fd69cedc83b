// CHttpRequest::PostForm on libcurl: the exact request line and header block the device
// expects, per-phase time-outs, 2048-byte reads, and the result codes that tell where an
// exchange stopped (before or while sending, waiting for the status, reading the body).
#include "net/http/HttpRequest.h"

#include <curl/curl.h>

#include <chrono>
#include <mutex>

#include "net/http/CancelToken.h"
#include "net/http/NetSettings.h"
#include "util/log/Logger.h"
#include "util/text/Utf.h"

namespace TrovNet {

namespace {

constexpr size_t kReadBlock = 2048;      // bytes per read from the connection
constexpr size_t kMaxErrorChars = 1024;  // longest transport error text kept
// Longest single wait while a plain cancel flag (one that no token can wake the wait for) may
// end the exchange; with a token, or with no flag at all, a wait lasts until the next
// deadline or socket event.
constexpr int kFlagCheckMs = 100;

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What the transfer has done so far, filled by curl's callbacks.
struct Progress {
    bool headerSent = false;
    size_t bodySent = 0;
    size_t bytesIn = 0;  // header and body bytes received
    bool statusRead = false;
    long status = 0;
    std::string body;
};

int OnDebug(CURL*, curl_infotype type, char*, size_t size, void* user) {
    auto* p = static_cast<Progress*>(user);
    if (type == CURLINFO_HEADER_OUT) {
        p->headerSent = true;
    } else if (type == CURLINFO_DATA_OUT) {
        p->bodySent += size;
    }
    return 0;
}

// The first header line is the status line. A status other than 200 ends the transfer:
// its body is never read.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* p = static_cast<Progress*>(user);
    const size_t n = size * count;
    p->bytesIn += n;
    if (!p->statusRead) {
        const std::string line(data, n);
        const size_t sp = line.find(' ');
        if (line.rfind("HTTP/", 0) != 0 || sp == std::string::npos)
            return 0;
        long code = 0;
        size_t i = sp + 1;
        int digits = 0;
        for (; i < line.size() && line[i] >= '0' && line[i] <= '9' && digits < 3; ++i, ++digits) {
            code = code * 10 + (line[i] - '0');
        }
        if (digits != 3)
            return 0;
        p->statusRead = true;
        p->status = code;
        if (code != 200)
            return 0;
    }
    return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* p = static_cast<Progress*>(user);
    const size_t n = size * count;
    p->bytesIn += n;
    p->body.append(data, n);
    return n;
}

// Host text goes into the URL as it is: only an address or name with an optional port.
bool IsPlainHost(const std::string& host) {
    if (host.empty() || host.size() > 255)
        return false;
    for (char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '-' || c == ':';
        if (!ok)
            return false;
    }
    return true;
}

bool IsPlainPath(const std::string& path) {
    if (path.empty() || path[0] != '/')
        return false;
    for (unsigned char c : path) {
        if (c <= 0x20 || c >= 0x7f || c == '#')
            return false;
    }
    return true;
}

std::string Clip(const std::string& text) {
    return text.size() > kMaxErrorChars ? text.substr(0, kMaxErrorChars) : text;
}

}  // namespace

std::string CHttpRequest::Base64Encode(std::string_view bytes) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t v =
            (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (i + 1 == bytes.size()) {
        const uint32_t v = uint8_t(bytes[i]) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

int CHttpRequest::PostForm(const std::string& host, const std::string& path,
                           const std::string& body, int timeoutSec, std::string& reply) {
    return PostFormMs(host, path, body, int64_t{timeoutSec} * 1000, reply);
}

int CHttpRequest::PostFormMs(const std::string& host, const std::string& path,
                             const std::string& body, int64_t timeoutMs, std::string& reply) {
    m_dwStatusCode = 0;
    m_strError.clear();

    // The body goes out in the system's narrow encoding, UTF-8.
    if (!TrovUtil::IsValidUtf8(body)) {
        TROV_LOG_ERROR("form body for %s is not valid text", path.c_str());
        return HTTP_SEND_ERROR;
    }
    if (!IsPlainHost(host) || !IsPlainPath(path)) {
        m_strError = "invalid host or path";
        TROV_LOG_ERROR("refused request: invalid host or path");
        return HTTP_SEND_ERROR;
    }
    if (timeoutMs < 1)
        timeoutMs = 1;

    GlobalInit();
    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    if (easy == nullptr || multi == nullptr) {
        if (multi != nullptr)
            curl_multi_cleanup(multi);
        if (easy != nullptr)
            curl_easy_cleanup(easy);
        m_strError = "cannot create an HTTP session";
        TROV_LOG_ERROR("%s", m_strError.c_str());
        return HTTP_SEND_ERROR;
    }

    // The header block, in the device's order; curl's own Host line comes first, its Accept
    // and Expect lines are switched off.
    const std::string auth = "Authorization: Basic " + Base64Encode(DeviceCredential());
    const std::string length = "Content-Length: " + std::to_string(body.size());
    curl_slist* headers = nullptr;
    for (const char* line :
         {"Connection: Close", "Pragma: no-cache", auth.c_str(), length.c_str(),
          "Content-Type: application/x-www-form-urlencoded", "Accept:", "Expect:"}) {
        headers = curl_slist_append(headers, line);
    }

    Progress progress;
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    const std::string url = "http://" + host + path;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(easy, CURLOPT_PROXY, "");  // direct, whatever the environment says
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeoutMs));
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(kReadBlock));
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &progress);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &progress);
    curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, OnDebug);
    curl_easy_setopt(easy, CURLOPT_DEBUGDATA, &progress);
    curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);  // feeds OnDebug; nothing is printed
    curl_multi_add_handle(multi, easy);

    // A cancel of the thread's token interrupts the socket wait below at once.
    CCancelToken* token = CCancelScope::Current();
    const uint64_t waker =
        token != nullptr ? token->AddWaker([multi] { curl_multi_wakeup(multi); }) : 0;
    // A plain flag wakes nothing, so the wait looks at it every kFlagCheckMs; the token's own
    // flag needs no such look, its Cancel wakes the wait.
    const bool checkFlag =
        m_pCancel != nullptr && (token == nullptr || m_pCancel != &token->Flag());

    // Drive the transfer. Connecting is limited by curl; once connected, the send and the
    // receive phases each end when no byte moves for timeoutMs.
    using Clock = std::chrono::steady_clock;
    const auto limit = std::chrono::milliseconds(timeoutMs);
    auto lastMove = Clock::now();
    bool connected = false;
    size_t lastCount = 0;
    std::string ownError;
    CURLcode code = CURLE_OK;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            ownError = "HTTP session failure";
            break;
        }
        if (running == 0) {
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
                if (msg->msg == CURLMSG_DONE)
                    code = msg->data.result;
            }
            break;
        }
        if ((m_pCancel != nullptr && m_pCancel->load() != 0) ||
            (token != nullptr && token->IsCancelled())) {
            ownError = "request cancelled";
            break;
        }
        const auto now = Clock::now();
        if (!connected) {
            curl_off_t connectTime = 0;
            curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connectTime);
            if (connectTime > 0 || progress.headerSent) {
                connected = true;
                lastMove = now;
            }
        } else {
            const size_t count = progress.bodySent + progress.bytesIn + progress.headerSent;
            if (count != lastCount) {
                lastCount = count;
                lastMove = now;
            } else if (now - lastMove >= limit) {
                ownError = "no data moved for " + std::to_string(timeoutMs) + " ms";
                break;
            }
        }
        // Sleep until a socket event, curl's own timer, the wakeup of a cancel, or the
        // no-data deadline (curl_multi_poll never waits past curl's timers).
        int64_t waitMs = static_cast<int64_t>(timeoutMs);
        if (connected) {
            const auto left = limit - (now - lastMove);
            waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1;
        }
        if (checkFlag && waitMs > kFlagCheckMs)
            waitMs = kFlagCheckMs;
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(waitMs < 1 ? 1 : waitMs), nullptr);
    }

    const bool failed = !ownError.empty() || code != CURLE_OK;
    const bool sent = progress.headerSent && progress.bodySent >= body.size();
    int result = HTTP_OK;
    if (progress.statusRead) {
        m_dwStatusCode = static_cast<uint32_t>(progress.status);
        if (progress.status != 200) {
            result = HTTP_BAD_STATUS;
        } else if (failed) {
            result = HTTP_READ_ERROR;
        }
    } else if (failed) {
        result = sent ? HTTP_NO_STATUS : HTTP_SEND_ERROR;
    }
    // A transport failure keeps its message; a refused status is an answer, not an error.
    if (failed && result != HTTP_BAD_STATUS) {
        std::string text = !ownError.empty()        ? ownError
                           : errorBuffer[0] != '\0' ? std::string(errorBuffer)
                                                    : std::string(curl_easy_strerror(code));
        m_strError = Clip(text);
        TROV_LOG_ERROR("POST %s to %s failed (%d): %s", path.c_str(), host.c_str(), result,
                       m_strError.c_str());
    }
    if (result == HTTP_BAD_STATUS) {
        TROV_LOG_ERROR("POST %s to %s answered status %u", path.c_str(), host.c_str(),
                       m_dwStatusCode);
    }
    if (result == HTTP_OK) {
        // The reply is taken as UTF-8; a body that is not keeps the caller's text.
        if (TrovUtil::IsValidUtf8(progress.body)) {
            reply = std::move(progress.body);
        } else {
            TROV_LOG_ERROR("reply to %s is not valid UTF-8", path.c_str());
        }
    }

    if (token != nullptr)
        token->RemoveWaker(waker);  // before the multi handle goes
    curl_multi_remove_handle(multi, easy);
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
    curl_slist_free_all(headers);
    return result;
}

}  // namespace TrovNet
