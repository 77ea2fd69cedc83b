// Throughput of 4 MiB blocks over loopback: the peer protocol (one connection per block,
// 65528-byte parts in lockstep, real server and command) beside raw TCP streaming the same
// bytes on one connection per block, with 1 and 10 connections at once. Compare the MB/s
// columns of one run; the summary at the end prints protocol / raw ratios.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "core/command/Command.h"
#include "core/protocol/PacketData.h"
#include "core/server/CommandHandler.h"
#include "core/server/Server.h"
#include "util/log/Logger.h"

using namespace TrovCore;

namespace {

constexpr uint32_t kBlock = 4u << 20;

// Built once on first call and shared by both servers, so each block holds the same bytes. Each
// byte is the low 8 bits of i*31, e.g. byte 9 is 279 & 0xFF = 23.
const std::vector<uint8_t>& Block() {
    static std::vector<uint8_t> block = [] {
        std::vector<uint8_t> b(kBlock);
        for (size_t i = 0; i < b.size(); ++i)
            b[i] = static_cast<uint8_t>(i * 31);
        return b;
    }();
    return block;
}

// Serves one block in MAX_CHUNK parts, as a file-block read does.
class BlockHandler : public CCommandHandler {
public:
    // Answers CMD_GET_FILE, the command that BlockCommand sends in its first packet.
    BlockHandler() { m_byCmd = CMD_GET_FILE; }

protected:
    void OnRequest() override { Next(); }
    void OnData() override { Next(); }

private:
    // Each call sends the next min(left, MAX_CHUNK) bytes. The part that brings the block to its
    // end goes as PACKET_END, every earlier one as PACKET_DATA; when exactly MAX_CHUNK bytes are
    // left, that part is already the end. m_sent is never reset, so a handler serves one block;
    // the server factory makes a fresh handler for each connection.
    void Next() {
        size_t left = kBlock - m_sent;
        uint32_t part = static_cast<uint32_t>(std::min<size_t>(left, MAX_CHUNK));
        ReplyView(left > MAX_CHUNK ? PACKET_DATA : PACKET_END, Block().data() + m_sent, part);
        m_sent += part;
    }
    size_t m_sent = 0;
};

class BlockCommand : public CCommand {
public:
    std::vector<uint8_t> buffer = std::vector<uint8_t>(kBlock);
    size_t got = 0;

protected:
    // Resets got so the same command object can be started again by Begin on each benchmark
    // iteration.
    bool DoSubJob1(Packet& out) override {
        got = 0;
        out.cmd = CMD_GET_FILE;
        out.type = PACKET_REQUEST;
        return true;
    }
    // Stores this part and answers with PACKET_DATA, which makes the server send the next part, so
    // only one part is in flight per connection.
    bool DoSubJob2(const Packet& in, Packet& out) override {
        Take(in);
        out.type = PACKET_DATA;
        return true;
    }
    // The PACKET_END part carries the last bytes; it is stored before the exchange is closed.
    bool DoSubJob3(const Packet& in, Packet& out) override {
        Take(in);
        return GenericEnd(out);
    }

private:
    // Copies at most the space left in buffer, so extra data is cut off rather than written past
    // the end. BM_Protocol then sees got != kBlock only when too few bytes came.
    void Take(const Packet& in) {
        size_t n = std::min<size_t>(in.len, buffer.size() - got);
        std::memcpy(buffer.data() + got, in.data, n);
        got += n;
    }
};

struct ProtocolServer {
    CServer server;
    // Binds to port 0 so the system picks a free port, read later through GetBoundPort. The first
    // lambda accepts every request; the second makes a new BlockHandler for each connection.
    ProtocolServer() {
        server.Initialize(
            "127.0.0.1", 0, [](const std::string&) { return true; },
            [](const uint8_t*, uint32_t, const Socket::PeerInfo& peer) {
                auto* h = new BlockHandler();
                h->SetPeer(peer);
                return static_cast<Socket::CSocketServer::CHandler*>(h);
            });
    }
};

void BM_Protocol(benchmark::State& state) {
    // Static, so one server is started on the first run and reused by the 1- and 10-connection
    // runs.
    static ProtocolServer srv;
    const int conns = static_cast<int>(state.range(0));
    std::vector<std::unique_ptr<BlockCommand>> cmds;
    for (int i = 0; i < conns; ++i)
        cmds.push_back(std::make_unique<BlockCommand>());
    // All commands are begun before any is awaited, so conns blocks are in flight at once. The
    // loop then spins with yield until each command ends.
    for (auto _ : state) {
        for (auto& c : cmds)
            c->Begin("127.0.0.1", srv.server.GetBoundPort(), 0, 0);
        for (auto& c : cmds) {
            while (!c->IsEnded())
                std::this_thread::yield();
            if (c->GetLastError() != 0 || c->got != kBlock)
                state.SkipWithError("block failed");
        }
    }
    // Each iteration moves conns * kBlock bytes, e.g. 10 * 4194304 = 41943040.
    state.SetBytesProcessed(state.iterations() * int64_t(conns) * kBlock);
    // kIsRate divides this total by the run's time, giving decimal megabytes per second.
    state.counters["MB/s"] = benchmark::Counter(double(state.iterations()) * conns * kBlock / 1e6,
                                                benchmark::Counter::kIsRate);
}

// Raw TCP: one connection per block; the server writes the block as one stream.
struct RawServer {
    int fd = -1;
    uint16_t port = 0;
    std::atomic<bool> stop{false};
    std::thread acceptor;
    // Listens on loopback port 0 and reads the chosen port back with getsockname for RawFetch.
    RawServer() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        socklen_t len = sizeof(a);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        ::listen(fd, 64);
        // The 10 ms poll timeout makes the loop check stop regularly, so the destructor's join
        // returns soon after stop is set.
        acceptor = std::thread([this] {
            while (!stop) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 10) <= 0)
                    continue;
                int c = ::accept(fd, nullptr, nullptr);
                if (c < 0)
                    continue;
                // A detached thread per connection waits for the one-byte request, then loops on
                // send until the whole block is written or send fails.
                std::thread([c] {
                    uint8_t req;
                    if (::recv(c, &req, 1, MSG_WAITALL) == 1) {
                        size_t sent = 0;
                        while (sent < kBlock) {
                            ssize_t n = ::send(c, Block().data() + sent, kBlock - sent, 0);
                            if (n <= 0)
                                break;
                            sent += static_cast<size_t>(n);
                        }
                    }
                    ::close(c);
                }).detach();
            }
        });
    }
    ~RawServer() {
        stop = true;
        acceptor.join();
        ::close(fd);
    }
};

// Returns true only if the connect, the request byte and all kBlock bytes succeed; an early close
// makes recv return 0 and the result false. buf must hold at least kBlock bytes.
bool RawFetch(uint16_t port, std::vector<uint8_t>& buf) {
    int c = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    uint8_t req = 1;
    ok = ok && ::send(c, &req, 1, 0) == 1;
    size_t got = 0;
    while (ok && got < kBlock) {
        ssize_t n = ::recv(c, buf.data() + got, kBlock - got, 0);
        if (n <= 0)
            ok = false;
        else
            got += static_cast<size_t>(n);
    }
    ::close(c);
    return ok;
}

void BM_RawTcp(benchmark::State& state) {
    static RawServer srv;
    const int conns = static_cast<int>(state.range(0));
    // One buffer per connection, so the fetch threads never write to the same memory.
    std::vector<std::vector<uint8_t>> bufs(static_cast<size_t>(conns),
                                           std::vector<uint8_t>(kBlock));
    // The threads are created and joined inside the timed loop, so their start-up cost counts
    // toward the raw figures.
    for (auto _ : state) {
        std::vector<std::thread> ts;
        std::atomic<bool> ok{true};
        for (int i = 0; i < conns; ++i)
            ts.emplace_back([&, i] {
                if (!RawFetch(srv.port, bufs[static_cast<size_t>(i)]))
                    ok = false;
            });
        for (auto& t : ts)
            t.join();
        if (!ok)
            state.SkipWithError("raw fetch failed");
    }
    state.SetBytesProcessed(state.iterations() * int64_t(conns) * kBlock);
    state.counters["MB/s"] = benchmark::Counter(double(state.iterations()) * conns * kBlock / 1e6,
                                                benchmark::Counter::kIsRate);
}

// The argument is the number of connections at once; real time is used because the transfers run
// on other threads.
BENCHMARK(BM_Protocol)->Arg(1)->Arg(10)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_RawTcp)->Arg(1)->Arg(10)->UseRealTime()->MinTime(1.0);

// Keeps the MB/s of every run for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> mbps;
    // Records the MB/s counter of each run under its full name, then prints it as the console
    // reporter would.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            auto it = r.counters.find("MB/s");
            if (it != r.counters.end())
                mbps[r.benchmark_name()] = it->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    TrovUtil::Logger::logLev = -1;
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // A ratio is printed only when both runs of that connection count were recorded under these
    // names and the raw rate is above zero, so nothing is divided by zero.
    for (const char* n : {"1", "10"}) {
        std::string p = std::string("BM_Protocol/") + n + "/min_time:1.000/real_time";
        std::string r = std::string("BM_RawTcp/") + n + "/min_time:1.000/real_time";
        if (reporter.mbps.count(p) && reporter.mbps.count(r) && reporter.mbps[r] > 0)
            printf("%s connection(s): protocol %.0f MB/s, raw TCP %.0f MB/s, ratio %.2f\n", n,
                   reporter.mbps[p], reporter.mbps[r], reporter.mbps[p] / reporter.mbps[r]);
    }
    benchmark::Shutdown();
    return 0;
}
