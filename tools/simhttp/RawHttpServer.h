// A small HTTP/1.1 server for the simulators. It keeps every request exactly as its bytes
// arrived (so tests can check header order and content), answers one request per
// connection, and can misbehave on purpose: scripted faults make it answer with another
// status, wait, stay silent, hang up, send garbage or a chosen body.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace TrovSim {

struct RawRequest {
    std::string raw;  // the bytes as received: request line, headers, blank line, body
    std::string method;
    std::string target;
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers;  // in order received
    std::string body;

    // The first header of that name (ASCII case ignored); empty when absent.
    std::string Header(const std::string& name) const;
};

struct RawResponse {
    RawResponse() = default;
    RawResponse(int status_, std::string contentType_, std::string body_,
                std::vector<std::string> extraHeaders_ = {}, std::string refusal_ = {})
        : status(status_),
          contentType(std::move(contentType_)),
          body(std::move(body_)),
          extraHeaders(std::move(extraHeaders_)),
          refusal(std::move(refusal_)) {}

    int status = 200;
    std::string contentType = "text/xml; charset=utf-8";
    std::string body;
    std::vector<std::string> extraHeaders;  // whole lines without CRLF
    // Why the request was refused (empty when it was not); logged after the request.
    std::string refusal;
};

// One scripted misbehaviour, applied to the next matching requests.
struct Fault {
    std::string path = "*";  // request path it applies to; "*" for any
    std::string action;      // status, delay, silent, close, garbage, body, truncate, stall,
                             // devstatus (the last one is the simulator's to interpret)
    int64_t value = 0;       // status code, delay in ms, device status
    std::string body;        // the body for "body"
    int count = 1;           // times it applies; 0 = every time
};

// "key=value&key=value" (no percent-decoding, as the device's CGI programs read forms).
std::vector<std::pair<std::string, std::string>> ParseForm(const std::string& body);
std::string FormValue(const std::vector<std::pair<std::string, std::string>>& form,
                      const std::string& key);
// Hex text to bytes; false on an odd length or a non-hex digit.
bool FromHex(const std::string& hex, std::string& bytes);
// Reads a scripted fault from its form ("path=..&action=..&value=..&bodyhex=..&count=..").
bool ParseFault(const std::string& form, Fault& fault, std::string& error);

class RawHttpServer {
public:
    // Handles a request that no fault took over; may look at the fault (devstatus).
    using Handler = std::function<RawResponse(const RawRequest&, const Fault* fault)>;

    explicit RawHttpServer(Handler handler) : m_handler(std::move(handler)) {}
    ~RawHttpServer();

    // Binds "address:port" (port 0: any free port). Call before Run, once per address.
    bool Listen(const std::string& addressAndPort, std::string& error);
    // The bound addresses as "address:port", in the order of Listen.
    std::vector<std::string> Bound() const;

    // Serves until Stop; every connection gets its own thread.
    void Run();
    void Stop() { m_stop = true; }

    // Appends each raw request to this file (framed "REQUEST <bytes>\n<raw>\n"); a refused
    // request is followed by "REFUSED <bytes> <number>\n<reason>\n", where number counts the
    // requests of this server from 1.
    void SetRequestLog(const std::string& path) { m_logPath = path; }
    // Enables the /_sim/ control paths: "/_sim/fault" (a Fault as a form),
    // "/_sim/faults/clear", "/_sim/requests" (every request, framed as in the log, each
    // refusal right after its request), "/_sim/requests/clear"; other /_sim/ paths go to the
    // given function.
    void EnableControl(std::function<RawResponse(const RawRequest&)> control) {
        m_control = std::move(control);
    }

    void AddFault(const Fault& fault);
    void ClearFaults();
    // Every request received (control requests excluded), raw.
    std::vector<std::string> Requests() const;
    void ClearRequests();

private:
    void Serve(int fd);
    bool ReadRequest(int fd, RawRequest& request);
    bool TakeFault(const std::string& path, Fault& fault);
    // Keeps the request; returns its number.
    uint64_t Record(const RawRequest& request);
    void RecordRefusal(uint64_t number, const std::string& reason);
    void HoldUntilClosed(int fd);
    RawResponse Control(const RawRequest& request);
    void ReapFinished();

    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    Handler m_handler;
    std::function<RawResponse(const RawRequest&)> m_control;
    std::vector<int> m_listenFds;
    std::vector<std::string> m_bound;
    std::atomic<bool> m_stop{false};
    std::string m_logPath;

    mutable std::mutex m_mutex;
    std::vector<Fault> m_faults;
    struct Exchange {
        uint64_t number = 0;
        std::string raw;
        std::string refusal;
    };
    std::vector<Exchange> m_requests;
    uint64_t m_requestCount = 0;
    std::vector<Worker> m_threads;
};

// Writes a whole response; false when the peer is gone.
bool SendAll(int fd, const std::string& bytes);
std::string FormatResponse(const RawResponse& response);

}  // namespace TrovSim
