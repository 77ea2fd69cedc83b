// The simulators' HTTP server on plain sockets: raw request capture, one request per
// connection, scripted faults.
#include "tools/simhttp/RawHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

namespace TrovSim {

namespace {

// Per-connection limits: bytes before the blank line that ends the header, and the largest
// Content-Length accepted.
constexpr size_t kMaxHeaderBytes = 64 * 1024;
constexpr size_t kMaxBodyBytes = 1024 * 1024;
// Every waiting loop checks m_stop at least once per slice; kRequestLimitMs bounds the whole read
// of one request.
constexpr int kSliceMs = 20;
constexpr int64_t kRequestLimitMs = 10000;

// ASCII-only lowercasing, used to compare header names.
std::string Lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// Reason phrases for the status line; any other code gets the generic "Status".
const char* Reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

}  // namespace

// Case-insensitive lookup; the first header of that name wins, and a missing one gives an empty
// string.
std::string RawRequest::Header(const std::string& name) const {
    const std::string want = Lower(name);
    for (const auto& [key, value] : headers) {
        if (Lower(key) == want)
            return value;
    }
    return {};
}

// Splits on '&' and on the first '=' of each part, with no percent decoding: "a=1&&b" gives
// (a,"1") and (b,""), the empty middle part skipped. A trailing '&' yields one more empty part,
// also dropped.
std::vector<std::pair<std::string, std::string>> ParseForm(const std::string& body) {
    std::vector<std::pair<std::string, std::string>> out;
    size_t start = 0;
    while (start <= body.size() && !body.empty()) {
        size_t end = body.find('&', start);
        if (end == std::string::npos)
            end = body.size();
        const std::string part = body.substr(start, end - start);
        const size_t eq = part.find('=');
        if (!part.empty()) {
            out.emplace_back(part.substr(0, eq),
                             eq == std::string::npos ? "" : part.substr(eq + 1));
        }
        start = end + 1;
    }
    return out;
}

// First match only; an absent key and an empty value both give an empty string.
std::string FormValue(const std::vector<std::pair<std::string, std::string>>& form,
                      const std::string& key) {
    for (const auto& [k, v] : form) {
        if (k == key)
            return v;
    }
    return {};
}

// Two hex digits per byte, either case: "0a" gives one byte of value 10. Odd length or a non-hex
// digit fails; an empty string succeeds with no bytes.
bool FromHex(const std::string& hex, std::string& bytes) {
    if (hex.size() % 2 != 0)
        return false;
    bytes.clear();
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = digit(hex[i]);
        const int lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        bytes += static_cast<char>(hi * 16 + lo);
    }
    return true;
}

// fault is reset first, so fields absent from the form keep Fault's defaults; path, value and
// count replace them only when given.
bool ParseFault(const std::string& formText, Fault& fault, std::string& error) {
    const auto form = ParseForm(formText);
    fault = Fault();
    fault.action = FormValue(form, "action");
    static const char* const kActions[] = {"status", "delay",    "silent", "close",    "garbage",
                                           "body",   "truncate", "stall",  "devstatus"};
    bool known = false;
    for (const char* a : kActions)
        known = known || fault.action == a;
    if (!known) {
        error = "unknown action '" + fault.action + "'";
        return false;
    }
    const std::string path = FormValue(form, "path");
    if (!path.empty())
        fault.path = path;
    // stoll and stoi throw on text without a leading number; anything after the leading digits, as
    // in "12x", is ignored.
    try {
        const std::string value = FormValue(form, "value");
        if (!value.empty())
            fault.value = std::stoll(value);
        const std::string count = FormValue(form, "count");
        if (!count.empty())
            fault.count = std::stoi(count);
    } catch (...) {
        error = "value and count must be numbers";
        return false;
    }
    // bodyhex is optional: when it is absent FromHex gets an empty string and the body stays
    // empty.
    if (!FromHex(FormValue(form, "bodyhex"), fault.body)) {
        error = "bodyhex is not hex";
        return false;
    }
    return true;
}

// Loops over partial sends. MSG_NOSIGNAL turns a peer that has gone into a failed send rather than
// a SIGPIPE that ends the process.
bool SendAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Content-Length is always the body's true length; each extraHeaders entry must be a whole header
// line without its CRLF. Connection: close matches the one request served per connection.
std::string FormatResponse(const RawResponse& r) {
    std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + Reason(r.status) + "\r\n";
    out += "Content-Type: " + r.contentType + "\r\n";
    out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
    for (const std::string& line : r.extraHeaders)
        out += line + "\r\n";
    out += "Connection: close\r\n\r\n";
    return out + r.body;
}

// Setting m_stop first lets workers waiting in reads, holds and delays notice it within a slice
// and return, so the joins end; the listening sockets close last.
RawHttpServer::~RawHttpServer() {
    m_stop = true;
    for (Worker& w : m_threads) {
        if (w.thread.joinable())
            w.thread.join();
    }
    for (int fd : m_listenFds)
        ::close(fd);
}

bool RawHttpServer::Listen(const std::string& addressAndPort, std::string& error) {
    // The last colon splits address from port; without a colon the port is 80, and a port that is
    // not a number becomes -1 and is refused.
    const size_t colon = addressAndPort.rfind(':');
    const std::string address =
        colon == std::string::npos ? addressAndPort : addressAndPort.substr(0, colon);
    int port = 80;
    try {
        if (colon != std::string::npos)
            port = std::stoi(addressAndPort.substr(colon + 1));
    } catch (...) {
        port = -1;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    // Port 0 passes the range check: the kernel picks a free port, which getsockname reads back
    // below.
    if (port < 0 || port > 65535 || inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
        error = "not an IPv4 address and port: " + addressAndPort;
        return false;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = "socket failed";
        return false;
    }
    const int one = 1;
    // Lets a listener rebind a port whose earlier sockets still linger in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 64) != 0) {
        error = "cannot listen on " + addressAndPort + ": " + std::string(strerror(errno));
        ::close(fd);
        return false;
    }
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    m_listenFds.push_back(fd);
    m_bound.push_back(address + ":" + std::to_string(ntohs(sa.sin_port)));
    return true;
}

std::vector<std::string> RawHttpServer::Bound() const {
    return m_bound;
}

// Joins and drops workers whose done flag is set; the join returns promptly because the flag is
// the thread's last step.
void RawHttpServer::ReapFinished() {
    std::lock_guard<std::mutex> guard(m_mutex);
    for (auto it = m_threads.begin(); it != m_threads.end();) {
        if (*it->done) {
            it->thread.join();
            it = m_threads.erase(it);
        } else {
            ++it;
        }
    }
}

void RawHttpServer::Run() {
    std::vector<pollfd> fds;
    for (int fd : m_listenFds)
        fds.push_back({fd, POLLIN, 0});
    // The poll timeout makes the loop check m_stop every kSliceMs.
    while (!m_stop) {
        if (::poll(fds.data(), fds.size(), kSliceMs) <= 0)
            continue;
        for (const pollfd& p : fds) {
            if ((p.revents & POLLIN) == 0)
                continue;
            const int client = ::accept4(p.fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            // Finished workers are reaped on each accept, so the list holds mostly connections
            // that are still open.
            ReapFinished();
            auto done = std::make_shared<std::atomic<bool>>(false);
            std::lock_guard<std::mutex> guard(m_mutex);
            // One thread per connection; done is shared between the thread and its list entry, and
            // is set only after the socket is closed.
            m_threads.push_back({std::thread([this, client, done] {
                                     Serve(client);
                                     ::close(client);
                                     *done = true;
                                 }),
                                 done});
        }
    }
}

// Collects bytes into request.raw until the header and Content-Length bytes of body have arrived,
// within kRequestLimitMs. Returns false on a malformed request line, a bad or too large
// Content-Length, an oversize header, timeout, stop, or the peer closing early.
bool RawHttpServer::ReadRequest(int fd, RawRequest& request) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kRequestLimitMs);
    std::string& raw = request.raw;
    size_t headerEnd = std::string::npos;
    size_t want = 0;
    char buffer[4096];
    for (;;) {
        // The header end is searched for on each pass until found; after that only the body length
        // is awaited.
        if (headerEnd == std::string::npos) {
            headerEnd = raw.find("\r\n\r\n");
            if (headerEnd != std::string::npos) {
                // Parse the request line and headers; the body follows the blank line.
                const std::string head = raw.substr(0, headerEnd);
                size_t lineEnd = head.find("\r\n");
                const std::string first = head.substr(0, lineEnd);
                const size_t s1 = first.find(' ');
                // The target lies between the first and the last space, so "GET /a b HTTP/1.1"
                // gives target "/a b"; a line with a single space fails.
                const size_t s2 = first.rfind(' ');
                if (s1 == std::string::npos || s2 == s1)
                    return false;
                request.method = first.substr(0, s1);
                request.target = first.substr(s1 + 1, s2 - s1 - 1);
                request.version = first.substr(s2 + 1);
                // Walks the header lines after the request line; lines without a colon are ignored
                // and leading spaces are trimmed from values.
                while (lineEnd != std::string::npos && lineEnd < head.size()) {
                    const size_t next = head.find("\r\n", lineEnd + 2);
                    const std::string line =
                        head.substr(lineEnd + 2, next == std::string::npos ? std::string::npos
                                                                           : next - lineEnd - 2);
                    const size_t colon = line.find(':');
                    if (colon != std::string::npos) {
                        std::string value = line.substr(colon + 1);
                        while (!value.empty() && value.front() == ' ')
                            value.erase(0, 1);
                        request.headers.emplace_back(line.substr(0, colon), value);
                    }
                    lineEnd = next;
                }
                const std::string length = request.Header("Content-Length");
                try {
                    want = length.empty() ? 0 : std::stoul(length);
                } catch (...) {
                    return false;
                }
                if (want > kMaxBodyBytes)
                    return false;
            } else if (raw.size() > kMaxHeaderBytes) {
                return false;
            }
        }
        // A blank line starting at index 40 with Content-Length 5 needs 49 bytes; anything beyond
        // the body is ignored.
        if (headerEnd != std::string::npos && raw.size() >= headerEnd + 4 + want) {
            request.body = raw.substr(headerEnd + 4, want);
            return true;
        }
        if (m_stop || std::chrono::steady_clock::now() > deadline)
            return false;
        pollfd p{fd, POLLIN, 0};
        // A quiet slice loops back so m_stop and the deadline are checked again.
        if (::poll(&p, 1, kSliceMs) <= 0)
            continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        raw.append(buffer, static_cast<size_t>(n));
    }
}

// The first fault whose path is "*" or equals the target applies. A count above zero is used up
// one request at a time, and the fault is removed at zero, so count 2 covers two requests; a count
// of zero or below keeps it for every request.
bool RawHttpServer::TakeFault(const std::string& path, Fault& fault) {
    std::lock_guard<std::mutex> guard(m_mutex);
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        if (it->path != "*" && it->path != path)
            continue;
        fault = *it;
        if (it->count > 0 && --it->count == 0)
            m_faults.erase(it);
        return true;
    }
    return false;
}

// Numbers are pre-incremented, rising by one per recorded request. Each log entry gives the byte
// length before the raw bytes, so requests containing newlines stay framed; /_sim/requests uses
// the same format.
uint64_t RawHttpServer::Record(const RawRequest& request) {
    std::lock_guard<std::mutex> guard(m_mutex);
    const uint64_t number = ++m_requestCount;
    m_requests.push_back({number, request.raw, {}});
    if (!m_logPath.empty()) {
        std::ofstream log(m_logPath, std::ios::app | std::ios::binary);
        log << "REQUEST " << request.raw.size() << "\n" << request.raw << "\n";
    }
    return number;
}

// Searches from the newest entry; if the requests were cleared meanwhile nothing is marked, but
// the log line is still written.
void RawHttpServer::RecordRefusal(uint64_t number, const std::string& reason) {
    std::lock_guard<std::mutex> guard(m_mutex);
    for (auto it = m_requests.rbegin(); it != m_requests.rend(); ++it) {
        if (it->number == number) {
            it->refusal = reason;
            break;
        }
    }
    if (!m_logPath.empty()) {
        std::ofstream log(m_logPath, std::ios::app | std::ios::binary);
        log << "REFUSED " << reason.size() << " " << number << "\n" << reason << "\n";
    }
}

// Discards whatever the client sends until it closes, an error occurs, or the server stops.
void RawHttpServer::HoldUntilClosed(int fd) {
    char buffer[256];
    while (!m_stop) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kSliceMs) <= 0)
            continue;
        if (::recv(fd, buffer, sizeof buffer, 0) <= 0)
            return;
    }
}

void RawHttpServer::Serve(int fd) {
    RawRequest request;
    // A connection that sent nothing gets no answer; one whose bytes do not form a request gets
    // 400.
    if (!ReadRequest(fd, request)) {
        if (!request.raw.empty())
            SendAll(fd, FormatResponse({400, "text/plain", "bad request\n", {}}));
        return;
    }
    // Control requests skip recording and faults, and are recognised only when a control handler
    // is set.
    if (m_control && request.target.rfind("/_sim/", 0) == 0) {
        SendAll(fd, FormatResponse(Control(request)));
        return;
    }
    const uint64_t number = Record(request);
    Fault fault;
    const bool faulty = TakeFault(request.target, fault);
    if (faulty) {
        const std::string& a = fault.action;
        if (a == "delay") {
            // The delay waits in 5 ms steps so a stop ends it, then falls through to the handler
            // with the fault.
            const auto until =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(fault.value);
            while (!m_stop && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        } else if (a == "silent") {
            HoldUntilClosed(fd);
            return;
        } else if (a == "close") {
            return;
        } else if (a == "garbage") {
            SendAll(fd, "THIS IS NOT HTTP\r\n\r\n");
            return;
        } else if (a == "status") {
            // The fault's value becomes the status code; codes Reason does not know get "Status".
            SendAll(fd,
                    FormatResponse(
                        {static_cast<int>(fault.value), "text/html", "<html>status</html>", {}}));
            return;
        } else if (a == "body") {
            SendAll(fd, FormatResponse({200, "text/xml", fault.body, {}}));
            return;
        } else if (a == "truncate" || a == "stall") {
            // Promises 100 bytes and sends fewer; "truncate" then closes, while "stall" holds the
            // connection open.
            SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n<response>");
            if (a == "stall")
                HoldUntilClosed(fd);
            return;
        }
    }
    // Faults no branch above handles, such as "devstatus", reach the handler through its fault
    // argument, as does a finished delay.
    const RawResponse response = m_handler(request, faulty ? &fault : nullptr);
    if (!response.refusal.empty())
        RecordRefusal(number, response.refusal);
    SendAll(fd, FormatResponse(response));
}

// The simulator's own endpoints are matched first; any other /_sim/ target goes to m_control.
RawResponse RawHttpServer::Control(const RawRequest& request) {
    RawResponse ok{200, "text/plain", "ok\n", {}};
    if (request.target == "/_sim/fault") {
        Fault fault;
        std::string error;
        if (!ParseFault(request.body, fault, error))
            return {400, "text/plain", error + "\n", {}};
        AddFault(fault);
        return ok;
    }
    if (request.target == "/_sim/faults/clear") {
        ClearFaults();
        return ok;
    }
    if (request.target == "/_sim/requests") {
        std::vector<Exchange> exchanges;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            // Copied under the lock and formatted outside it, so recording new requests is not
            // held up while the dump is built.
            exchanges = m_requests;
        }
        std::string out;
        for (const Exchange& e : exchanges) {
            out += "REQUEST " + std::to_string(e.raw.size()) + "\n" + e.raw + "\n";
            if (!e.refusal.empty()) {
                out += "REFUSED " + std::to_string(e.refusal.size()) + " " +
                       std::to_string(e.number) + "\n" + e.refusal + "\n";
            }
        }
        return {200, "application/octet-stream", out, {}};
    }
    if (request.target == "/_sim/requests/clear") {
        ClearRequests();
        return ok;
    }
    return m_control(request);
}

void RawHttpServer::AddFault(const Fault& fault) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_faults.push_back(fault);
}

void RawHttpServer::ClearFaults() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_faults.clear();
}

// Raw bytes only; refusals appear only in the /_sim/requests dump and the log.
std::vector<std::string> RawHttpServer::Requests() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    std::vector<std::string> out;
    for (const Exchange& e : m_requests)
        out.push_back(e.raw);
    return out;
}

void RawHttpServer::ClearRequests() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_requests.clear();
}

}  // namespace TrovSim
