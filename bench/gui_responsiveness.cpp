// How live the desktop program's GUI thread stays while it works: the real main window with
// member views and a copy job's progress window, on the offscreen platform, against two
// headless members started as their own processes on loopback addresses.
//
//   gui_responsiveness [--file-mib 1024] [--entries 20000] [--rounds 5] [--recv-limit-ms 3000]
//                      [--quillora PATH] [--cli PATH] [--work DIR] [--port N] [--perf-hold-ms 0]
//
// The event loop's stall is read from a 5 ms precise timer on the GUI thread: each tick adds
// the gap between two consecutive timeouts beyond the interval. Phases (max, p99 and mean of
// the stalls, each beside the idle phase of the same run):
//   idle                    the window and three views, nothing under way
//   idle, navigating        the views of this PC and of member C go back and forth between a
//                           folder of 200 files and the drive's top, every 250 ms
//   copy                    a 1 GiB copy from member B to this PC (the job manager's CopyItems,
//                           its progress window) until a third has arrived
//   B stopped, B's view     member B gets SIGSTOP (the job's blocks wait, fail after the receive
//                           limit and are retried); B's view is navigated every 500 ms
//   B stopped, live views   the same, navigating the views of this PC and of C
//   copy resumed            SIGCONT; until the job ends (the copy is then checked byte for byte)
// Then the listing: member C's folder of 20 000 empty files, shown in C's view, ROUNDS times:
// from the moment the parsed reply reaches the view (the queued call arriving at the view, seen
// by the application's event hook) to the model filled (the view's listed signal) and the list
// painted; the event loop's stall during it; beside it, in the same rounds, the same number
// of rows put into a plain QStandardItemModel behind a QTreeView of the same size, and the
// command-line client's `list` of the same folder (a process, output to /dev/null), so that
// the view's "navigate -> painted" can be read against the client's time for the listing;
// then the shown rows sorted by size, time and name as header clicks do (GUI thread).
//
// Everything lives in a temporary folder on /dev/shm (or $TMPDIR with --work), removed at the
// end; members and this PC use addresses of 127.84.0.0/16 only. Events that took 20 ms or more
// on the GUI thread are listed per phase by receiver and event type.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHeaderView>
#include <QMdiArea>
#include <QStandardItemModel>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/commands/CommandHelpers.h"
#include "app/commands/FileListText.h"
#include "app/fileops/FileOpeMgr.h"
#include "app/gui/DialogAsker.h"
#include "app/gui/MainFrame.h"
#include "app/gui/EntryModel.h"
#include "app/gui/MemberView.h"
#include "app/gui/SessionBridge.h"
#include "app/session/Session.h"
#include "util/config/IniFile.h"
#include "util/text/TextCatalogue.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double MsBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

struct Options {
    int fileMib = 1024;
    int entries = 20000;
    int rounds = 5;
    int recvLimitMs = 3000;
    int perfHoldMs = 0;  // a pause before the phases, to attach a profiler
    uint32_t port = 0;
    std::string quillora;
    std::string cli;
    std::string work;
};

// --- long events on the GUI thread ---------------------------------------------------------

struct LongEvent {
    std::string phase;
    double ms;
    int depth;
    std::string receiver;
    int type;
};

// The application with an event hook: events of 20 ms or more are noted (with the phase they
// fell in), and the listing's moments are taken from the view's own events.
class CBenchApp : public QApplication {
public:
    CBenchApp(int& argc, char** argv) : QApplication(argc, argv) {}

    bool notify(QObject* receiver, QEvent* event) override {
        const int type = event->type();
        // Noted before the delivery: the receiver may be gone after it.
        const char* cls = receiver->metaObject()->className();
        const QString objectName = receiver->objectName();
        const auto start = Clock::now();
        if (receiver == watchView && type == QEvent::MetaCall)
            lastViewCall = start;  // a queued result reaches the view
        ++m_nDepth;
        const bool result = QApplication::notify(receiver, event);
        --m_nDepth;
        const auto end = Clock::now();
        if (receiver == watchViewport && type == QEvent::Paint) {
            lastPaintEnd = end;
            ++paints;
        }
        const double ms = MsBetween(start, end);
        if (ms >= 20.0) {
            std::string name = cls;
            if (!objectName.isEmpty())
                name.append(1, '(').append(objectName.toStdString()).append(1, ')');
            longEvents.push_back({phase, ms, m_nDepth, name, type});
        }
        return result;
    }

    std::string phase = "start";
    std::vector<LongEvent> longEvents;
    QObject* watchView = nullptr;
    QObject* watchViewport = nullptr;
    Clock::time_point lastViewCall{};
    Clock::time_point lastPaintEnd{};
    int paints = 0;

private:
    int m_nDepth = 0;
};

CBenchApp* App() {
    return static_cast<CBenchApp*>(QCoreApplication::instance());
}

// --- the event loop's stall ----------------------------------------------------------------

struct StallFigures {
    std::string phase;
    double seconds = 0;
    size_t ticks = 0;
    double maxMs = 0, p99Ms = 0, meanMs = 0;
};

StallFigures Summarise(const std::string& phase, std::vector<double> stalls, double seconds) {
    StallFigures f;
    f.phase = phase;
    f.seconds = seconds;
    f.ticks = stalls.size();
    if (stalls.empty())
        return f;
    std::sort(stalls.begin(), stalls.end());
    f.maxMs = stalls.back();
    f.p99Ms = stalls[std::min(stalls.size() - 1, stalls.size() * 99 / 100)];
    double sum = 0;
    for (double s : stalls)
        sum += s;
    f.meanMs = sum / static_cast<double>(stalls.size());
    return f;
}

// A 5 ms precise timer; each timeout notes how much later than the interval it came.
class CStallProbe : public QObject {
public:
    static constexpr int kIntervalMs = 5;

    CStallProbe() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(kIntervalMs);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const auto now = Clock::now();
            m_stalls.push_back(std::max(0.0, MsBetween(m_last, now) - kIntervalMs));
            m_last = now;
        });
    }
    void Begin() {
        m_stalls.clear();
        m_start = m_last = Clock::now();
        m_timer.start();
    }
    StallFigures End(const std::string& phase) {
        m_timer.stop();
        return Summarise(phase, std::move(m_stalls), MsBetween(m_start, Clock::now()) / 1000.0);
    }

private:
    QTimer m_timer;
    Clock::time_point m_start, m_last;
    std::vector<double> m_stalls;
};

// Runs the event loop for ms.
void Pump(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until done() holds (looked at every 10 ms) or limitMs passed.
bool PumpUntil(const std::function<bool()>& done, int limitMs) {
    if (done())
        return true;
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    look.start(10);
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

// --- members as processes ------------------------------------------------------------------

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

void WriteMisc(const std::string& home, const std::string& drive, const std::string& ip,
               const std::string& loopback, uint32_t port) {
    const std::string ini = home + "/Misc.ini";
    const auto set = [&](const std::string& k, const std::string& v) {
        TrovUtil::CIniFile::WriteProfileString("MISC", k, v, ini);
    };
    set("NOUSETROV", "1");
    set("SOFTWARE_TYPE", "0");
    set("TROV_DRIVE", drive);
    set("LOCAL_IP", ip);
    set("LOOPBACK_SERVER_IP", loopback);
    set("PEER_PORT", std::to_string(port));
    set("LOGLEVEL", "-1");
}

// Whether something listens on ip:port (the namespace's TCP table; no probe connection).
bool Listening(const std::string& ip, uint32_t port) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (std::sscanf(ip.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) != 4)
        return false;
    char want[32];
    std::snprintf(want, sizeof want, "%02X%02X%02X%02X:%04X", d, c, b, a, port);
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    std::getline(tcp, line);
    while (std::getline(tcp, line)) {
        char local[64], remote[64], state[8];
        if (std::sscanf(line.c_str(), "%*s %63s %63s %7s", local, remote, state) == 3 &&
            want == std::string(local) && std::string(state) == "0A")
            return true;
    }
    return false;
}

struct MemberProcess {
    std::string name, ip, loopback, home, drive;
    pid_t pid = -1;

    std::string Box() const { return drive + "/My Box"; }

    bool Start(const std::string& quillora, uint32_t port, const std::string& root) {
        home = root + "/" + name + "/home";
        drive = root + "/" + name + "/drive";
        fs::create_directories(home);
        fs::create_directories(drive);
        WriteMisc(home, drive, ip, loopback, port);
        const std::string log = root + "/" + name + "/stderr.log";
        pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::unsetenv("QT_QPA_PLATFORM");
            ::execl(quillora.c_str(), "quillora", "--headless", "--home", home.c_str(),
                    static_cast<char*>(nullptr));
            std::_Exit(127);
        }
        const auto until = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < until) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                std::fprintf(stderr, "member %s ended at start; see %s\n", name.c_str(),
                             log.c_str());
                pid = -1;
                return false;
            }
            if (Listening(ip, port) && Listening(loopback, port) && fs::is_directory(Box()))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::fprintf(stderr, "member %s does not listen on %s:%u; see %s\n", name.c_str(),
                     ip.c_str(), port, log.c_str());
        return false;
    }

    void Signal(int sig) const {
        if (pid > 0)
            ::kill(pid, sig);
    }

    void Stop() {
        if (pid <= 0)
            return;
        ::kill(pid, SIGCONT);
        ::kill(pid, SIGTERM);
        for (int i = 0; i < 500; ++i) {
            if (::waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
};

// --- files ---------------------------------------------------------------------------------

bool MakeRandomFile(const std::string& path, uint64_t bytes) {
    std::ofstream out(path, std::ios::binary);
    std::vector<uint64_t> block(1 << 19);  // 4 MiB
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (uint64_t done = 0; done < bytes && out;) {
        for (uint64_t& w : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            w = x;
        }
        const uint64_t n = std::min<uint64_t>(bytes - done, block.size() * sizeof(uint64_t));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        done += n;
    }
    return static_cast<bool>(out);
}

void MakeEmptyFiles(const std::string& folder, int count, const char* stem, const char* ext) {
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "%s%05d.%s", stem, i, ext);
        WriteText(folder + "/" + name, "");
    }
}

bool SameFile(const std::string& a, const std::string& b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    std::vector<char> ba(1 << 22), bb(1 << 22);
    while (fa && fb) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        if (fa.gcount() != fb.gcount() ||
            std::memcmp(ba.data(), bb.data(), static_cast<size_t>(fa.gcount())) != 0)
            return false;
    }
    return fa.eof() && fb.eof();
}

// --- questions -----------------------------------------------------------------------------

// Hands questions to the window's asker once it is set; until then each takes its default.
struct ForwardingAsker : TrovApp::IAskUser {
    std::atomic<TrovApp::IAskUser*> target{nullptr};
    void Ask(const TrovApp::Question& q, Done done) override {
        if (TrovApp::IAskUser* t = target.load())
            t->Ask(q, std::move(done));
        else
            done(TrovApp::Reply{q.safeDefault, q.values, false});
    }
};

// --- navigation ----------------------------------------------------------------------------

// Navigates one view back and forth between its top and a folder; a new step starts only
// when the last listing has been shown (unless always is set, like a user who keeps
// clicking), and each shown listing's time from its step is kept.
class CNavigator : public QObject {
public:
    CNavigator(TrovGui::CMemberView* view, std::string folder, int periodMs, bool always)
        : m_view(view), m_folder(std::move(folder)), m_bAlways(always) {
        m_timer.setInterval(periodMs);
        connect(&m_timer, &QTimer::timeout, this, [this] { Step(); });
        connect(view, &TrovGui::CMemberView::listed, this, [this](bool ok, int) {
            if (!m_pending)
                return;
            (ok ? m_ok : m_failed)++;
            if (ok)
                m_latency.push_back(MsBetween(*m_pending, Clock::now()));
            m_pending.reset();
        });
    }
    void Start() { m_timer.start(); }
    void Stop() { m_timer.stop(); }
    int Ok() const { return m_ok; }
    int Failed() const { return m_failed; }
    int Steps() const { return m_steps; }
    double MedianMs() const {
        if (m_latency.empty())
            return -1;
        std::vector<double> v = m_latency;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
    void Reset() {
        m_ok = m_failed = m_steps = 0;
        m_latency.clear();
        m_pending.reset();
    }

private:
    void Step() {
        if (m_pending && !m_bAlways)
            return;
        ++m_steps;
        m_pending = Clock::now();
        m_view->Navigate(m_view->CurrentFolder().empty() ? m_folder : std::string());
    }

    TrovGui::CMemberView* m_view;
    std::string m_folder;
    bool m_bAlways;
    QTimer m_timer;
    std::optional<Clock::time_point> m_pending;
    int m_ok = 0, m_failed = 0, m_steps = 0;
    std::vector<double> m_latency;
};

// --- the listing ---------------------------------------------------------------------------

struct FillFigures {
    double fillMs = -1;     // reply at the view -> model filled (listed)
    double paintedMs = -1;  // reply at the view -> first paint of the list after it ended
    double totalMs = -1;    // navigate -> painted (fetch, parse and queue included)
    double stallMs = -1;    // the event loop's longest stall meanwhile
    int rows = 0;
};

double Median(std::vector<double> v) {
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
double Max(const std::vector<double>& v) {
    return v.empty() ? -1 : *std::max_element(v.begin(), v.end());
}

// The view's list of entries (found by its name, so the benchmark needs no more of the view's
// insides than its public signals).
QTreeView* ListOf(TrovGui::CMemberView* view) {
    return view->findChild<QTreeView*>(QStringLiteral("entries"));
}

// Waits for the first paint of viewport that ends after t.
bool WaitPainted(Clock::time_point t, int limitMs) {
    return PumpUntil([&] { return App()->paints > 0 && App()->lastPaintEnd > t; }, limitMs);
}

// The same number of rows, four text columns, into a plain model behind a tree view of the
// view's size: the cost of a list of that length with nothing of the view's own work.
FillFigures PlainFill(int rows, QSize size, CStallProbe& probe) {
    QTreeView tree;
    auto* model = new QStandardItemModel(0, 4, &tree);
    model->setHorizontalHeaderLabels({"Name", "Size", "Modified", "Type"});
    tree.setModel(model);
    tree.setRootIsDecorated(false);
    tree.setUniformRowHeights(true);
    tree.setSortingEnabled(true);
    tree.resize(size);
    tree.show();
    Pump(100);
    App()->watchViewport = tree.viewport();
    App()->paints = 0;
    probe.Begin();
    FillFigures f;
    const auto start = Clock::now();
    QTimer::singleShot(0, &tree, [&] {
        tree.setSortingEnabled(false);
        for (int i = 0; i < rows; ++i) {
            QList<QStandardItem*> row;
            row << new QStandardItem(QStringLiteral("file%1.dat").arg(i, 5, 10, QChar('0')))
                << new QStandardItem(QStringLiteral("0 bytes"))
                << new QStandardItem(QStringLiteral("1/1/26 12:00"))
                << new QStandardItem(QStringLiteral("Empty file"));
            model->appendRow(row);
        }
        tree.setSortingEnabled(true);
        for (int c = 1; c < 4; ++c)
            tree.resizeColumnToContents(c);
        f.fillMs = MsBetween(start, Clock::now());
    });
    PumpUntil([&] { return f.fillMs >= 0; }, 60000);
    const auto filled = Clock::now();
    WaitPainted(filled, 10000);
    f.paintedMs = MsBetween(start, App()->lastPaintEnd);
    f.totalMs = f.paintedMs;
    f.rows = model->rowCount();
    Pump(50);
    f.stallMs = probe.End("plain fill").maxMs;
    App()->watchViewport = nullptr;
    return f;
}

// Lists folder in view and waits until it is shown and painted.
FillFigures ViewFill(TrovGui::CMemberView* view, const std::string& folder, CStallProbe& probe) {
    App()->watchView = view;
    App()->watchViewport = ListOf(view)->viewport();
    App()->paints = 0;
    probe.Begin();
    FillFigures f;
    std::optional<Clock::time_point> listedAt;
    bool ok = false;
    auto conn = QObject::connect(view, &TrovGui::CMemberView::listed, view, [&](bool good, int) {
        listedAt = Clock::now();
        ok = good;
    });
    const auto start = Clock::now();
    view->Navigate(folder);
    PumpUntil([&] { return listedAt.has_value(); }, 120000);
    QObject::disconnect(conn);
    if (listedAt && ok) {
        const auto reply = App()->lastViewCall;
        WaitPainted(*listedAt, 10000);
        f.fillMs = MsBetween(reply, *listedAt);
        f.paintedMs = MsBetween(reply, App()->lastPaintEnd);
        f.totalMs = MsBetween(start, App()->lastPaintEnd);
        f.rows = view->Model()->rowCount();
        // CLOCK_MONOTONIC seconds, for a profile's time filter (perf record -k CLOCK_MONOTONIC).
        const auto secs = [](Clock::time_point t) {
            return std::chrono::duration<double>(t.time_since_epoch()).count();
        };
        std::fprintf(stderr, "view fill: monotonic %.6f,%.6f\n", secs(reply), secs(*listedAt));
    }
    Pump(50);
    f.stallMs = probe.End("view fill").maxMs;
    App()->watchView = App()->watchViewport = nullptr;
    return f;
}

// The command-line client's listing of the same folder, as a process (home: a member's, for
// its source address); its output goes to /dev/null. Milliseconds, or -1 when it failed.
double CliListMs(const std::string& cli, const std::string& home, uint32_t port,
                 const std::string& ip, const std::string& folder) {
    const auto a = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open("/dev/null", O_WRONLY);
        ::dup2(fd, 1);
        const std::string portText = std::to_string(port);
        ::execl(cli.c_str(), "quillora-cli", "--home", home.c_str(), "--port", portText.c_str(),
                "--no-progress", "list", ip.c_str(), folder.c_str(), static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return -1;
    return MsBetween(a, Clock::now());
}

// The listing's fetch and parse alone, as the view's worker runs them (not on the GUI thread).
void FetchAndParse(TrovApp::CSession& session, const std::string& ip, const std::string& folder,
                   double& fetchMs, double& parseMs, size_t& entries) {
    std::thread t([&] {
        session.Run([&] {
            TrovApp::HelperOptions opt;
            opt.port = session.Settings().port;
            std::string text;
            const auto a = Clock::now();
            const uint8_t code = TrovApp::RunGetFileList(ip, 1, folder, text, opt);
            const auto b = Clock::now();
            std::vector<TrovApp::FileListEntry> out;
            const bool parsed = code == 0 && TrovApp::ParseFileListText(text, out);
            const auto c = Clock::now();
            fetchMs = code == 0 ? MsBetween(a, b) : -1;
            parseMs = parsed ? MsBetween(b, c) : -1;
            entries = out.size();
        });
    });
    t.join();
}

// --- report --------------------------------------------------------------------------------

void PrintStalls(const std::vector<StallFigures>& phases) {
    const StallFigures& idle = phases.front();
    std::printf(
        "\nEvent-loop stall (5 ms precise timer; ms beyond the interval), goal max < 50 ms\n");
    std::printf("%-34s %6s %7s %9s %9s %9s %10s %10s\n", "phase", "s", "ticks", "max ms", "p99 ms",
                "mean ms", "max/idle", "p99/idle");
    for (const StallFigures& f : phases) {
        const auto ratio = [](double a, double b) { return b > 0.01 ? a / b : 0.0; };
        std::printf("%-34s %6.1f %7zu %9.2f %9.2f %9.3f %10.1f %10.1f\n", f.phase.c_str(),
                    f.seconds, f.ticks, f.maxMs, f.p99Ms, f.meanMs, ratio(f.maxMs, idle.maxMs),
                    ratio(f.p99Ms, idle.p99Ms));
    }
}

void PrintLongEvents() {
    const auto& events = App()->longEvents;
    std::printf("\nGUI-thread events of 20 ms or more (depth 1 = straight from the loop)\n");
    if (events.empty()) {
        std::printf("  none\n");
        return;
    }
    std::map<std::string, std::vector<const LongEvent*>> byPhase;
    for (const LongEvent& e : events)
        byPhase[e.phase].push_back(&e);
    for (auto& [phase, list] : byPhase) {
        std::sort(list.begin(), list.end(),
                  [](const LongEvent* a, const LongEvent* b) { return a->ms > b->ms; });
        std::printf("  %s: %zu\n", phase.c_str(), list.size());
        for (size_t i = 0; i < list.size() && i < 6; ++i)
            std::printf("    %8.1f ms  depth %d  %s  event %d\n", list[i]->ms, list[i]->depth + 1,
                        list[i]->receiver.c_str(), list[i]->type);
    }
}

std::string LoadAverage() {
    std::ifstream f("/proc/loadavg");
    std::string a, b, c;
    f >> a >> b >> c;
    return a + " " + b + " " + c;
}

bool ParseArgs(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--file-mib" && more)
            o.fileMib = std::atoi(argv[++i]);
        else if (a == "--entries" && more)
            o.entries = std::atoi(argv[++i]);
        else if (a == "--rounds" && more)
            o.rounds = std::atoi(argv[++i]);
        else if (a == "--recv-limit-ms" && more)
            o.recvLimitMs = std::atoi(argv[++i]);
        else if (a == "--perf-hold-ms" && more)
            o.perfHoldMs = std::atoi(argv[++i]);
        else if (a == "--port" && more)
            o.port = static_cast<uint32_t>(std::atoi(argv[++i]));
        else if (a == "--quillora" && more)
            o.quillora = argv[++i];
        else if (a == "--cli" && more)
            o.cli = argv[++i];
        else if (a == "--work" && more)
            o.work = argv[++i];
        else
            return false;
    }
    return o.fileMib > 0 && o.entries > 0 && o.rounds > 0 && o.recvLimitMs > 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    if (!ParseArgs(argc, argv, opt)) {
        std::fprintf(stderr,
                     "usage: gui_responsiveness [--file-mib N] [--entries N] [--rounds N] "
                     "[--recv-limit-ms N] [--quillora PATH] [--cli PATH] [--work DIR] [--port N] "
                     "[--perf-hold-ms N]\n");
        return 2;
    }
    if (opt.quillora.empty())
        opt.quillora =
            (fs::canonical("/proc/self/exe").parent_path().parent_path() / "app" / "quillora")
                .string();
    if (opt.cli.empty())
        opt.cli = (fs::path(opt.quillora).parent_path().parent_path() / "tools" / "quillora-cli")
                      .string();
    if (opt.port == 0)
        opt.port = 20000 + static_cast<uint32_t>(::getpid() % 20000);
    if (opt.work.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        opt.work = fs::is_directory("/dev/shm") ? "/dev/shm" : (tmp ? tmp : "/tmp");
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    CBenchApp app(argc, argv);
    std::string error;
    if (!TrovUtil::CTextCatalogue::Instance().LoadDefault(&error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::string pattern = opt.work + "/quillora-guibench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string root = pattern;
    std::printf(
        "gui_responsiveness: work %s, port %u, file %d MiB, %d entries, %d rounds, "
        "receive limit %d ms, load average %s\n",
        root.c_str(), opt.port, opt.fileMib, opt.entries, opt.rounds, opt.recvLimitMs,
        LoadAverage().c_str());
    std::fflush(stdout);

    int exitCode = 0;
    MemberProcess b, c;
    b.name = "B", b.ip = "127.84.0.3", b.loopback = "127.84.1.3";
    c.name = "C", c.ip = "127.84.0.4", c.loopback = "127.84.1.4";
    {
        if (!b.Start(opt.quillora, opt.port, root) || !c.Start(opt.quillora, opt.port, root)) {
            b.Stop();
            c.Stop();
            fs::remove_all(root);
            return 1;
        }
        const uint64_t fileBytes = static_cast<uint64_t>(opt.fileMib) << 20;
        MakeRandomFile(b.Box() + "/big.bin", fileBytes);
        MakeEmptyFiles(b.Box() + "/small", 200, "b", "txt");
        MakeEmptyFiles(c.Box() + "/small", 200, "c", "txt");
        MakeEmptyFiles(c.Box() + "/many", opt.entries, "entry", "dat");

        // This PC: a session in this process, as the program makes it.
        const std::string home = root + "/A/home", drive = root + "/A/drive";
        fs::create_directories(home);
        fs::create_directories(drive);
        WriteMisc(home, drive, "127.84.0.2", "127.84.1.2", opt.port);
        WriteText(home + "/Member.xml", "<?xml version=\"1.0\"?>\n<Member ip=\"" + b.ip +
                                            "\"/>\n<Member ip=\"" + c.ip + "\"/>\n");
        TrovGui::CSessionBridge bridge;
        TrovGui::CDialogAsker asker;
        ForwardingAsker forward;
        TrovApp::SessionOptions so;
        so.home = home;
        so.asker = &forward;
        so.timing.socketRecvLimitMs = opt.recvLimitMs;
        so.timing.memberRequestLimitMs = 3000;
        TrovApp::CSession session(so);
        session.AddObserver(&bridge);
        TrovApp::UserMessage failure;
        if (!session.Start(failure)) {
            std::fprintf(stderr, "this PC's session did not start: %s\n", failure.text.c_str());
            b.Stop();
            c.Stop();
            fs::remove_all(root);
            return 1;
        }
        fs::create_directories(drive + "/My Box");
        MakeEmptyFiles(drive + "/My Box/small", 200, "a", "txt");

        // Dialogs (a job's error question, a message) are noted and closed: closing gives the
        // question's safe default.
        std::vector<std::string> dialogs;
        QTimer dialogCloser;
        QObject::connect(&dialogCloser, &QTimer::timeout, [&] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                dialogs.push_back(App()->phase + ": " + modal->windowTitle().toStdString());
                modal->close();
            }
        });
        dialogCloser.start(50);

        auto frame = std::make_unique<TrovGui::CTrovMainFrame>(session, bridge, asker);
        forward.target = &asker;
        frame->show();
        TrovGui::CMemberView* viewA = frame->OpenMemberView("127.84.0.2", "A");
        TrovGui::CMemberView* viewB = frame->OpenMemberView(QString::fromStdString(b.ip), "B");
        TrovGui::CMemberView* viewC = frame->OpenMemberView(QString::fromStdString(c.ip), "C");
        int firstListings = 0;
        for (auto* v : {viewA, viewB, viewC})
            QObject::connect(v, &TrovGui::CMemberView::listed, v,
                             [&firstListings](bool, int) { ++firstListings; });
        if (!PumpUntil([&] { return firstListings >= 3; }, 20000)) {
            std::fprintf(stderr, "the views did not list their members\n");
            exitCode = 1;
        }
        Pump(1000);  // discovery and the first paints settle
        if (opt.perfHoldMs > 0) {
            std::printf("holding %d ms (pid %d) for a profiler\n", opt.perfHoldMs, ::getpid());
            std::fflush(stdout);
            Pump(opt.perfHoldMs);
        }

        CStallProbe probe;
        std::vector<StallFigures> phases;
        const auto phase = [&](const std::string& name, const std::function<void()>& run) {
            App()->phase = name;
            probe.Begin();
            run();
            phases.push_back(probe.End(name));
            App()->phase = "between";
        };
        CNavigator navA(viewA, "My Box\\small", 250, false);
        CNavigator navC(viewC, "My Box\\small", 250, false);
        CNavigator navB(viewB, "My Box\\small", 500, true);

        phase("idle", [] { Pump(3000); });
        phase("idle, navigating live views", [&] {
            navA.Start();
            navC.Start();
            Pump(3000);
            navA.Stop();
            navC.Stop();
        });
        const int idleNavOk = navA.Ok() + navC.Ok();
        const double idleNavMsA = navA.MedianMs(), idleNavMsC = navC.MedianMs();
        navA.Reset();
        navC.Reset();

        // The copy: from member B to this PC's box, as a paste into this PC's view does it.
        quint64 jobId = 0;
        std::optional<TrovApp::JobEnd> jobEnd;
        uint64_t remaining = fileBytes;
        QObject::connect(&bridge, &TrovGui::CSessionBridge::jobStarted, &app,
                         [&](quint64 id, int) { jobId = id; });
        QObject::connect(&bridge, &TrovGui::CSessionBridge::jobProgress, &app,
                         [&](const TrovApp::JobProgress& p) {
                             if (p.totalBytes != 0)
                                 remaining = p.remainingBytes;
                         });
        QObject::connect(&bridge, &TrovGui::CSessionBridge::jobEnded, &app,
                         [&](const TrovApp::JobEnd& e) { jobEnd = e; });
        const auto copied = [&] { return fileBytes - std::min(remaining, fileBytes); };
        Clock::time_point copyStart;
        uint64_t atStop = 0, atCont = 0;
        int progressWindows = 0;
        phase("copy", [&] {
            TrovApp::CopyRequest request;
            request.sourceIp = b.ip;
            request.sources = {"My Box\\big.bin"};
            request.destIp = session.LoopbackAddress();
            request.destination = "My Box";
            request.displayName = "A";
            copyStart = Clock::now();
            const TrovApp::CopyCheck check = session.FileOperations()->CopyItems(request);
            if (check.jobId == 0) {
                std::fprintf(stderr, "the copy did not start\n");
                return;
            }
            PumpUntil([&] { return jobEnd.has_value() || copied() * 3 >= fileBytes; }, 60000);
            progressWindows = frame->ProgressWindow(jobId) != nullptr ? 1 : 0;
        });
        atStop = copied();
        b.Signal(SIGSTOP);
        phase("B stopped, navigating B's view", [&] {
            navB.Start();
            Pump(6000);
            navB.Stop();
        });
        phase("B stopped, navigating live views", [&] {
            navA.Start();
            navC.Start();
            Pump(6000);
            navA.Stop();
            navC.Stop();
        });
        atCont = copied();
        b.Signal(SIGCONT);
        phase("copy resumed", [&] { PumpUntil([&] { return jobEnd.has_value(); }, 300000); });
        const double copySeconds = MsBetween(copyStart, Clock::now()) / 1000.0;
        phase("idle again", [] { Pump(2000); });

        // The listing of a big folder, beside a plain model of the same size.
        std::vector<double> viewFill, viewPainted, viewTotal, viewStall;
        std::vector<double> plainFill, plainPainted, plainStall, cliList, sortMs;
        int rows = 0, plainRows = 0;
        double fetchMs = -1, parseMs = -1;
        size_t fetched = 0;
        App()->phase = "listing";
        for (int r = 0; r < opt.rounds; ++r) {
            const FillFigures plain = PlainFill(opt.entries, ListOf(viewC)->size(), probe);
            plainFill.push_back(plain.fillMs);
            plainPainted.push_back(plain.paintedMs);
            plainStall.push_back(plain.stallMs);
            plainRows = plain.rows;
            const FillFigures v = ViewFill(viewC, "My Box\\many", probe);
            viewFill.push_back(v.fillMs);
            viewPainted.push_back(v.paintedMs);
            viewTotal.push_back(v.totalMs);
            viewStall.push_back(v.stallMs);
            rows = v.rows;
            cliList.push_back(CliListMs(opt.cli, b.home, opt.port, c.ip, "My Box\\many"));
            // Sorting the shown rows by a column, as a click on its header does (on the GUI
            // thread), then back to names.
            for (const auto& [column, order] :
                 {std::pair{TrovGui::CEntryModel::kSize, Qt::DescendingOrder},
                  std::pair{TrovGui::CEntryModel::kModified, Qt::AscendingOrder},
                  std::pair{TrovGui::CEntryModel::kName, Qt::AscendingOrder}}) {
                QElapsedTimer sortTimer;
                sortTimer.start();
                viewC->Model()->sort(column, order);
                sortMs.push_back(static_cast<double>(sortTimer.nsecsElapsed()) / 1e6);
            }
            viewC->Navigate("My Box\\small");
            PumpUntil([&] { return viewC->Model()->rowCount() < opt.entries; }, 30000);
            Pump(200);
        }
        FetchAndParse(session, c.ip, "My Box\\many", fetchMs, parseMs, fetched);
        App()->phase = "end";

        // Report.
        PrintStalls(phases);
        std::printf(
            "\nCopy of %d MiB from B to this PC: %s in %.1f s (%.0f MB/s overall); "
            "%.0f MiB had arrived at SIGSTOP, %.0f MiB at SIGCONT; progress window "
            "open during the copy: %s\n",
            opt.fileMib,
            !jobEnd                                                     ? "did not end"
            : jobEnd->cancelled                                         ? "cancelled"
            : jobEnd->result != 0                                       ? "failed"
            : SameFile(b.Box() + "/big.bin", drive + "/My Box/big.bin") ? "identical"
                                                                        : "DIFFERENT",
            copySeconds, static_cast<double>(fileBytes) / 1e6 / copySeconds,
            static_cast<double>(atStop) / (1 << 20), static_cast<double>(atCont) / (1 << 20),
            progressWindows ? "yes" : "no");
        if (!jobEnd || jobEnd->cancelled || jobEnd->result != 0)
            exitCode = 1;
        std::printf(
            "Listings shown (step -> shown, median ms of this PC's / C's view): idle, "
            "navigating: %d (%.1f / %.1f); B stopped: B's view %d steps, %d shown, %d "
            "failed; live views %d shown (%.1f / %.1f)\n",
            idleNavOk, idleNavMsA, idleNavMsC, navB.Steps(), navB.Ok(), navB.Failed(),
            navA.Ok() + navC.Ok(), navA.MedianMs(), navC.MedianMs());

        std::printf(
            "\nListing %d entries (C's view; median / max of %d rounds), goal: filled "
            "< 1000 ms from the reply\n",
            opt.entries, opt.rounds);
        std::printf("%-44s %10s %10s\n", "", "median ms", "max ms");
        const auto row = [](const char* what, const std::vector<double>& v) {
            std::printf("%-44s %10.1f %10.1f\n", what, Median(v), Max(v));
        };
        row("view: reply at the view -> model filled", viewFill);
        row("view: reply at the view -> painted", viewPainted);
        row("view: navigate -> painted", viewTotal);
        row("view: longest event-loop stall", viewStall);
        row("plain model: fill", plainFill);
        row("plain model: fill -> painted", plainPainted);
        row("plain model: longest event-loop stall", plainStall);
        row("quillora-cli list of the same folder", cliList);
        row("view: sort by a column (size, time, name)", sortMs);
        std::printf(
            "fetch on the worker %.1f ms, parse %.1f ms (%zu entries); rows in the view "
            "%d, in the plain model %d; view fill / plain fill %.1f, painted / painted "
            "%.1f\n",
            fetchMs, parseMs, fetched, rows, plainRows,
            Median(viewFill) / std::max(0.001, Median(plainFill)),
            Median(viewPainted) / std::max(0.001, Median(plainPainted)));
        std::printf("view navigate -> painted / quillora-cli list: %.2f (goal <= 1.2)\n",
                    Median(viewTotal) / std::max(0.001, Median(cliList)));
        if (rows != opt.entries || *std::min_element(cliList.begin(), cliList.end()) < 0)
            exitCode = 1;

        PrintLongEvents();
        std::printf("\nDialogs closed: %zu\n", dialogs.size());
        for (const std::string& d : dialogs)
            std::printf("  %s\n", d.c_str());
        std::printf("load average at the end: %s\n", LoadAverage().c_str());

        dialogCloser.stop();
        frame.reset();
        session.Shutdown();
    }
    b.Stop();
    c.Stop();
    fs::remove_all(root);
    return exitCode;
}
