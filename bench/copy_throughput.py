#!/usr/bin/env python3
"""Copy throughput of the copy job against smbclient and a raw TCP stream, in one run.

Three parts, each comparing figures measured side by side (never single absolute times):

  loopback  one file (1 GiB of random bytes) on tmpfs, in rounds that interleave: the job's
            download from member B to this PC, the job's relay from B to member C (mode 3, the
            client speaking as member A), smbclient's get from a private Samba server, and
            netcat streaming the file over one TCP connection. MB/s (median), the ratios
            job/smbclient, job/nc and relay/get, and CPU seconds per GiB of all processes
            involved (members and smbd: utime+stime of their process trees from /proc; clients
            and netcat: their rusage).
  tree      10 000 files of 4 KiB in nested folders: files/s of the job (a folder copy, which
            needs the client's `cp`) and of smbclient's recursive mget, same rounds.
  netns     the loopback file between two network namespaces joined by an emulated Wi-Fi link
            (2 ms delay each way, 1 ms jitter, 300 Mbit/s): MB/s of the job's download, of
            smbclient's get and of netcat, and their ratio to the link rate. Needs root (or
            `sudo -n`). Uses a veth pair with netem on both ends where the kernel has netem,
            else bench/link_emulator (the same link in user space, between two TUN devices).

  bench/copy_throughput.py [--build BUILD_DIR] [--rounds 3] [--size-mib 1024]
                           [--parts loopback,tree,netns] [--netns-size-mib N] [--files 10000]

Everything runs in a temporary folder on /dev/shm, on addresses of 127.0.0.0/8 and inside the
namespaces the script creates; all of it is removed at the end. The Samba server is a private
instance (own configuration, state and port, a guest share of member B's box). Its programs:
bench/setup-bench-deps.sh. Figures: docs/performance.md, "Copy throughput".
"""

import argparse
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CLK_TCK = os.sysconf("SC_CLK_TCK")
GIB = 1 << 30
PEER_PORT = 10101
BOX = "My Box"  # the member's default box, open to other members


def log(text):
    print(text, flush=True)


# --- processes -----------------------------------------------------------------------------

def ns_prefix(ns):
    """The command prefix that runs a program inside network namespace ns (none: here)."""
    return ["ip", "netns", "exec", ns] if ns else []


def run_timed(argv, stdin=None, stdout=None, timeout=900):
    """Runs a client to its end: (exit code, wall seconds, CPU seconds from its rusage)."""
    with open(stdin or os.devnull, "rb") as fin, open(stdout or os.devnull, "wb") as fout, \
            tempfile.TemporaryFile() as ferr:
        t0 = time.perf_counter()
        p = subprocess.Popen(argv, stdin=fin, stdout=fout, stderr=ferr)
        watchdog = threading.Timer(timeout, lambda: os.kill(p.pid, signal.SIGKILL))
        watchdog.daemon = True
        watchdog.start()
        try:
            _, status, usage = os.wait4(p.pid, 0)
        except BaseException:  # the run is ending (a signal): the client ends with it
            p.kill()
            p.wait()
            raise
        finally:
            watchdog.cancel()
        seconds = time.perf_counter() - t0
        p.returncode = os.waitstatus_to_exitcode(status)
        if p.returncode != 0:
            ferr.seek(0)
            log(f"    {' '.join(argv)}: exit code {p.returncode}: "
                f"{ferr.read().decode(errors='replace').strip()[-400:]}")
        return p.returncode, seconds, usage.ru_utime + usage.ru_stime


def proc_stat(pid):
    """(parent pid, CPU ticks of the process and of its reaped children), or None."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            text = f.read()
    except OSError:
        return None
    fields = text[text.rindex(")") + 2:].split()
    # fields[0] is field 3 (state): ppid is field 4, utime..cstime are fields 14..17
    return int(fields[1]), sum(int(x) for x in fields[11:15])


def descendants(pid):
    """pid and all its live descendants."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            st = proc_stat(int(entry))
            if st:
                children.setdefault(st[0], []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(children.get(p, []))
    return found


def wait_listening(popen, what, ip, port, log_path="", seconds=20):
    """Waits until the process (in whatever namespace) listens on ip:port. Reads the
    process's own /proc/PID/net/tcp, so no probe connection reaches the server."""
    a, b, c, d = (int(x) for x in ip.split("."))
    want = f"{d:02X}{c:02X}{b:02X}{a:02X}:{port:04X}"
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        if popen.poll() is not None:
            raise RuntimeError(f"{what} ended (exit code {popen.returncode}) {log_path}")
        try:
            with open(f"/proc/{popen.pid}/net/tcp") as f:
                for line in f.readlines()[1:]:
                    cols = line.split()
                    if cols[1] == want and cols[3] == "0A":
                        return
        except OSError:
            pass
        time.sleep(0.02)
    raise RuntimeError(f"{what} does not listen on {ip}:{port} {log_path}")


class Server:
    """A long-running process the script started (a member, smbd, the link emulator)."""

    def __init__(self, name, argv, log_path, ns=None, stdout=subprocess.DEVNULL):
        self.name = name
        with open(log_path, "wb") as err:
            # Its own session: smbd signals its whole process group when it ends.
            self.popen = subprocess.Popen(ns_prefix(ns) + argv, stdin=subprocess.DEVNULL,
                                          stdout=stdout, stderr=err, start_new_session=True)
        self.pid = self.popen.pid
        self.log_path = log_path
        self.baseline = None

    def wait_listening(self, ip, port):
        wait_listening(self.popen, self.name, ip, port, self.log_path)

    def settle(self):
        """Notes the processes of its tree once it has started all of them."""
        self.baseline = set(descendants(self.pid))

    def cpu_seconds(self):
        """CPU seconds of its whole tree, after the helpers started for a client (smbd forks
        one per connection) have ended and been reaped into their parent's figures."""
        until = time.monotonic() + 5
        while self.baseline and not set(descendants(self.pid)) <= self.baseline and \
                time.monotonic() < until:
            time.sleep(0.02)
        ticks = 0
        for p in descendants(self.pid):
            st = proc_stat(p)
            ticks += st[1] if st else 0
        return ticks / CLK_TCK

    def stop(self):
        if self.popen.poll() is None:
            self.popen.terminate()
            try:
                self.popen.wait(10)
            except subprocess.TimeoutExpired:
                self.popen.kill()
                self.popen.wait()


def server_cpu(servers):
    return sum(s.cpu_seconds() for s in servers)


# --- the client's command line (the one place that knows it) -------------------------------

def client_has_cp(cli):
    out = subprocess.run([cli, "--help"], capture_output=True, text=True).stdout
    return re.search(r"^\s+cp\s", out, re.M) is not None


def job_copy_argv(env, home, src_member, src_path, dst_member, dst_folder, folder=False):
    """The client's command line that copies src_path of src_member into the folder dst_folder
    of dst_member (None: this PC) with the copy job; None when this client cannot do it.
    With `cp` (the job): cp [-r] MEMBER:PATH MEMBER:FOLDER or cp [-r] MEMBER:PATH LOCAL-FOLDER
    (a folder target takes the source into it). Without it only a single file to this PC can
    be copied, by `get MEMBER REMOTE LOCAL-FOLDER`."""
    base = [env.cli, "--home", home, "--no-progress"]
    if env.has_cp:
        target = dst_folder if dst_member is None else f"{dst_member}:{dst_folder}"
        return base + ["cp"] + (["-r"] if folder else []) + [f"{src_member}:{src_path}", target]
    if dst_member is not None or folder:
        return None
    return base + ["get", src_member, src_path, dst_folder]


# --- members, Samba, netcat ----------------------------------------------------------------

class Member:
    """A headless member with its own home, drive (shared folder) and addresses."""

    def __init__(self, env, name, ip, loopback_ip, ns=None):
        self.name, self.ip, self.ns = name, ip, ns
        self.loopback_ip = loopback_ip
        self.home = os.path.join(env.work, name, "home")
        self.drive = os.path.join(env.work, name, "drive")
        os.makedirs(self.home)
        os.makedirs(self.drive)
        with open(os.path.join(self.home, "Misc.ini"), "w") as f:
            f.write(f"[MISC]\nNOUSETROV=1\nSOFTWARE_TYPE=0\nTROV_DRIVE={self.drive}\n"
                    f"LOCAL_IP={ip}\nLOOPBACK_SERVER_IP={loopback_ip}\nLOGLEVEL=-1\n")
        self.server = Server(f"member {name}", [env.quillora, "--headless", "--home", self.home],
                             os.path.join(env.work, name, "stderr.log"), ns)
        self.server.wait_listening(ip, PEER_PORT)
        self.server.wait_listening(loopback_ip, PEER_PORT)
        self.box = os.path.join(self.drive, BOX)
        until = time.monotonic() + 10
        while not os.path.isdir(self.box) and time.monotonic() < until:
            time.sleep(0.02)
        if not os.path.isdir(self.box):
            raise RuntimeError(f"member {name} made no \"{BOX}\"")
        self.server.settle()
        env.servers.append(self.server)


class Samba:
    """A private smbd: own configuration, state and port; one guest share, read only. It
    listens on ip alone; prefix is the length of the network ip belongs to."""

    def __init__(self, env, name, ip, prefix, port, share_path, ns=None):
        self.ip, self.port = ip, port
        d = os.path.join(env.work, name)
        for sub in ("state", "cache", "lock", "pid", "private", "ncalrpc"):
            os.makedirs(os.path.join(d, sub))
        user = subprocess.run(["id", "-un"], capture_output=True, text=True).stdout.strip()
        self.conf = os.path.join(d, "smb.conf")
        with open(self.conf, "w") as f:
            f.write(f"""[global]
  interfaces = {ip}/{prefix}
  bind interfaces only = yes
  smb ports = {port}
  server role = standalone server
  map to guest = Bad User
  guest account = {user}
  lock directory = {d}/lock
  state directory = {d}/state
  cache directory = {d}/cache
  pid directory = {d}/pid
  private dir = {d}/private
  ncalrpc dir = {d}/ncalrpc
  log file = {d}/log.%m
  load printers = no
  disable spoolss = yes
  printing = bsd
  printcap name = /dev/null
  disable netbios = yes
[bench]
  path = {share_path}
  read only = yes
  guest ok = yes
  guest only = yes
  force user = {user}
""")
        smbd = shutil.which("smbd") or "/usr/sbin/smbd"
        self.server = Server("smbd", [smbd, "--foreground", "--no-process-group",
                                      f"--configfile={self.conf}"],
                             os.path.join(d, "stderr.log"), ns)
        self.server.wait_listening(ip, port)
        time.sleep(0.5)  # its helper processes
        self.server.settle()
        env.servers.append(self.server)

    def client_argv(self, commands, ns=None):
        return ns_prefix(ns) + ["smbclient", f"//{self.ip}/bench", "-p", str(self.port), "-N",
                                "-s", self.conf, "-c", commands]


def nc_stream(env, src, dst, ip, port, recv_ns=None, send_ns=None):
    """netcat streams src into dst over one TCP connection: (ok, seconds, CPU seconds)."""
    with open(dst, "wb") as out:
        receiver = subprocess.Popen(ns_prefix(recv_ns) + ["nc", "-l", ip, str(port)],
                                    stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=subprocess.DEVNULL)
    try:
        wait_listening(receiver, "nc -l", ip, port)
        t0 = time.perf_counter()
        rc, _, send_cpu = run_timed(ns_prefix(send_ns) + ["nc", "-N", ip, str(port)], stdin=src)
        _, status, usage = os.wait4(receiver.pid, 0)
    except BaseException:
        receiver.kill()
        receiver.wait()
        raise
    seconds = time.perf_counter() - t0
    receiver.returncode = os.waitstatus_to_exitcode(status)
    return rc == 0 and receiver.returncode == 0, seconds, \
        send_cpu + usage.ru_utime + usage.ru_stime


# --- checks --------------------------------------------------------------------------------

def same_file(a, b):
    return os.path.exists(b) and subprocess.run(["cmp", "-s", a, b]).returncode == 0


def make_random_file(path, mib):
    with open(path, "wb") as f:
        for _ in range(mib):
            f.write(os.urandom(1 << 20))


def make_tree(path, files, size=4096):
    """files files of size random bytes: 10 folders of 10 folders, the files spread over them."""
    leaves = [os.path.join(path, f"d{i}", f"e{j}") for i in range(10) for j in range(10)]
    for leaf in leaves:
        os.makedirs(leaf)
    for n in range(files):
        with open(os.path.join(leaves[n % len(leaves)], f"f{n:05}.bin"), "wb") as f:
            f.write(os.urandom(size))


def same_tree(a, b):
    """(files in a, whether b holds the same files with the same bytes)."""
    count, same = 0, True
    for folder, _, names in os.walk(a):
        for name in names:
            count += 1
            p = os.path.join(folder, name)
            q = os.path.join(b, os.path.relpath(p, a))
            try:
                with open(p, "rb") as f, open(q, "rb") as g:
                    same = same and f.read() == g.read()
            except OSError:
                same = False
    return count, same


def clear(path):
    if os.path.isdir(path):
        shutil.rmtree(path)
    elif os.path.lexists(path):
        os.remove(path)


# --- measuring -----------------------------------------------------------------------------

class Results:
    """Per method: (seconds, CPU seconds) of every round."""

    def __init__(self):
        self.rounds = {}

    def add(self, method, seconds, cpu):
        self.rounds.setdefault(method, []).append((seconds, cpu))

    def median_rate(self, method, amount):
        rows = self.rounds.get(method)
        return statistics.median(amount / s for s, _ in rows) if rows else None

    def median_cpu(self, method):
        rows = self.rounds.get(method)
        return statistics.median(c for _, c in rows) if rows else None

    def spread(self, method, amount):
        rates = [amount / s for s, _ in self.rounds.get(method, [])]
        return (min(rates), max(rates)) if rates else None


def run_rounds(methods, rounds):
    """Runs every method once per round, each round led by the next method, so that no
    method always runs first or after the same one. A method gives (ok, seconds, CPU
    seconds); a failed copy is reported and left out of the figures."""
    results = Results()
    names = list(methods)
    for r in range(rounds):
        order = names[r % len(names):] + names[:r % len(names)]
        log(f"  round {r + 1}/{rounds}: {', '.join(order)}")
        for m in order:
            ok, seconds, cpu = methods[m]()
            if ok:
                results.add(m, seconds, cpu)
            else:
                log(f"    {m}: failed, left out of the figures")
    return results


def ratio(a, b):
    return f"{a / b:.2f}" if a and b else "-"


def print_rates(title, results, methods, amount, unit, cpu_unit, cpu_per):
    log(f"\n{title}")
    log(f"  {'':26} {unit + ' (median)':>16} {'min-max':>16} {cpu_unit:>18}")
    for m in methods:
        r = results.median_rate(m, amount)
        if r is None:
            log(f"  {m:26} {'-':>16}")
            continue
        lo, hi = results.spread(m, amount)
        cpu = results.median_cpu(m) / cpu_per
        log(f"  {m:26} {r:16.1f} {f'{lo:.1f}-{hi:.1f}':>16} {cpu:18.2f}")


# --- the parts -----------------------------------------------------------------------------

def loopback_part(env, args):
    net = f"127.79.{os.getpid() % 250 + 1}."
    log(f"loopback: members on {net}2 (this PC), {net}4 (source), {net}6 (relay target)")
    a = Member(env, "a", net + "2", net + "3")
    b = Member(env, "b", net + "4", net + "5")
    c = Member(env, "c", net + "6", net + "7")
    smb = Samba(env, "smb", net + "8", 8, 4450, b.box)
    members = [a.server, b.server, c.server]
    if "loopback" in args.parts:
        file_part(env, args, a, b, c, smb, members)
    if "tree" in args.parts:
        tree_part(env, args, a, b, c, smb, members)
    for s in env.servers:
        s.stop()
    env.servers = []
    for folder in ("a", "b", "c", "out", "out-tree"):
        clear(os.path.join(env.work, folder))


def file_part(env, args, a, b, c, smb, members):
    net = a.ip[:a.ip.rindex(".") + 1]
    size = args.size_mib << 20
    src = os.path.join(b.box, "big.bin")
    log(f"making {args.size_mib} MiB of random bytes ...")
    make_random_file(src, args.size_mib)
    out = os.path.join(env.work, "out")
    os.makedirs(out)
    got = os.path.join(out, "big.bin")
    relayed = os.path.join(c.box, "big.bin")

    def job(argv, target):
        def run():
            clear(target)
            before = server_cpu(members)
            rc, seconds, cpu = run_timed(argv)
            cpu += server_cpu(members) - before
            ok = rc == 0 and same_file(src, target)
            clear(target)
            return ok, seconds, cpu
        return run

    def smb_get():
        clear(got)
        before = smb.server.cpu_seconds()
        rc, seconds, cpu = run_timed(smb.client_argv(f"get big.bin {got}"))
        cpu += smb.server.cpu_seconds() - before
        ok = rc == 0 and same_file(src, got)
        clear(got)
        return ok, seconds, cpu

    def nc():
        clear(got)
        result = nc_stream(env, src, got, net + "9", 5001)
        ok = result[0] and same_file(src, got)
        clear(got)
        return (ok,) + result[1:]

    methods = {}
    get_argv = job_copy_argv(env, a.home, b.ip, f"{BOX}/big.bin", None, out)
    methods["job get"] = job(get_argv, got)
    relay_argv = job_copy_argv(env, a.home, b.ip, f"{BOX}/big.bin", c.ip, f"{BOX}/")
    if relay_argv:
        methods["job relay (mode 3)"] = job(relay_argv, relayed)
    else:
        env.notes.append("relay: skipped, the client has no `cp` yet")
    methods["smbclient get"] = smb_get
    methods["nc stream"] = nc

    names = list(methods)
    results = run_rounds(methods, args.rounds)

    job_name = "job get" + ("" if env.has_cp else " (`get` fallback)")
    print_rates(f"loopback, {args.size_mib} MiB file, {args.rounds} rounds, load average "
                f"{os.getloadavg()[0]:.1f}; client: {job_name}",
                results, names, size / 1e6, "MB/s", "CPU s per GiB", size / GIB)
    g = results.median_rate("job get", 1)
    s = results.median_rate("smbclient get", 1)
    n = results.median_rate("nc stream", 1)
    rl = results.median_rate("job relay (mode 3)", 1)
    log(f"  ratios: job get / smbclient get {ratio(g, s)} (goal >= 1.5), "
        f"job get / nc {ratio(g, n)} (goal >= 0.8), relay / get {ratio(rl, g)} (goal >= 0.9); CPU per GiB: job get / smbclient get "
        f"{ratio(results.median_cpu('job get'), results.median_cpu('smbclient get'))} (goal <= 1)")


def tree_part(env, args, a, b, c, smb, members):
    tree = os.path.join(b.box, "tree")
    log(f"\nmaking a tree of {args.files} files of 4 KiB ...")
    make_tree(tree, args.files)
    out = os.path.join(env.work, "out-tree")

    def job():
        clear(out)
        os.makedirs(out)
        before = server_cpu(members)
        rc, seconds, cpu = run_timed(job_argv)
        cpu += server_cpu(members) - before
        _, same = same_tree(tree, os.path.join(out, "tree"))
        return rc == 0 and same, seconds, cpu

    relayed = os.path.join(c.box, "tree")

    def relay():
        clear(relayed)
        before = server_cpu(members)
        rc, seconds, cpu = run_timed(relay_argv)
        cpu += server_cpu(members) - before
        _, same = same_tree(tree, relayed)
        return rc == 0 and same, seconds, cpu

    def smb_mget():
        clear(out)
        os.makedirs(out)
        before = smb.server.cpu_seconds()
        rc, seconds, cpu = run_timed(smb.client_argv(
            f"prompt OFF; recurse ON; lcd {out}; mget tree"))
        cpu += smb.server.cpu_seconds() - before
        _, same = same_tree(tree, os.path.join(out, "tree"))
        return rc == 0 and same, seconds, cpu

    methods = {}
    job_argv = job_copy_argv(env, a.home, b.ip, f"{BOX}/tree", None, out, folder=True)
    if job_argv:
        methods["job cp (folder)"] = job
    else:
        env.notes.append("tree: the job's folder copy skipped, the client has no `cp` yet")
    relay_argv = job_copy_argv(env, a.home, b.ip, f"{BOX}/tree", c.ip, f"{BOX}/", folder=True)
    if relay_argv:
        methods["job relay (folder)"] = relay
    methods["smbclient mget (recurse)"] = smb_mget
    names = list(methods)
    results = run_rounds(methods, args.rounds)
    clear(out)
    clear(relayed)
    print_rates(f"tree of {args.files} files of 4 KiB, {args.rounds} rounds, load average "
                f"{os.getloadavg()[0]:.1f}", results, names, args.files, "files/s",
                "CPU s per 1000 files", args.files / 1000)
    j = results.median_rate("job cp (folder)", 1)
    r = results.median_rate("job relay (folder)", 1)
    s = results.median_rate("smbclient mget (recurse)", 1)
    log(f"  ratios: job / smbclient {ratio(j, s)} (goal >= 2), relay / job {ratio(r, j)} "
        f"(goal >= 0.9); CPU per 1000 files: job / smbclient "
        f"{ratio(results.median_cpu('job cp (folder)'), results.median_cpu('smbclient mget (recurse)'))}"
        f" (goal <= 1)")


class Namespaces:
    """Two network namespaces joined by the emulated link: a veth pair with netem on both
    ends, or (no netem in this kernel) two TUN devices joined by bench/link_emulator."""

    def __init__(self, env, args):
        tag = str(os.getpid())
        self.a, self.b = f"qbench-a-{tag}", f"qbench-b-{tag}"
        self.ip_a, self.ip_b = "10.231.7.1", "10.231.7.2"
        self.created = []
        for ns in (self.a, self.b):
            subprocess.run(["ip", "netns", "add", ns], check=True)
            self.created.append(ns)
            subprocess.run(["ip", "-n", ns, "link", "set", "lo", "up"], check=True)
        netem = ["delay", f"{args.delay_ms}ms", f"{args.jitter_ms}ms", "rate",
                 f"{args.rate_mbit}mbit"]
        dev_a, dev_b = f"qba{tag}"[:15], f"qbb{tag}"[:15]
        subprocess.run(["ip", "link", "add", dev_a, "netns", self.a, "type", "veth", "peer",
                        "name", dev_b, "netns", self.b], check=True)
        ok = all(subprocess.run(["tc", "-n", ns, "qdisc", "add", "dev", dev, "root", "netem"]
                                + netem, capture_output=True).returncode == 0
                 for ns, dev in ((self.a, dev_a), (self.b, dev_b)))
        if ok:
            self.link = "veth pair, netem " + " ".join(netem) + " on both ends"
        else:
            subprocess.run(["ip", "-n", self.a, "link", "del", dev_a], check=True)
            emulator = link_emulator(env)
            server = Server("link_emulator", [
                emulator, f"/run/netns/{self.a}", dev_a, f"/run/netns/{self.b}", dev_b,
                "--delay-ms", str(args.delay_ms), "--jitter-ms", str(args.jitter_ms),
                "--rate-mbit", str(args.rate_mbit)], os.path.join(env.work, "link.log"),
                stdout=subprocess.PIPE)
            env.servers.append(server)
            if server.popen.stdout.readline().strip() != b"READY":
                raise RuntimeError(f"link_emulator did not start; see {server.log_path}")
            self.link = (f"TUN devices joined by bench/link_emulator (no netem in this kernel): "
                         f"delay {args.delay_ms} ms, jitter {args.jitter_ms} ms, "
                         f"{args.rate_mbit} Mbit/s each way")
        for ns, dev, ip in ((self.a, dev_a, self.ip_a), (self.b, dev_b, self.ip_b)):
            subprocess.run(["ip", "-n", ns, "addr", "add", f"{ip}/24", "dev", dev], check=True)
            subprocess.run(["ip", "-n", ns, "link", "set", dev, "up"], check=True)

    def remove(self):
        for ns in self.created:
            subprocess.run(["ip", "netns", "del", ns], stderr=subprocess.DEVNULL)
        self.created = []


def link_emulator(env):
    built = os.path.join(env.build, "bench", "link_emulator")
    if os.access(built, os.X_OK):
        return built
    made = os.path.join(env.work, "link_emulator")
    cxx = os.environ.get("CXX", "c++")
    subprocess.run([cxx, "-std=c++20", "-O2", "-o", made,
                    os.path.join(ROOT, "bench", "link_emulator.cpp")], check=True)
    return made


def netns_part(env, args):
    if os.geteuid() != 0:
        if subprocess.run(["sudo", "-n", "true"], capture_output=True).returncode != 0:
            env.notes.append("netns: skipped, needs root or `sudo -n`")
            return
        log("\nnetns: running as root through sudo -n ...")
        argv = ["sudo", "-n", sys.executable, os.path.abspath(__file__), "--parts", "netns",
                "--build", env.build, "--rounds", str(args.rounds), "--netns-size-mib",
                str(args.netns_size_mib), "--delay-ms", str(args.delay_ms), "--jitter-ms",
                str(args.jitter_ms), "--rate-mbit", str(args.rate_mbit)]
        subprocess.run(argv)
        return
    nss = Namespaces(env, args)
    env.cleanups.append(nss.remove)
    log(f"\nnetns: {nss.a} ({nss.ip_a}, this PC) and {nss.b} ({nss.ip_b}, the source); "
        f"link: {nss.link}")
    a = Member(env, "na", nss.ip_a, "127.0.0.1", nss.a)
    b = Member(env, "nb", nss.ip_b, "127.0.0.1", nss.b)
    smb = Samba(env, "nsmb", nss.ip_b, 24, 4450, b.box, nss.b)
    size = args.netns_size_mib << 20
    src = os.path.join(b.box, "big.bin")
    log(f"making {args.netns_size_mib} MiB of random bytes ...")
    make_random_file(src, args.netns_size_mib)
    out = os.path.join(env.work, "out-netns")
    os.makedirs(out)
    got = os.path.join(out, "big.bin")
    members = [a.server, b.server]

    def job():
        clear(got)
        before = server_cpu(members)
        rc, seconds, cpu = run_timed(ns_prefix(nss.a) + get_argv)
        cpu += server_cpu(members) - before
        ok = rc == 0 and same_file(src, got)
        clear(got)
        return ok, seconds, cpu

    def smb_get():
        clear(got)
        before = smb.server.cpu_seconds()
        rc, seconds, cpu = run_timed(smb.client_argv(f"get big.bin {got}", nss.a))
        cpu += smb.server.cpu_seconds() - before
        ok = rc == 0 and same_file(src, got)
        clear(got)
        return ok, seconds, cpu

    def nc():
        clear(got)
        result = nc_stream(env, src, got, nss.ip_a, 5001, recv_ns=nss.a, send_ns=nss.b)
        ok = result[0] and same_file(src, got)
        clear(got)
        return (ok,) + result[1:]

    get_argv = job_copy_argv(env, a.home, b.ip, f"{BOX}/big.bin", None, out)
    methods = {"job get": job, "smbclient get": smb_get, "nc stream": nc}
    names = list(methods)
    results = run_rounds(methods, args.rounds)
    link = args.rate_mbit / 8
    print_rates(f"netns, emulated Wi-Fi link ({args.rate_mbit} Mbit/s = {link:.1f} MB/s), "
                f"{args.netns_size_mib} MiB file, {args.rounds} rounds, load average "
                f"{os.getloadavg()[0]:.1f}; client: job get"
                + ("" if env.has_cp else " (`get` fallback)"),
                results, names, size / 1e6, "MB/s", "CPU s per GiB", size / GIB)
    log("  ratio to the link rate: " + ", ".join(
        f"{m} {ratio(results.median_rate(m, size / 1e6), link)}" for m in names))


# --- main ----------------------------------------------------------------------------------

class Env:
    def __init__(self, build):
        self.build = build
        self.quillora = os.path.join(build, "app", "quillora")
        self.cli = os.path.join(build, "tools", "quillora-cli")
        self.work = tempfile.mkdtemp(prefix="quillora-copy-", dir="/dev/shm")
        self.servers, self.cleanups, self.notes = [], [], []
        self.has_cp = False

    def close(self):
        for s in reversed(self.servers):
            try:
                if s.popen.poll() is None:
                    s.popen.terminate()
                    s.popen.wait(10)
            except subprocess.TimeoutExpired:
                s.popen.kill()
                s.popen.wait()
        for c in reversed(self.cleanups):
            c()
        shutil.rmtree(self.work, ignore_errors=True)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--build", default=os.path.join(ROOT, "build"),
                   help="build folder with app/quillora and tools/quillora-cli")
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--size-mib", type=int, default=1024)
    p.add_argument("--netns-size-mib", type=int, default=None,
                   help="file size for the netns part (default: --size-mib)")
    p.add_argument("--files", type=int, default=10000)
    p.add_argument("--parts", default="loopback,tree,netns",
                   help="comma-separated: loopback, tree (runs with loopback), netns")
    p.add_argument("--delay-ms", type=float, default=2)
    p.add_argument("--jitter-ms", type=float, default=1)
    p.add_argument("--rate-mbit", type=float, default=300)
    args = p.parse_args()
    args.parts = set(args.parts.split(","))
    if args.netns_size_mib is None:
        args.netns_size_mib = args.size_mib
    build = os.path.abspath(args.build)
    for prog in ("app/quillora", "tools/quillora-cli"):
        if not os.access(os.path.join(build, prog), os.X_OK):
            sys.exit(f"{build}/{prog} is missing: cmake -S {ROOT} -B {build} -G Ninja "
                     f"-DCMAKE_BUILD_TYPE=Release && ninja -C {build} QuilloraMain quillora-cli")
    missing = [x for x in ("smbclient", "nc") if not shutil.which(x)]
    if not (shutil.which("smbd") or os.access("/usr/sbin/smbd", os.X_OK)):
        missing.append("smbd")
    if missing:
        sys.exit(f"missing {', '.join(missing)}: bench/setup-bench-deps.sh")

    # A signal ends the run through the clean-up below.
    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, lambda *_: sys.exit(1))
    env = Env(build)
    try:
        env.has_cp = client_has_cp(env.cli)
        log(f"client: {'cp (the copy job)' if env.has_cp else 'get (no cp yet)'}; "
            f"work folder {env.work}")
        if "loopback" in args.parts or "tree" in args.parts:
            loopback_part(env, args)
        if "netns" in args.parts:
            netns_part(env, args)
    finally:
        env.close()
        for n in env.notes:
            log(f"note: {n}")


if __name__ == "__main__":
    main()
