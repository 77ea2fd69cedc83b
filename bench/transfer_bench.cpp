// Throughput of whole-file transfers in 4 MiB blocks with ten blocks in flight: GetFile and
// PutFile through the real server, commands and handlers (one connection per block, 65528-byte
// parts in lockstep, real files on both sides), beside raw TCP moving the same blocks between
// the same files (one connection per block, each block streamed at once). The file is 1 GiB;
// QUILLORA_BENCH_FILE_MB sets another size for a quick run. Files live in a temporary folder.
// Compare the MB/s of one run; the summary prints protocol / raw ratios.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/access/AccessPolicy.h"
#include "core/access/PeerAddresses.h"
#include "core/command/GetFileCommand.h"
#include "core/command/PutFileCommand.h"
#include "core/handlers/TransferFile.h"
#include "core/protocol/PacketData.h"
#include "core/server/Server.h"
#include "util/log/Logger.h"

using namespace TrovCore;

namespace {

// Each block is 4 MiB (4 << 20 = 4194304 bytes), and it is the unit of work for one protocol
// command or one raw connection.
constexpr uint32_t kBlock = 4u << 20;
// This sets how many commands RunBlocks keeps busy at once and how many threads RawRun starts per
// pass.
constexpr int kInFlight = 10;
// Both the protocol server and RawServer bind this address, so the two kinds of case travel the
// same path.
constexpr const char* kServerIP = "127.0.0.2";  // reached as a remote peer

// The size is computed once, on the first call. The variable is read in MiB and defaults to 1024.
// Zero, including an unparsable value (strtoull gives 0), becomes 1 MiB. The result is shifted
// into bytes, so "8" gives 8388608.
uint64_t FileSize() {
    static const uint64_t size = [] {
        const char* mb = std::getenv("QUILLORA_BENCH_FILE_MB");
        uint64_t n = mb ? std::strtoull(mb, nullptr, 10) : 1024;
        return (n == 0 ? 1 : n) << 20;
    }();
    return size;
}
// This is a ceiling division. For a 10 MiB file, (10485760 + 4194303) / 4194304 = 3 blocks.
uint64_t BlockCount() {
    return (FileSize() + kBlock - 1) / kBlock;
}
// Only the last block can be short. With 10 MiB, block 2 has 10 - 8 = 2 MiB left. The index i must
// be below BlockCount().
uint32_t BlockLen(uint64_t i) {
    const uint64_t left = FileSize() - i * kBlock;
    return static_cast<uint32_t>(left < kBlock ? left : kBlock);
}

void MakeFile(const std::string& path, bool filled) {
    // ftruncate gives the file its full size at once, so the writers that open it later without
    // O_CREAT can write at any block offset. Any failure aborts the whole process.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(FileSize())) != 0)
        std::abort();
    if (filled) {
        std::vector<uint8_t> block(kBlock);
        for (uint64_t i = 0; i < BlockCount(); ++i) {
            for (size_t j = 0; j < block.size(); ++j)
                block[j] = static_cast<uint8_t>(i * 131 + j * 7 + (j >> 9));
            if (::pwrite(fd, block.data(), BlockLen(i), static_cast<off_t>(i * kBlock)) < 0)
                std::abort();
        }
    }
    ::close(fd);
}

// A shared drive in a temporary folder with one open box, and the member's server.
struct Member {
    std::string root, drive, box, source, getTarget, putTarget;
    CServer server;
    // The constructor builds root/drive/box/source.bin (filled) and the unfilled, full-size
    // targets root/fetched.bin and box/uploaded.bin. It points the policy at the drive and the
    // receive folder, opens only "box", and starts the server on an ephemeral port that
    // GetBoundPort reports.
    Member() {
        char tmpl[] = "/tmp/quillora-bench-XXXXXX";
        if (::mkdtemp(tmpl) == nullptr)
            std::abort();
        root = tmpl;
        drive = root + "/drive";
        box = drive + "/box";
        std::filesystem::create_directories(box);
        std::filesystem::create_directories(root + "/recv");
        source = box + "/source.bin";
        getTarget = root + "/fetched.bin";
        putTarget = box + "/uploaded.bin";
        MakeFile(source, true);
        MakeFile(getTarget, false);
        MakeFile(putTarget, false);
        CAccessPolicy& policy = CAccessPolicy::Instance();
        policy.SetDrive(drive + "/");
        policy.SetReceiveFolder(root + "/recv");
        policy.SetOpenBoxes(
            std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"box"}));
        SetLoopbackServerAddress("127.0.0.1");
        if (!server.Initialize(kServerIP, 0))
            std::abort();
    }
    ~Member() {
        server.Finish(1000);
        std::filesystem::remove_all(root);
    }
};

// The function-local static is built on first use by any case, including RawServer::Serve, and
// destroyed at exit. Every case therefore shares one tree, one policy and one server.
Member& TheMember() {
    static Member m;
    return m;
}

// Runs every block through `slots` commands at once; false when a block fails.
template <class Cmd, class StartFn>
bool RunBlocks(StartFn start) {
    // The same kInFlight command objects are reused for every block, so each Cmd must accept Begin
    // again after it has ended.
    std::vector<std::unique_ptr<Cmd>> cmds;
    std::vector<bool> busy(kInFlight, false);
    for (int i = 0; i < kInFlight; ++i)
        cmds.push_back(std::make_unique<Cmd>());
    uint64_t next = 0, done = 0;
    bool ok = true;
    // Each pass first reaps a slot whose command has ended and then refills that slot with the
    // next block index. It sleeps 100 µs only when the pass changed nothing.
    while (done < BlockCount()) {
        bool progressed = false;
        for (int s = 0; s < kInFlight; ++s) {
            if (busy[s] && cmds[s]->IsEnded()) {
                // A failed block does not stop the batch. The remaining blocks still run, and only
                // the result is marked false.
                ok = ok && cmds[s]->GetLastError() == 0;
                busy[s] = false;
                ++done;
                progressed = true;
            }
            if (!busy[s] && next < BlockCount()) {
                start(*cmds[s], next++);
                busy[s] = true;
                progressed = true;
            }
        }
        if (!progressed)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return ok;
}

// This counts bytes as iterations times file size. The kIsRate counter divides by elapsed real
// time, so 5 passes of 1 GiB in 10 s give 5368.7 MB / 10 s = 536.9 MB/s.
void Report(benchmark::State& state) {
    const double bytes = double(state.iterations()) * double(FileSize());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
}

void BM_GetFile(benchmark::State& state) {
    Member& m = TheMember();
    const uint32_t port = m.server.GetBoundPort();
    for (auto _ : state) {
        // GetFile reads the server's box\source.bin into the local getTarget. Each block passes
        // its offset i * kBlock and its length BlockLen(i).
        bool ok = RunBlocks<CGetFileCommand>([&](CGetFileCommand& c, uint64_t i) {
            c.Begin(kServerIP, port, "box\\source.bin", m.getTarget, NO_FILE_HANDLE, NO_FILE_HANDLE,
                    i * kBlock, BlockLen(i), 0, 0);
        });
        if (!ok)
            state.SkipWithError("a GetFile block failed");
    }
    Report(state);
}

void BM_PutFile(benchmark::State& state) {
    Member& m = TheMember();
    const uint32_t port = m.server.GetBoundPort();
    for (auto _ : state) {
        bool ok = RunBlocks<CPutFileCommand>([&](CPutFileCommand& c, uint64_t i) {
            c.Begin(kServerIP, port, m.source, "box\\uploaded.bin", NO_FILE_HANDLE, NO_FILE_HANDLE,
                    i * kBlock, BlockLen(i), 0, 0);
        });
        if (!ok)
            state.SkipWithError("a PutFile block failed");
    }
    Report(state);
}

// Raw TCP: request = direction (0 fetch, 1 upload) + block index; the block follows at once
// in one stream. Both ends read and write the same files as the protocol cases.
bool SendAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        // MSG_NOSIGNAL makes a closed peer produce an error return instead of a SIGPIPE that would
        // end the process.
        ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
        if (k <= 0)
            return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}
bool RecvAll(int fd, uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t k = ::recv(fd, p, n, 0);
        // Zero means the peer closed before all n bytes arrived, which counts as failure just as
        // an error does.
        if (k <= 0)
            return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

// The listening socket sits on kServerIP with an ephemeral port. The acceptor thread polls with a
// 10 ms timeout so it notices stop, and it hands each connection to a detached thread.
struct RawServer {
    int fd = -1;
    uint16_t port = 0;
    std::atomic<bool> stop{false};
    std::thread acceptor;
    RawServer() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, kServerIP, &a.sin_addr);
        // sin_port is left at 0, so the kernel picks the port and getsockname reads it back.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0)
            std::abort();
        socklen_t len = sizeof(a);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        ::listen(fd, 64);
        acceptor = std::thread([this] {
            while (!stop) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 10) <= 0)
                    continue;
                int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0)
                    std::thread([c] { Serve(c); }).detach();
            }
        });
    }
    // A request is 9 bytes: a direction byte and an 8-byte block index. A fetch (0) reads the
    // block from source and sends it. An upload reads the block, writes it into putTarget and
    // answers with one byte, 1 or 0.
    static void Serve(int c) {
        uint8_t req[9];
        Member& m = TheMember();
        if (RecvAll(c, req, sizeof(req))) {
            const uint64_t i = LoadU64(req + 1);
            std::unique_ptr<uint8_t[]> block(new uint8_t[kBlock]);
            if (req[0] == 0) {
                int f = ::open(m.source.c_str(), O_RDONLY | O_CLOEXEC);
                if (f >= 0 && ReadBlockAt(f, i * kBlock, block.get(), BlockLen(i)))
                    SendAll(c, block.get(), BlockLen(i));
                ::close(f);
            } else if (RecvAll(c, block.get(), BlockLen(i))) {
                int f = ::open(m.putTarget.c_str(), O_WRONLY | O_CLOEXEC);
                // The bool converts to 1 or 0, and that byte is what RawBlock compares against 1.
                uint8_t ok = f >= 0 && WriteBlockAt(f, i * kBlock, block.get(), BlockLen(i));
                ::close(f);
                SendAll(c, &ok, 1);
            }
        }
        ::close(c);
    }
    // Only the acceptor is joined. Detached Serve threads are not waited for.
    ~RawServer() {
        stop = true;
        acceptor.join();
        ::close(fd);
    }
};

// This mirrors Serve on the client side, with one connection per block. A fetch stores into
// getTarget. An upload sends from source and succeeds only on reply 1.
bool RawBlock(uint16_t port, uint8_t direction, uint64_t i, uint8_t* block) {
    Member& m = TheMember();
    int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, kServerIP, &a.sin_addr);
    // Only req[0] is set here; the other bytes start at zero until StoreU64 writes the index.
    uint8_t req[9] = {direction};
    StoreU64(req + 1, i);
    bool ok = ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
              SendAll(c, req, sizeof(req));
    if (ok && direction == 0) {
        ok = RecvAll(c, block, BlockLen(i));
        // The file is opened even when the receive failed, but ok is already false, so nothing is
        // written.
        int f = ::open(m.getTarget.c_str(), O_WRONLY | O_CLOEXEC);
        ok = ok && f >= 0 && WriteBlockAt(f, i * kBlock, block, BlockLen(i));
        ::close(f);
    } else if (ok) {
        int f = ::open(m.source.c_str(), O_RDONLY | O_CLOEXEC);
        uint8_t reply = 0;
        ok = f >= 0 && ReadBlockAt(f, i * kBlock, block, BlockLen(i)) &&
             SendAll(c, block, BlockLen(i)) && RecvAll(c, &reply, 1) && reply == 1;
        ::close(f);
    }
    ::close(c);
    return ok;
}

void RawRun(benchmark::State& state, uint8_t direction) {
    // Building the member first ensures the tree and policy exist before the static RawServer's
    // Serve threads call TheMember. The one server is shared by both raw cases.
    TheMember();
    static RawServer srv;
    for (auto _ : state) {
        std::atomic<uint64_t> next{0};
        std::atomic<bool> ok{true};
        std::vector<std::thread> ts;
        for (int t = 0; t < kInFlight; ++t)
            ts.emplace_back([&] {
                std::unique_ptr<uint8_t[]> block(new uint8_t[kBlock]);
                // The atomic post-increment hands each thread a distinct index, and each thread
                // stops at the first index at or beyond the count.
                for (uint64_t i; (i = next++) < BlockCount();)
                    if (!RawBlock(srv.port, direction, i, block.get()))
                        ok = false;
            });
        for (auto& t : ts)
            t.join();
        if (!ok)
            state.SkipWithError("a raw block failed");
    }
    Report(state);
}
void BM_RawGet(benchmark::State& state) {
    RawRun(state, 0);
}
void BM_RawPut(benchmark::State& state) {
    RawRun(state, 1);
}

// Every case first warms up for two seconds: the first pass over a fresh 1 GiB target pays for
// allocating its blocks and for page-cache writeback, which would skew whichever case runs first.
BENCHMARK(BM_GetFile)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinWarmUpTime(2.0)
    ->MinTime(2.0);
BENCHMARK(BM_RawGet)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinWarmUpTime(2.0)
    ->MinTime(2.0);
BENCHMARK(BM_PutFile)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinWarmUpTime(2.0)
    ->MinTime(2.0);
BENCHMARK(BM_RawPut)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinWarmUpTime(2.0)
    ->MinTime(2.0);

// This records each case's MB/s counter by function name for main's ratios, then prints as the
// console reporter does.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> mbps;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            auto it = r.counters.find("MB/s");
            if (it != r.counters.end())
                mbps[r.run_name.function_name] = it->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    TrovUtil::Logger::logLev = -1;
    benchmark::Initialize(&argc, argv);
    std::printf("file %llu MiB, %d blocks of 4 MiB in flight\n",
                static_cast<unsigned long long>(FileSize() >> 20), kInFlight);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The ratio is printed only when both cases of a pair ran, which a filter can prevent, and the
    // raw rate is positive. The +3 skips "BM_", so the line is labelled "GetFile".
    for (const auto& [proto, raw] : {std::pair<std::string, std::string>{"BM_GetFile", "BM_RawGet"},
                                     {"BM_PutFile", "BM_RawPut"}}) {
        if (reporter.mbps.count(proto) && reporter.mbps.count(raw) && reporter.mbps[raw] > 0)
            std::printf("%s: protocol %.0f MB/s, raw TCP %.0f MB/s, ratio %.2f\n",
                        proto.c_str() + 3, reporter.mbps[proto], reporter.mbps[raw],
                        reporter.mbps[proto] / reporter.mbps[raw]);
    }
    benchmark::Shutdown();
    return 0;
}
