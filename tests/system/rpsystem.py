"""A whole Ravenpost installation for tests: made with ravenpostctl in a
temporary folder with a private settings store and free ports, the three
programs started unattended, and a reader of the main program's
signalling items."""
import glob
import os
import shutil
import socket
import struct
import subprocess
import tempfile
import threading
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(predicate, seconds, step=0.1):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return False


def write_job(spool, jid, recipients, data):
    """A job as Dropgate leaves it in a spool folder of the host with local UUCP name alpha."""
    base = os.path.join(spool, jid)
    with open(base + ".DAT", "wb") as f:
        f.write(data)
    with open(base + ".CMD", "wb") as f:
        f.write(("S %s.DAT D.alpha%s daemon - %s.DAT 0555\r\n"
                 "S %s.XQT X.alpha%s daemon - %s.XQT 0555\r\n" % ((jid,) * 6)).encode())
    with open(base + ".XQT", "wb") as f:
        f.write(("U Daemon alpha\nZ\nF D.alpha%s\nI D.alpha%s\nC rmail %s\n" % (jid, jid, recipients)).encode())


def resident(pid, field="VmRSS"):
    """A process's resident size (or its peak, "VmHWM") in bytes; 0 once gone."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return 0


def sanitized(pid):
    """True for a program built with AddressSanitizer: its quarantine of freed
    memory makes the resident size no measure of the program's own."""
    try:
        with open("/proc/%d/maps" % pid) as f:
            return "libasan" in f.read()
    except OSError:
        return False


class MemorySampler:
    """Samples a process's resident size until stopped; the peak seen,
    with the kernel's own peak."""

    def __init__(self, pid):
        self.pid, self.peak, self.running = pid, 0, True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while self.running:
            self.peak = max(self.peak, resident(self.pid))
            time.sleep(0.05)

    def stop(self):
        self.running = False
        self.thread.join()
        return max(self.peak, resident(self.pid, "VmHWM"))


class Installation:
    def __init__(self, bindir):
        self.bin = bindir
        self.dir = tempfile.mkdtemp(prefix="rpsys-")
        self.registry = os.path.join(self.dir, "registry.ini")
        self.env = dict(os.environ, RAVENPOST_REGISTRY=self.registry)
        self.host_spool = os.path.join(self.dir, "spool", "beta")  # the folder of the host "Main"
        self.smtp, self.pop3 = free_port(), free_port()
        self.procs = {}
        self.ctl("init", "--folder", self.dir, "--domain", "example.com", "--address", "127.0.0.1",
                 "--smtp-port", str(self.smtp), "--pop3-port", str(self.pop3))
        self.ctl("host", "add", "--setup", "Main", "--domain", "example.com", "--remote", "beta",
                 "--local", "alpha", "--default-domain", "on")
        for account, level in (("anna", "postmaster"), ("bob", "user"), ("carl", "priority")):
            self.ctl("user", "add", "--account", account, "--mail", account, "--domain", "example.com",
                     "--level", level, "--password", stdin=account + "-pw\n")
        self.ctl("alias", "add", "bob@example.com", "sales")

    def ctl(self, *args, stdin="", check=True):
        r = subprocess.run([os.path.join(self.bin, "ravenpostctl"), *args], input=stdin.encode(), env=self.env,
                           capture_output=True, timeout=30)
        if check and r.returncode != 0:
            raise AssertionError("ravenpostctl %s: %s %s" % (args, r.stdout, r.stderr))
        return r

    def log(self, name):
        try:
            with open(os.path.join(self.dir, "spool", name), "rb") as f:
                return f.read().decode("latin-1")
        except FileNotFoundError:
            return ""

    def start(self, name, *args):
        before = self.log("events.log").count("as instance")
        p = subprocess.Popen([os.path.join(self.bin, name), *args], env=self.env, cwd=self.dir,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs[name] = p
        if not wait_for(lambda: self.log("events.log").count("as instance") > before or p.poll() is not None, 15):
            raise AssertionError("%s did not start" % name)
        return p

    def start_all(self):
        self.start("ravenpost", "/S")
        self.start("dropgate", "/S")
        self.start("pickgate", "/S")
        for port in (self.smtp, self.pop3):
            if not wait_for(lambda: self._listening(port), 10):
                raise AssertionError("port %d not listening" % port)

    def queue_job(self, jid, recipients, data):
        """A job as Dropgate leaves it in the host's spool folder."""
        write_job(self.host_spool, jid, recipients, data)

    def run_main(self, **env):
        """The main program (unattended) started again, with `env` added; it
        sorts at once when it starts. A running one is killed first."""
        old = self.procs.get("ravenpost")
        if old and old.poll() is None:
            old.kill()
            old.wait()
        p = subprocess.Popen([os.path.join(self.bin, "ravenpost"), "/S"], env=dict(self.env, **env), cwd=self.dir,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs["ravenpost"] = p
        return p

    @staticmethod
    def _listening(port):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            return False

    def mailbox(self, user):
        return os.path.join(self.dir, "clients", "example.com", user)

    def messages(self, user):
        return sorted(glob.glob(os.path.join(self.mailbox(user), "*.dat")))

    def stop(self):
        for p in self.procs.values():
            if p.poll() is None:
                p.kill()
                p.wait()
        shutil.rmtree(self.dir, ignore_errors=True)

    # The main program's items, as a server sees them.
    def run_folder(self):
        h = 1469598103934665603
        for c in os.path.realpath(self.registry).encode():
            h = ((h ^ c) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
        base = os.environ.get("XDG_RUNTIME_DIR") or "/tmp"
        if not os.path.isdir(base):
            base = "/tmp"
        return os.path.join(base, "ravenpost-%d-%016x" % (os.geteuid(), h))

    def watch_item(self, item, topic="ravenpost-frmserver"):
        return ItemWatcher(os.path.join(self.run_folder(), topic + ".link"), item)


class ItemWatcher:
    """Links to one item and records every text with its arrival time."""

    def __init__(self, path, item):
        self.values = []
        self.sock = socket.socket(socket.AF_UNIX)
        self.sock.connect(path)
        payload = b"L" + item.encode()
        self.sock.sendall(struct.pack(">I", len(payload)) + payload)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        buf = b""
        while True:
            try:
                chunk = self.sock.recv(4096)
            except OSError:
                return
            if not chunk:
                return
            buf += chunk
            while len(buf) >= 4 and len(buf) >= 4 + struct.unpack(">I", buf[:4])[0]:
                n = struct.unpack(">I", buf[:4])[0]
                frame, buf = buf[4:4 + n], buf[4 + n:]
                if frame[:1] == b"V":
                    self.values.append((time.monotonic(), frame[1:].decode("latin-1")))

    def texts(self):
        return [v for _, v in self.values]

    def close(self):
        self.sock.close()
