#!/usr/bin/env python3
"""SMTP load on Dropgate: messages per second at 1, 10 and 50 concurrent
clients for 2 KiB and 1 MiB messages, the latency of the final "250" (from
sending the last "." to its reply) and Dropgate's CPU time. It starts the
link stand-in and dropgate from a build folder on a free port of 127.0.0.1
with a private store and spool, and prints a Markdown table.

Usage: bench/smtp_bench.py BUILD_DIR [--seconds N]"""
import argparse
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cpu_seconds(pid):
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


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
        if not reply(f).startswith(b"250"):
            raise SystemExit("message refused")
        lat.append(time.monotonic() - t)
        count += 1
    s.sendall(b"QUIT\r\n")
    reply(f)
    s.close()
    results.append((count, lat))


def program(build, folder, name):
    # Newer build trees put every program in bin/.
    path = os.path.join(build, "bin", name)
    return path if os.path.exists(path) else os.path.join(build, folder, name)


def message(size):
    line = b"x" * 76 + b"\r\n"
    text = b"Subject: bench\r\n\r\n"
    return text + line * ((size - len(text)) // len(line))


def run(port, pid, clients, size, seconds):
    body = message(size)
    results = []
    deadline = time.monotonic() + seconds
    cpu0, t0 = cpu_seconds(pid), time.monotonic()
    threads = [threading.Thread(target=client, args=(port, body, deadline, results)) for _ in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    wall, cpu = time.monotonic() - t0, cpu_seconds(pid) - cpu0
    total = sum(c for c, _ in results)
    lat = sorted(x for _, l in results for x in l)
    p = lambda q: lat[min(len(lat) - 1, int(q * len(lat)))] * 1000
    return total, wall, cpu, statistics.median(lat) * 1000, p(0.99)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--seconds", type=float, default=5)
    a = ap.parse_args()
    tmp = tempfile.mkdtemp(prefix="smtpbench-")
    spool = os.path.join(tmp, "spool")
    os.makedirs(spool)
    port = free_port()
    reg = os.path.join(tmp, "registry.ini")
    with open(reg, "w") as f:
        f.write("[SOFTWARE\\Tarvik software\\Ravenpost\\Application]\nInstallDir=%s\nHostSpoolDir=%s\nClientsDir=%s\n"
                "[SOFTWARE\\Tarvik software\\Ravenpost\\General]\nMachineDomain=bench.example\nMachineIPAddress=127.0.0.1\n"
                "[SOFTWARE\\Tarvik software\\Ravenpost\\Ports]\nSmtpPort=%d\n" % (tmp, spool, tmp, port))
    env = dict(os.environ, RAVENPOST_REGISTRY=reg)
    standin = subprocess.Popen([program(a.build, "tests/smtpd", "ravenpost_standin")], env=env,
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    standin.stdout.readline()
    server = subprocess.Popen([program(a.build, "smtpd", "dropgate"), "/S"], env=env)
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", port)).close()
            break
        except OSError:
            time.sleep(0.05)
    print("| clients | message | messages/s | MB/s | final 250 median ms | p99 ms | dropgate CPU s per 1000 msgs |")
    print("|---|---|---|---|---|---|---|")
    try:
        for size, name in ((2048, "2 KiB"), (1 << 20, "1 MiB")):
            for clients in (1, 10, 50):
                total, wall, cpu, med, p99 = run(port, server.pid, clients, size, a.seconds)
                print("| %d | %s | %.0f | %.1f | %.2f | %.2f | %.2f |" % (
                    clients, name, total / wall, total * size / wall / 1e6, med, p99, cpu / total * 1000))
                sys.stdout.flush()
                for n in os.listdir(spool):  # keep the disk from filling
                    if n.startswith("A"):
                        os.unlink(os.path.join(spool, n))
    finally:
        server.kill()
        standin.kill()


if __name__ == "__main__":
    main()
