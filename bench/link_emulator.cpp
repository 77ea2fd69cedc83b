// A slow network link between two network namespaces, in user space, for kernels without the
// netem queueing discipline: a TUN device in each namespace, and every IP packet that leaves
// one is handed to the other after the link's serialisation time (its rate) and a delay with
// jitter. Each direction is its own link, as netem on both ends of a veth pair would be:
//
//   link_emulator NETNS_A DEV_A NETNS_B DEV_B [--delay-ms 2] [--jitter-ms 1]
//                 [--rate-mbit 300] [--limit 1000]
//
// NETNS_x are namespace files (/run/netns/NAME); the devices are created there and vanish
// when the program ends. "READY" on stdout says both exist; the caller then gives them their
// addresses. SIGTERM or SIGINT ends it; it prints the packets it carried and dropped.
//
// The delay of each packet is uniform in [delay - jitter, delay + jitter]; packets keep their
// order (a packet never leaves before the one ahead of it). A direction holds at most --limit
// packets; more are dropped, like netem's queue limit. The rate counts each packet with the
// 14 bytes of the Ethernet header a veth would carry.
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace {

using Ns = int64_t;  // CLOCK_MONOTONIC nanoseconds

Ns Now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<Ns>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) {
    g_stop = 1;
}

// Opens a TUN device (IP packets, no extra header) named dev inside the namespace file ns.
int OpenTunIn(const char* ns, const char* dev) {
    const int nsFd = ::open(ns, O_RDONLY | O_CLOEXEC);
    if (nsFd < 0 || ::setns(nsFd, CLONE_NEWNET) != 0) {
        std::fprintf(stderr, "link_emulator: cannot enter %s: %s\n", ns, std::strerror(errno));
        std::exit(2);
    }
    ::close(nsFd);
    const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    ifreq ifr{};
    ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::snprintf(ifr.ifr_name, IFNAMSIZ, "%s", dev);
    if (fd < 0 || ::ioctl(fd, TUNSETIFF, &ifr) != 0) {
        std::fprintf(stderr, "link_emulator: cannot create %s in %s: %s\n", dev, ns,
                     std::strerror(errno));
        std::exit(2);
    }
    return fd;
}

struct Packet {
    Ns due;
    std::vector<uint8_t> bytes;
};

// One direction of the link: packets read from `in`, written to `out` when due.
struct Direction {
    int in = -1;
    int out = -1;
    std::deque<Packet> queue;
    Ns wireFree = 0;  // when the sender's side of the link has sent its last packet
    Ns lastDue = 0;
    uint64_t carried = 0, dropped = 0;
};

struct Settings {
    Ns delay = 2000000;
    Ns jitter = 1000000;
    double bitsPerNs = 0.3;  // 300 Mbit/s
    size_t limit = 1000;
};

void ReadAll(Direction& d, const Settings& s, std::mt19937_64& rng) {
    std::uniform_int_distribution<Ns> jitter(-s.jitter, s.jitter);
    uint8_t buf[65536];
    for (;;) {
        const ssize_t n = ::read(d.in, buf, sizeof buf);
        if (n <= 0)
            return;  // EAGAIN: nothing more now
        if (d.queue.size() >= s.limit) {
            ++d.dropped;
            continue;
        }
        const Ns now = Now();
        d.wireFree = std::max(d.wireFree, now) +
                     static_cast<Ns>(static_cast<double>(n + 14) * 8.0 / s.bitsPerNs);
        const Ns due = std::max(d.wireFree + s.delay + jitter(rng), d.lastDue);
        d.lastDue = due;
        d.queue.push_back({due, std::vector<uint8_t>(buf, buf + n)});
    }
}

void WriteDue(Direction& d, Ns now) {
    while (!d.queue.empty() && d.queue.front().due <= now) {
        const Packet& p = d.queue.front();
        if (::write(d.out, p.bytes.data(), p.bytes.size()) < 0)
            ++d.dropped;
        else
            ++d.carried;
        d.queue.pop_front();
    }
}

double Arg(int& i, int argc, char** argv) {
    if (i + 1 >= argc) {
        std::fprintf(stderr, "link_emulator: %s needs a number\n", argv[i]);
        std::exit(1);
    }
    return std::atof(argv[++i]);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr,
                     "usage: link_emulator NETNS_A DEV_A NETNS_B DEV_B [--delay-ms D] "
                     "[--jitter-ms J] [--rate-mbit R] [--limit PACKETS]\n");
        return 1;
    }
    Settings s;
    for (int i = 5; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--delay-ms")
            s.delay = static_cast<Ns>(Arg(i, argc, argv) * 1e6);
        else if (a == "--jitter-ms")
            s.jitter = static_cast<Ns>(Arg(i, argc, argv) * 1e6);
        else if (a == "--rate-mbit")
            s.bitsPerNs = Arg(i, argc, argv) / 1000.0;
        else if (a == "--limit")
            s.limit = static_cast<size_t>(Arg(i, argc, argv));
        else {
            std::fprintf(stderr, "link_emulator: unknown option %s\n", a.c_str());
            return 1;
        }
    }
    if (s.bitsPerNs <= 0 || s.jitter < 0 || s.jitter > s.delay || s.limit == 0) {
        std::fprintf(stderr, "link_emulator: need rate > 0, 0 <= jitter <= delay, limit > 0\n");
        return 1;
    }
    const int a = OpenTunIn(argv[1], argv[2]);
    const int b = OpenTunIn(argv[3], argv[4]);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    std::printf("READY\n");
    std::fflush(stdout);

    Direction ab, ba;
    ab.in = a, ab.out = b;
    ba.in = b, ba.out = a;
    std::mt19937_64 rng(std::random_device{}());
    while (!g_stop) {
        Ns next = -1;
        for (const Direction* d : {&ab, &ba}) {
            if (!d->queue.empty() && (next < 0 || d->queue.front().due < next))
                next = d->queue.front().due;
        }
        timespec wait{1, 0};
        if (next >= 0) {
            const Ns left = std::max<Ns>(0, next - Now());
            wait = {static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
        }
        pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        if (::ppoll(fds, 2, &wait, nullptr) < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN)
            ReadAll(ab, s, rng);
        if (fds[1].revents & POLLIN)
            ReadAll(ba, s, rng);
        const Ns now = Now();
        WriteDue(ab, now);
        WriteDue(ba, now);
    }
    std::fprintf(stderr,
                 "link_emulator: %s->%s carried %llu dropped %llu; %s->%s carried %llu "
                 "dropped %llu packets\n",
                 argv[2], argv[4], static_cast<unsigned long long>(ab.carried),
                 static_cast<unsigned long long>(ab.dropped), argv[4], argv[2],
                 static_cast<unsigned long long>(ba.carried),
                 static_cast<unsigned long long>(ba.dropped));
    return 0;
}
