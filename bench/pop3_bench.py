#!/usr/bin/env python3
"""POP3 benchmark, Pickgate beside a private Dovecot on 127.0.0.1.

Loads: 1,000 messages of 4 KiB and 20 of 5 MiB, each line starting with
"." (so every line has its dot doubled on the wire). Each run starts both
servers fresh on the same files and takes two sessions of one client:

  keep    USER, PASS, RETR of every message, QUIT (the mail stays)
  delete  USER, PASS, RETR and DELE of every message, QUIT (timed up to
          the reply to QUIT, which comes after the files are removed)

The servers take turns run by run; each figure is the median of the runs.
Also the memory case: 10 users fetching 4 messages of 5 MiB each at the
same time, one session each; the peak of the sum of the resident memory
of all the server's processes (Pickgate: one; Dovecot: master, config,
log, anvil, auth, the login and the pop3 processes), sampled every 10 ms.

    bench/pop3_bench.py <build folder> [--runs N] [--only keep|delete|memory]

Needs pickgate, pop3d_setup and ravenpost_standin in <build>/bin, and
Dovecot (Debian's dovecot-pop3d) for the comparison, run as root. Not run
by ctest.
"""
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

parser = argparse.ArgumentParser()
parser.add_argument("build", nargs="?", default="build")
parser.add_argument("--runs", type=int, default=5)
parser.add_argument("--only", choices=["keep", "delete", "memory"], action="append")
ARGS = parser.parse_args()
BIN = os.path.join(ARGS.build, "bin")
PICKGATE = os.path.join(BIN, "pickgate")
SETUP = os.path.join(BIN, "pop3d_setup")
STANDIN = os.path.join(BIN, "ravenpost_standin")
TICK = os.sysconf("SC_CLK_TCK")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port):
    deadline = time.time() + 20
    while time.time() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port)).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("nothing listens on %d" % port)


def proc_stat(pid):
    with open("/proc/%d/stat" % pid) as f:
        return f.read().rsplit(")", 1)[1].split()


def tree(root):
    """root and every process below it."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                children.setdefault(int(proc_stat(int(entry))[1]), []).append(int(entry))
            except OSError:
                pass
    out, todo = [], [root]
    while todo:
        pid = todo.pop()
        out.append(pid)
        todo.extend(children.get(pid, []))
    return out


def cpu_seconds(root):
    """User + system time of the tree, ended children (reaped by their
    parents) included."""
    total = 0
    for pid in tree(root):
        try:
            f = proc_stat(pid)
        except OSError:
            continue
        total += int(f[11]) + int(f[12]) + int(f[13]) + int(f[14])
    return total / TICK


def rss_kib(root):
    total = 0
    for pid in tree(root):
        try:
            with open("/proc/%d/status" % pid) as f:
                total += next((int(l.split()[1]) for l in f if l.startswith("VmRSS:")), 0)
        except OSError:
            pass
    return total


def message(size, n):
    head = b"Subject: bench %d\r\n\r\n" % n
    line = b"." + b"x" * 76 + b"\r\n"  # every line needs its dot doubled
    body = line * ((size - len(head)) // len(line) + 1)
    return (head + body)[: size - 2] + b"\r\n"


class Client:
    def __init__(self, port, user, password):
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buf = b""
        self.reply()
        assert self.cmd(b"USER " + user).startswith(b"+OK")
        assert self.cmd(b"PASS " + password).startswith(b"+OK")

    def fill(self):
        data = self.sock.recv(1 << 20)
        if not data:
            raise EOFError
        self.buf += data

    def reply(self):
        while b"\r\n" not in self.buf:
            self.fill()
        line, self.buf = self.buf.split(b"\r\n", 1)
        return line

    def cmd(self, text):
        self.sock.sendall(text + b"\r\n")
        return self.reply()

    def retr(self, n):
        assert self.cmd(b"RETR %d" % n).startswith(b"+OK")
        start = 0
        while True:
            if self.buf.startswith(b".\r\n"):
                self.buf = self.buf[3:]
                return 0
            end = self.buf.find(b"\r\n.\r\n", max(0, start - 4))
            if end != -1:
                body, self.buf = self.buf[: end + 2], self.buf[end + 5:]
                return len(body)
            start = len(self.buf)
            self.fill()

    def session(self, count, delete):
        received = 0
        for i in range(count):
            received += self.retr(i + 1)
            if delete:
                assert self.cmd(b"DELE %d" % (i + 1)).startswith(b"+OK")
        assert self.cmd(b"QUIT").startswith(b"+OK")
        self.sock.close()
        return received


class Pickgate:
    name = "Pickgate"

    def __init__(self, users, count, size):
        self.dir = tempfile.mkdtemp(prefix="rpbench-")
        self.port = free_port()
        self.env = dict(os.environ, RAVENPOST_REGISTRY=os.path.join(self.dir, "registry.ini"))
        specs = ["u%d:u%d:secret" % (u, u) for u in range(users)]
        boxes = subprocess.run([SETUP, self.dir, str(self.port), "", "max=%d" % count] + specs, env=self.env,
                               check=True, capture_output=True).stdout.decode().split()
        for box in boxes:
            for i in range(count):
                with open(os.path.join(box, "A%05d.dat" % i), "wb") as f:
                    f.write(message(size, i))
        self.standin = subprocess.Popen([STANDIN], env=self.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.standin.stdout.readline()
        self.server = subprocess.Popen([PICKGATE, "/S"], env=self.env)
        self.standin.stdout.readline()
        wait_listening(self.port)
        self.root = self.server.pid

    def stop(self):
        for p in (self.server, self.standin):
            p.kill()
            p.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


DOVECOT_CONF = """base_dir = {d}/run
state_dir = {d}/state
log_path = {d}/dovecot.log
protocols = pop3
listen = 127.0.0.1
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain
mail_location = maildir:{d}/mail/%u
first_valid_uid = 1
passdb {{
  driver = passwd-file
  args = {d}/passwd
}}
userdb {{
  driver = static
  args = uid=65534 gid=65534 home={d}/home/%u
}}
service pop3-login {{
  inet_listener pop3 {{
    port = {port}
  }}
}}
service anvil {{
  chroot =
}}
"""


class Dovecot:
    name = "Dovecot"

    def __init__(self, users, count, size):
        self.dir = tempfile.mkdtemp(prefix="rpdove-")
        os.chmod(self.dir, 0o755)
        self.port = free_port()
        with open(os.path.join(self.dir, "dovecot.conf"), "w") as f:
            f.write(DOVECOT_CONF.format(d=self.dir, port=self.port))
        with open(os.path.join(self.dir, "passwd"), "w") as f:
            for u in range(users):
                f.write("u%d:{PLAIN}secret::::::\n" % u)
        for u in range(users):
            cur = os.path.join(self.dir, "mail", "u%d" % u, "cur")
            for sub in ("cur", "new", "tmp"):
                os.makedirs(os.path.join(self.dir, "mail", "u%d" % u, sub))
            os.makedirs(os.path.join(self.dir, "home", "u%d" % u))
            for i in range(count):
                with open(os.path.join(cur, "%d.M%dP1.bench:2,S" % (1000000 + i, i)), "wb") as f:
                    f.write(message(size, i))
        subprocess.run(["chown", "-R", "65534:65534", os.path.join(self.dir, "mail"), os.path.join(self.dir, "home")],
                       check=True)
        self.server = subprocess.Popen(["dovecot", "-F", "-c", os.path.join(self.dir, "dovecot.conf")])
        wait_listening(self.port)
        self.root = self.server.pid

    def stop(self):
        self.server.terminate()
        self.server.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def flush_disk():
    subprocess.run(["sync"], check=False)


def one_run(kind, count, size):
    """(keep seconds, keep CPU, delete seconds, delete CPU)."""
    server = kind(1, count, size)
    try:
        flush_disk()
        out = []
        for delete in (False, True):
            cpu0 = cpu_seconds(server.root)
            t0 = time.perf_counter()
            received = Client(server.port, b"u0", b"secret").session(count, delete)
            elapsed = time.perf_counter() - t0
            time.sleep(0.3)  # the session's process ends and is counted
            out += [elapsed, cpu_seconds(server.root) - cpu0]
            assert received >= count * size, (kind.name, received)
        return out
    finally:
        server.stop()


def memory_run(kind, users=10, count=4, size=5 * 1024 * 1024):
    server = kind(users, count, size)
    done = threading.Event()
    try:
        flush_disk()
        peak = [0]

        def sample():
            while not done.is_set():
                peak[0] = max(peak[0], rss_kib(server.root))
                time.sleep(0.01)

        sampler = threading.Thread(target=sample, daemon=True)
        sampler.start()
        # The start's probe connection holds one of Pickgate's 10 slots
        # until it is released, two seconds after it closed.
        time.sleep(2.5)
        clients = [Client(server.port, b"u%d" % u, b"secret") for u in range(users)]
        threads = [threading.Thread(target=c.session, args=(count, False)) for c in clients]
        t0 = time.perf_counter()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        elapsed = time.perf_counter() - t0
        done.set()
        sampler.join()
        return peak[0], elapsed
    finally:
        done.set()
        server.stop()


def median(values):
    return statistics.median(values)


def main():
    if not shutil.which("dovecot"):
        sys.exit("Dovecot is not installed (apt-get install dovecot-pop3d)")
    only = ARGS.only or ["keep", "delete", "memory"]
    print("load average before: %s" % open("/proc/loadavg").read().strip())
    rows = []
    if "keep" in only or "delete" in only:
        for count, size in ((1000, 4096), (20, 5 * 1024 * 1024)):
            results = {Pickgate.name: [], Dovecot.name: []}
            for r in range(ARGS.runs):
                order = (Pickgate, Dovecot) if r % 2 == 0 else (Dovecot, Pickgate)
                for kind in order:
                    results[kind.name].append(one_run(kind, count, size))
            for session, col in (("keep", 0), ("delete", 2)):
                if session not in only:
                    continue
                cells = {}
                for name, runs in results.items():
                    seconds = median([x[col] for x in runs])
                    cpu = median([x[col + 1] for x in runs])
                    cells[name] = (seconds, cpu)
                load = "%dx%s" % (count, "4 KiB" if size == 4096 else "5 MiB")
                ours, theirs = cells[Pickgate.name], cells[Dovecot.name]
                rows.append("| %s | %s | %.3f s, %.0f msg/s, %.1f MB/s, CPU %.2f s | %.3f s, %.0f msg/s, %.1f MB/s, "
                            "CPU %.2f s | %.2f |" % (
                                load, session, ours[0], count / ours[0], count * size / 1e6 / ours[0], ours[1],
                                theirs[0], count / theirs[0], count * size / 1e6 / theirs[0], theirs[1],
                                theirs[0] / ours[0]))
                print(rows[-1], flush=True)
    if "memory" in only:
        results = {Pickgate.name: [], Dovecot.name: []}
        for r in range(ARGS.runs):
            order = (Pickgate, Dovecot) if r % 2 == 0 else (Dovecot, Pickgate)
            for kind in order:
                results[kind.name].append(memory_run(kind))
        ours = median([x[0] for x in results[Pickgate.name]]), median([x[1] for x in results[Pickgate.name]])
        theirs = median([x[0] for x in results[Dovecot.name]]), median([x[1] for x in results[Dovecot.name]])
        rows.append("| 10 sessions x 4 x 5 MiB | peak RSS sum | %.1f MiB (%.2f s) | %.1f MiB (%.2f s) | %.2f |" % (
            ours[0] / 1024, ours[1], theirs[0] / 1024, theirs[1], ours[0] / theirs[0]))
        print(rows[-1], flush=True)
    print("load average after: %s" % open("/proc/loadavg").read().strip())


if __name__ == "__main__":
    main()
