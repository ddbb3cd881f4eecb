#!/usr/bin/env python3
"""POP3 fetch benchmark for Pickgate: 1,000 messages of 4 KiB and 20 of
5 MiB, fetched with RETR by one client over 127.0.0.1. Prints messages per
second, MB per second and the CPU time pickgate used. Not run by ctest.

    bench/pop3_bench.py <build folder>     (needs pickgate, pop3d_setup and
                                            pop3d_main_standin built there)
    bench/pop3_bench.py <build folder> --dovecot
                                           (also Dovecot, when /usr/sbin/dovecot
                                            is installed, in a private
                                            configuration on 127.0.0.1)
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
PICKGATE = os.path.join(BUILD, "pop3d", "pickgate")
SETUP = os.path.join(BUILD, "tests", "pop3d", "pop3d_setup")
STANDIN = os.path.join(BUILD, "tests", "pop3d", "pop3d_main_standin")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def message(size, n):
    head = b"Subject: bench %d\r\n\r\n" % n
    line = b"." + b"x" * 76 + b"\r\n"  # every line needs its dot doubled
    body = line * ((size - len(head)) // len(line) + 1)
    return (head + body)[: size - 2] + b"\r\n"


class Client:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buf = b""
        self.reply()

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
            end = self.buf.find(b"\r\n.\r\n", max(0, start - 4))
            if self.buf.startswith(b".\r\n"):
                end = -2
            if end != -1:
                body, self.buf = self.buf[: end + 2], self.buf[end + 5:]
                return len(body)
            start = len(self.buf)
            self.fill()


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


def run_dovecot(count, size):
    folder = tempfile.mkdtemp(prefix="rpdove-")
    os.chmod(folder, 0o755)
    port = free_port()
    with open(os.path.join(folder, "dovecot.conf"), "w") as f:
        f.write(DOVECOT_CONF.format(d=folder, port=port))
    with open(os.path.join(folder, "passwd"), "w") as f:
        f.write("anna:{PLAIN}secret::::::\n")
    cur = os.path.join(folder, "mail", "anna", "cur")
    for sub in ("cur", "new", "tmp"):
        os.makedirs(os.path.join(folder, "mail", "anna", sub))
    os.makedirs(os.path.join(folder, "home", "anna"))
    for i in range(count):
        with open(os.path.join(cur, "%d.M%dP1.bench:2,S" % (1000000 + i, i)), "wb") as f:
            f.write(message(size, i))
    subprocess.run(["chown", "-R", "65534:65534", os.path.join(folder, "mail"), os.path.join(folder, "home")],
                   check=True)
    server = subprocess.Popen(["dovecot", "-F", "-c", os.path.join(folder, "dovecot.conf")])
    try:
        deadline = time.time() + 10
        while time.time() < deadline:
            try:
                socket.create_connection(("127.0.0.1", port)).close()
                break
            except OSError:
                time.sleep(0.1)
        c = Client(port)
        c.cmd(b"USER anna")
        assert c.cmd(b"PASS secret").startswith(b"+OK")
        t0 = time.perf_counter()
        received = sum(c.retr(i + 1) for i in range(count))
        elapsed = time.perf_counter() - t0
        c.cmd(b"QUIT")
    finally:
        server.terminate()
        server.wait()
        shutil.rmtree(folder, ignore_errors=True)
    mb = count * size / 1e6
    print("dovecot %5d x %8d bytes: %7.2f s, %8.1f msg/s, %7.1f MB/s (%d bytes on the wire)"
          % (count, size, elapsed, count / elapsed, mb / elapsed, received))


def run(count, size):
    folder = tempfile.mkdtemp(prefix="rpbench-")
    port = free_port()
    env = dict(os.environ, RAVENPOST_REGISTRY=os.path.join(folder, "registry.ini"))
    box = subprocess.run([SETUP, folder, str(port), "", "max=%d" % count, "anna:anna:secret"], env=env,
                         check=True, capture_output=True).stdout.decode().strip()
    for i in range(count):
        with open(os.path.join(box, "A%05d.dat" % i), "wb") as f:
            f.write(message(size, i))
    standin = subprocess.Popen([STANDIN], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    standin.stdout.readline()
    server = subprocess.Popen([PICKGATE, "/S"], env=env)
    standin.stdout.readline()
    try:
        cpu0 = cpu_seconds(server.pid)
        c = Client(port)
        c.cmd(b"USER anna")
        c.cmd(b"PASS secret")
        t0 = time.perf_counter()
        received = sum(c.retr(i + 1) for i in range(count))
        elapsed = time.perf_counter() - t0
        c.cmd(b"QUIT")
        cpu = cpu_seconds(server.pid) - cpu0
    finally:
        server.kill()
        standin.kill()
        shutil.rmtree(folder, ignore_errors=True)
    mb = count * size / 1e6
    print("%5d x %8d bytes: %7.2f s, %8.1f msg/s, %7.1f MB/s, pickgate CPU %.2f s (%d bytes on the wire)"
          % (count, size, elapsed, count / elapsed, mb / elapsed, cpu, received))


if __name__ == "__main__":
    run(1000, 4096)
    run(20, 5 * 1024 * 1024)
    if "--dovecot" in sys.argv and shutil.which("dovecot"):
        run_dovecot(1000, 4096)
        run_dovecot(20, 5 * 1024 * 1024)
