#!/usr/bin/env python3
"""SMTP load on Dropgate and, beside it, on a private Postfix: messages per
second at 1, 10 and 50 concurrent clients for 2 KiB and 1 MiB messages,
the latency of the final "250" (from sending the last "." to its reply)
and the servers' CPU time (user and system). Dropgate and the link
stand-in come from a build folder; Postfix is installed with apt-get when
missing (root only) and run from its own config and queue folders under a
temporary folder, listening on a free port of 127.0.0.1, holding every
message in its queue (see postfix_bench.py). Each cell is the median of
--runs runs, the servers taking turns run by run; the output is a
Markdown table.

With --memory, a second table: the resident memory of each server while
100 clients (all of Dropgate's slots) send 1 MiB messages, sampled every
50 ms: the sum of the resident sizes of the server's processes (for
Postfix the master and everything it runs) and, beside it, the sum of
their proportional sizes (PSS: shared pages counted once in all), median
and peak of the samples, each the median of --runs runs.

Usage: bench/smtp_bench.py BUILD_DIR [--seconds N] [--runs N] [--servers dropgate,postfix] [--memory]
                           [--only-memory] [--clients 1,10,50] [--sizes 2,1024]"""
import argparse
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import postfix_bench

SIZES = ((2048, "2 KiB"), (1 << 20, "1 MiB"))
CLIENTS = (1, 10, 50)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, seconds=10):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port)).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


def cpu_times(pid, children=False):
    """User and system seconds of a process (and of its reaped children)."""
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    user, system = int(fields[11]), int(fields[12])
    if children:
        user, system = user + int(fields[13]), system + int(fields[14])
    tick = os.sysconf("SC_CLK_TCK")
    return user / tick, system / tick


def reply(f):
    line = f.readline()
    while line[3:4] == b"-":
        line = f.readline()
    return line


def client(port, body, deadline, results):
    s = socket.create_connection(("127.0.0.1", port))
    # Without it the small final "." waits for the delayed ACK of the body.
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    f = s.makefile("rb")
    reply(f)
    s.sendall(b"HELO bench\r\n")
    reply(f)
    count, lat = 0, []
    while time.monotonic() < deadline:
        s.sendall(b"MAIL FROM:<bench@nowhere.example>\r\nRCPT TO:<u@x.example>\r\nDATA\r\n")
        for _ in range(3):
            reply(f)
        s.sendall(body)
        t = time.monotonic()
        s.sendall(b".\r\n")
        answer = reply(f)
        if not answer.startswith(b"250"):
            raise SystemExit("message refused: %r" % answer)
        lat.append(time.monotonic() - t)
        count += 1
    s.sendall(b"QUIT\r\n")
    reply(f)
    s.close()
    results.append((count, lat))


def message(size):
    line = b"x" * 76 + b"\r\n"
    text = b"Subject: bench\r\n\r\n"
    return text + line * ((size - len(text)) // len(line))


def run(server, clients, size, seconds):
    """One cell: messages/s, MB/s, median and p99 ms, user and system CPU
    seconds per 1000 messages."""
    body = message(size)
    results = []
    deadline = time.monotonic() + seconds
    cpu0, t0 = server.cpu(), time.monotonic()
    threads = [threading.Thread(target=client, args=(server.port, body, deadline, results)) for _ in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    wall, cpu1 = time.monotonic() - t0, server.cpu()
    total = sum(c for c, _ in results)
    lat = sorted(x for _, l in results for x in l)
    p = lambda q: lat[min(len(lat) - 1, int(q * len(lat)))] * 1000
    per1000 = lambda i: (cpu1[i] - cpu0[i]) / total * 1000
    server.clear()
    return (total / wall, total * size / wall / 1e6, statistics.median(lat) * 1000, p(0.99), per1000(0), per1000(1))


def memory_of(pid):
    """Resident and proportional bytes of one process (0, 0 once gone)."""
    rss = pss = 0
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Rss:"):
                    rss = int(line.split()[1]) * 1024
                elif line.startswith("Pss:"):
                    pss = int(line.split()[1]) * 1024
    except OSError:
        pass
    return rss, pss


def memory_run(server, seconds):
    """100 clients of 1 MiB messages: median and peak of the summed RSS
    and PSS of the server's processes, in MB."""
    samples, done = [], threading.Event()

    def sample():
        while not done.is_set():
            rss = pss = 0
            for pid in server.pids():
                r, p = memory_of(pid)
                rss, pss = rss + r, pss + p
            samples.append((rss, pss))
            time.sleep(0.05)

    sampler = threading.Thread(target=sample)
    sampler.start()
    run(server, 100, 1 << 20, seconds)
    done.set()
    sampler.join()
    busy = samples[len(samples) // 10:]  # past the clients' start
    mb = lambda i, f: f(x[i] for x in busy) / 1e6
    return mb(0, statistics.median), mb(0, max), mb(1, statistics.median), mb(1, max)


class Dropgate:
    name = "Dropgate"

    def __init__(self, build, tmp, name="Dropgate"):
        self.name = name
        tmp = os.path.join(tmp, name)
        os.makedirs(tmp)
        self.spool = os.path.join(tmp, "spool")
        os.makedirs(self.spool)
        self.port = free_port()
        reg = os.path.join(tmp, "registry.ini")
        with open(reg, "w") as f:
            f.write("[SOFTWARE\\Tarvik software\\Ravenpost\\Application]\nInstallDir=%s\nHostSpoolDir=%s\nClientsDir=%s\n"
                    "[SOFTWARE\\Tarvik software\\Ravenpost\\General]\nMachineDomain=bench.example\n"
                    "MachineIPAddress=127.0.0.1\n[SOFTWARE\\Tarvik software\\Ravenpost\\Ports]\nSmtpPort=%d\n"
                    % (tmp, self.spool, tmp, self.port))
        env = dict(os.environ, RAVENPOST_REGISTRY=reg)
        self.standin = subprocess.Popen([program(build, "tests/smtpd", "ravenpost_standin")], env=env,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.standin.stdout.readline()
        self.server = subprocess.Popen([program(build, "smtpd", "dropgate"), "/S"], env=env)
        if not wait_listening(self.port):
            raise SystemExit("dropgate did not start")

    def cpu(self):
        return cpu_times(self.server.pid)

    def pids(self):
        return [self.server.pid]

    def clear(self):
        for n in os.listdir(self.spool):  # keep the disk from filling
            if n.startswith("A"):
                os.unlink(os.path.join(self.spool, n))

    def stop(self):
        self.server.kill()
        self.standin.kill()
        self.server.wait()
        self.standin.wait()


class Postfix:
    name = "Postfix"

    def __init__(self, tmp):
        self.port = free_port()
        self.instance = postfix_bench.Instance(os.path.join(tmp, "postfix"), self.port)
        if not wait_listening(self.port):
            raise SystemExit("postfix did not start: " + self.instance.diagnosis())

    def cpu(self):
        # The master and every process it runs; ended ones count in its
        # children's times once it has reaped them.
        user, system = cpu_times(self.instance.master_pid(), children=True)
        for pid in self.instance.children():
            try:
                u, s = cpu_times(pid)
            except OSError:
                continue  # ended between listing and reading
            user, system = user + u, system + s
        return user, system

    def pids(self):
        return [self.instance.master_pid()] + self.instance.children()

    def clear(self):
        self.instance.clear_queue()

    def stop(self):
        self.instance.stop()


def program(build, folder, name):
    # Newer build trees put every program in bin/.
    path = os.path.join(build, "bin", name)
    return path if os.path.exists(path) else os.path.join(build, folder, name)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--seconds", type=float, default=5)
    ap.add_argument("--runs", type=int, default=1)
    ap.add_argument("--servers", default="dropgate,postfix")
    ap.add_argument("--memory", action="store_true", help="also the memory table (100 clients, 1 MiB)")
    ap.add_argument("--only-memory", action="store_true", help="only the memory table")
    ap.add_argument("--compare", metavar="BUILD_DIR", help="also a Dropgate of another build (\"Dropgate-B\")")
    ap.add_argument("--clients", default="1,10,50", help="client counts to measure, e.g. 10,50")
    ap.add_argument("--sizes", default="2,1024", help="message sizes in KiB to measure: 2, 1024 or both")
    a = ap.parse_args()
    wanted = a.servers.split(",")
    if "postfix" in wanted:
        why = postfix_bench.ensure_installed()
        if why:
            print("Postfix left out: " + why, file=sys.stderr)
            wanted.remove("postfix")
    tmp = tempfile.mkdtemp(prefix="smtpbench-")
    os.chmod(tmp, 0o755)  # Postfix's own processes run as user postfix
    # Both servers run side by side and take turns, run by run, so a change
    # in the load of the shared machine falls on both alike.
    servers = []
    try:
        for name in wanted:
            servers.append(Dropgate(a.build, tmp) if name == "dropgate" else Postfix(tmp))
        if a.compare:
            servers.append(Dropgate(a.compare, tmp, "Dropgate-B"))
        if not a.only_memory:
            throughput(servers, a)
        if a.memory or a.only_memory:
            print("\n| server | resident MB, median | resident MB, peak | PSS MB, median | PSS MB, peak |")
            print("|---|---|---|---|---|")
            cells = {server.name: [] for server in servers}
            for _ in range(a.runs):
                for server in servers:
                    cells[server.name].append(memory_run(server, a.seconds))
            for server in servers:
                m = [statistics.median(c[i] for c in cells[server.name]) for i in range(4)]
                print("| %s | %.1f | %.1f | %.1f | %.1f |" % (server.name, m[0], m[1], m[2], m[3]))
    finally:
        for server in servers:
            server.stop()
        shutil.rmtree(tmp, ignore_errors=True)


def throughput(servers, a):
    print("| server | clients | message | messages/s | MB/s | final 250 median ms | p99 ms "
          "| CPU s per 1000 msgs (user + system) |")
    print("|---|---|---|---|---|---|---|---|")
    rows = {server.name: [] for server in servers}
    medians = {server.name: [] for server in servers}
    sizes = [int(k) * 1024 for k in a.sizes.split(",")]
    for size, label in [x for x in SIZES if x[0] in sizes]:
        for clients in [int(c) for c in a.clients.split(",")]:
            cells = {server.name: [] for server in servers}
            for _ in range(a.runs):
                for server in servers:
                    cells[server.name].append(run(server, clients, size, a.seconds))
            for server in servers:
                m = [statistics.median(c[i] for c in cells[server.name]) for i in range(6)]
                medians[server.name].append((clients, label, m))
                rows[server.name].append("| %s | %d | %s | %.0f | %.1f | %.2f | %.2f | %.2f (%.2f + %.2f) |" % (
                    server.name, clients, label, m[0], m[1], m[2], m[3], m[4] + m[5], m[4], m[5]))
            print("cell done: %d clients, %s" % (clients, label), file=sys.stderr, flush=True)
    for server in servers:
        print("\n".join(rows[server.name]), flush=True)
    for other in ("Postfix", "Dropgate-B"):
        if "Dropgate" not in medians or other not in medians:
            continue
        # messages/s: above 1 Dropgate is faster; p99: below 1 it answers sooner.
        print("\n| clients | message | messages/s Dropgate / %s | p99 Dropgate / %s |" % (other, other))
        print("|---|---|---|---|")
        for (clients, label, d), (_, _, p) in zip(medians["Dropgate"], medians[other]):
            print("| %d | %s | %.2f | %.2f |" % (clients, label, d[0] / p[0], d[3] / p[3]))


if __name__ == "__main__":
    main()
