#!/usr/bin/env python3
"""Listing a big folder: quillora-cli against smbclient, in one run, rounds interleaved.

    bench/list_vs_smb.py [--build BUILD_DIR] [--entries 10000,100000] [--rounds 5]
                         [--search] [--walk]

A headless member (its own home, shared folder on tmpfs and 127.x addresses) serves folders of
N empty files; a private Samba server (its own configuration and state, 127.0.0.1 port 4451)
shares the same folders. Each round lists every folder once with `quillora-cli list` and once
with `smbclient -c "cd F; ls"`, the order alternating between rounds. Printed per size: the
median wall time of each and their ratio, the client's CPU and peak memory (peak RSS above
that of listing an empty folder, per entry), and the serving member's CPU per listing (from
/proc/PID/stat around each listing).

--search adds `quillora-cli search` over the largest folder with a query that every name
matches; --walk adds the folder walk of a copy job (`quillora-cli cp -r` of a 10 000-file
tree from the member to a local folder: the walk, then one create and one block per file).

Samba comes from bench/setup-bench-deps.sh (installed when missing). Not part of the tests;
everything runs on loopback addresses and in a temporary folder that is removed at the end.
"""
import argparse
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TICK = os.sysconf("SC_CLK_TCK")


def wait_port(host, port, timeout=15.0):
    end = time.time() + timeout
    while time.time() < end:
        try:
            with socket.create_connection((host, port), timeout=0.2):
                return
        except OSError:
            time.sleep(0.02)
    sys.exit(f"nothing listens on {host}:{port}")


def cpu_of(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK  # utime + stime


TIME = "/usr/bin/time"


def run(cmd):
    """Runs cmd with its output thrown away; returns (wall s, user s, sys s, max RSS bytes).

    The figures come from GNU time, which forks the program itself: the peak memory of a child
    forked from this Python process would include the interpreter's pages from before exec."""
    with tempfile.NamedTemporaryFile("r") as figures:
        t0 = time.perf_counter()
        p = subprocess.run([TIME, "-f", "%U %S %M", "-o", figures.name] + cmd,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        wall = time.perf_counter() - t0
        if p.returncode != 0:
            sys.exit(f"failed: {' '.join(cmd)}\n{p.stderr.decode(errors='replace')}")
        user, sys_s, rss_kb = figures.read().split()[-3:]
    return wall, float(user), float(sys_s), int(rss_kb) * 1024


def make_folder(path, n, prefix="file_"):
    os.makedirs(path, exist_ok=True)
    for i in range(n):
        with open(os.path.join(path, f"{prefix}{i:06d}.txt"), "wb"):
            pass


def make_tree(path, files, per_folder=100):
    for f in range(files // per_folder):
        make_folder(os.path.join(path, f"folder_{f:03d}"), per_folder)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--entries", default="10000,100000")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--search", action="store_true")
    ap.add_argument("--walk", action="store_true")
    args = ap.parse_args()
    sizes = [int(x) for x in args.entries.split(",")]

    subprocess.run([os.path.join(ROOT, "bench", "setup-bench-deps.sh")], check=True,
                   stdout=subprocess.DEVNULL)
    if not os.access(TIME, os.X_OK):
        sys.exit(f"{TIME} missing (Debian package time; bench/setup-bench-deps.sh installs it)")
    smbd = shutil.which("smbd") or "/usr/sbin/smbd"
    quillora = os.path.join(args.build, "app", "quillora")
    cli = os.path.join(args.build, "tools", "quillora-cli")
    for exe in (quillora, cli):
        if not os.access(exe, os.X_OK):
            sys.exit(f"{exe} missing: build QuilloraMain and quillora-cli in {args.build}")

    base = "/dev/shm" if os.path.isdir("/dev/shm") else None
    work = tempfile.mkdtemp(prefix="quillora-listbench-", dir=base)
    procs = []
    try:
        net = f"127.79.{os.getpid() % 250 + 1}."
        member_ip, member_lo, client_lo = net + "2", net + "3", net + "5"
        share = os.path.join(work, "a", "share")
        box = os.path.join(share, "My Box")
        for who, ip, lo in (("a", member_ip, member_lo), ("c", net + "4", client_lo)):
            home = os.path.join(work, who, "home")
            os.makedirs(home)
            os.makedirs(os.path.join(work, who, "share"), exist_ok=True)
            with open(os.path.join(home, "Misc.ini"), "w") as f:
                f.write(f"[MISC]\nNOUSETROV=1\nSOFTWARE_TYPE=0\nTROV_DRIVE={work}/{who}/share\n"
                        f"LOCAL_IP={ip}\nLOOPBACK_SERVER_IP={lo}\nLOGLEVEL=-1\n")
        member = subprocess.Popen([quillora, "--headless", "--home", os.path.join(work, "a", "home")],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(member)
        wait_port(member_ip, 10101)
        wait_port(member_lo, 10101)

        print(f"making folders of {', '.join(map(str, sizes))} empty files on {base or 'disk'} ...")
        make_folder(os.path.join(box, "empty"), 0)
        for n in sizes:
            make_folder(os.path.join(box, f"n{n}"), n)
        if args.walk:
            make_tree(os.path.join(box, "tree10k"), 10000)

        smb = os.path.join(work, "smb")
        for d in ("state", "cache", "lock", "pid", "private", "ncalrpc"):
            os.makedirs(os.path.join(smb, d))
        user = subprocess.run(["id", "-un"], capture_output=True, text=True).stdout.strip()
        conf = os.path.join(smb, "smb.conf")
        with open(conf, "w") as f:
            f.write(f"""[global]
  interfaces = 127.0.0.1
  bind interfaces only = yes
  smb ports = 4451
  server role = standalone server
  map to guest = Bad User
  guest account = {user}
  lock directory = {smb}/lock
  state directory = {smb}/state
  cache directory = {smb}/cache
  pid directory = {smb}/pid
  private dir = {smb}/private
  ncalrpc dir = {smb}/ncalrpc
  log file = {smb}/log.%m
  load printers = no
  disable spoolss = yes
  printing = bsd
  printcap name = /dev/null
[bench]
  path = {box}
  read only = yes
  guest ok = yes
  force user = {user}
""")
        smb_proc = subprocess.Popen([smbd, "--foreground", "--no-process-group", "-s", conf],
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL, start_new_session=True)
        procs.append(smb_proc)
        wait_port("127.0.0.1", 4451)

        client_home = os.path.join(work, "c", "home")

        def quillora_list(folder):
            before = cpu_of(member.pid)
            r = run([cli, "--home", client_home, "--no-progress", "list", member_ip,
                     f"My Box/{folder}"])
            return r + (cpu_of(member.pid) - before,)

        def smb_list(folder):
            return run(["smbclient", "//127.0.0.1/bench", "-p", "4451", "-N", "-s", conf,
                        "-c", f"cd {folder}; ls"])

        # Warm both (caches, first connections), and check both see every entry.
        for n in sizes:
            out = subprocess.run([cli, "--home", client_home, "--no-progress", "list", member_ip,
                                  f"My Box/n{n}"], capture_output=True, text=True, check=True)
            assert out.stdout.count("\n") == n, f"quillora-cli listed {out.stdout.count(chr(10))} of {n}"
            out = subprocess.run(["smbclient", "//127.0.0.1/bench", "-p", "4451", "-N", "-s", conf,
                                  "-c", f"cd n{n}; ls"], capture_output=True, text=True, check=True)
            assert out.stdout.count("file_") == n, "smbclient listed fewer"

        empty_rss = min(quillora_list("empty")[3] for _ in range(3))
        results = {n: {"q": [], "s": []} for n in sizes}
        for r in range(args.rounds):
            for n in sizes:
                order = ("q", "s") if r % 2 == 0 else ("s", "q")
                for who in order:
                    results[n][who].append(quillora_list(f"n{n}") if who == "q"
                                           else smb_list(f"n{n}"))

        print()
        print(f"{'entries':>8} {'quillora-cli':>13} {'smbclient':>10} {'ratio':>7} "
              f"{'cli CPU':>8} {'cli B/entry':>12} {'member CPU':>11} {'per 100k':>9}")
        for n in sizes:
            q, s = results[n]["q"], results[n]["s"]
            qw = statistics.median(x[0] for x in q)
            sw = statistics.median(x[0] for x in s)
            qcpu = statistics.median(x[1] + x[2] for x in q)
            rss = statistics.median(x[3] for x in q)
            mcpu = statistics.mean(x[4] for x in q)
            print(f"{n:>8} {qw:>12.3f}s {sw:>9.3f}s {sw / qw:>6.2f}x {qcpu:>7.3f}s "
                  f"{(rss - empty_rss) / n:>12.0f} {mcpu:>10.3f}s {mcpu * 100000 / n:>8.3f}s")
        print(f"(median of {args.rounds} interleaved rounds; ratio = smbclient time / "
              f"quillora-cli time; client peak RSS {empty_rss / 1e6:.1f} MB for an empty folder)")

        if args.search:
            n = max(sizes)
            times = []
            for _ in range(args.rounds):
                before = cpu_of(member.pid)
                w = run([cli, "--home", client_home, "--no-progress", "search", member_ip,
                         f"My Box/n{n}", "file"])
                times.append((w[0], w[1] + w[2], cpu_of(member.pid) - before, w[3]))
            print(f"search over {n} entries (every name matches): "
                  f"{statistics.median(t[0] for t in times):.3f}s, client CPU "
                  f"{statistics.median(t[1] for t in times):.3f}s, member CPU "
                  f"{statistics.mean(t[2] for t in times):.3f}s, client peak RSS "
                  f"{statistics.median(t[3] for t in times) / 1e6:.1f} MB")
        if args.walk:
            times = []
            for r in range(args.rounds):
                target = os.path.join(work, "c", f"copy{r}")
                os.makedirs(target)
                w = run([cli, "--home", client_home, "--no-progress", "cp", "-r",
                         f"{member_ip}:My Box/tree10k", target])
                times.append(w[0])
                shutil.rmtree(target)
            print(f"cp -r of a 10 000-file tree (the walk, then one create and one block per "
                  f"file): {statistics.median(times):.3f}s")
    finally:
        for p in procs:
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
        for p in procs:
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
