// Cost of a search over loopback against the size of the tree and the length of the query:
// the real server and CSearchFileCommand on a temporary drive with 1000, 2000 and 4000
// entries, with a one-word query and with the longest query a peer may send (1024 units of
// words that match nothing). Entries/s should stay about flat down each column (linear in
// the tree); compare the figures of one run, never absolute times.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/access/AccessPolicy.h"
#include "core/access/PeerAddresses.h"
#include "core/command/SearchFileCommand.h"
#include "core/server/Server.h"
#include "util/log/Logger.h"

using namespace TrovCore;

namespace {

struct Drive {
    std::string root;
    explicit Drive(int entries) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "quillora-bench-XXXXXX");
        root = ::mkdtemp(tmpl.data());
        for (int i = 0; i < entries; ++i) {
            const std::string dir = root + "/d" + std::to_string(i % 50);
            std::filesystem::create_directories(dir);
            std::ofstream(dir + "/file-" + std::to_string(i) + ".txt").put('x');
        }
    }
    ~Drive() { std::filesystem::remove_all(root); }
};

std::string LongQuery() {
    std::string q = "zz";
    for (int i = 0;; ++i) {
        const std::string next = " OR zz" + std::to_string(i);
        if (q.size() + next.size() > 1024)
            return q;
        q += next;
    }
}

void BM_Search(benchmark::State& state) {
    const int entries = static_cast<int>(state.range(0));
    const bool longQuery = state.range(1) != 0;
    Drive drive(entries);
    CAccessPolicy::Instance().SetDrive(drive.root + "/");
    SetLoopbackServerAddress("127.0.0.1");
    CServer server;
    if (!server.Initialize("127.0.0.1", 0)) {
        state.SkipWithError("server did not start");
        return;
    }
    const std::string query = longQuery ? LongQuery() : "file-1";
    for (auto _ : state) {
        CSearchFileCommand cmd;
        cmd.Begin("127.0.0.1", server.GetBoundPort(), "", query, 1, 0);
        if (cmd.GetLastError() != 0)
            state.SkipWithError("search failed");
    }
    state.counters["entries/s"] = benchmark::Counter(
        static_cast<double>(entries + 50) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
    server.Finish(1000);
}
BENCHMARK(BM_Search)
    ->ArgsProduct({{1000, 2000, 4000}, {0, 1}})
    ->ArgNames({"entries", "longQuery"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
