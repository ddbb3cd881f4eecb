"""The ravenpost program unattended ("/S") on a fresh installation: its
banner, the stored ServersHidden, a queued job delivered by the task timer
within a minute or so, the sorter lock, and the orderly end on SIGTERM."""
import glob
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

BIN = sys.argv.pop(1) if len(sys.argv) > 1 else "build/bin"


class RavenpostTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="rpmain-")
        self.env = dict(os.environ, RAVENPOST_REGISTRY=os.path.join(self.dir, "registry.ini"))
        self.ctl("init", "--folder", self.dir, "--domain", "example.com")
        self.ctl("host", "add", "--setup", "Main", "--domain", "example.com", "--remote", "beta", "--local", "alpha")
        self.ctl("user", "add", "--account", "anna", "--mail", "anna", "--domain", "example.com", "--level", "2",
                 "--password", stdin="pw\n")
        self.proc = None

    def tearDown(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)

    def ctl(self, *args, stdin="", expect=0):
        r = subprocess.run([os.path.join(BIN, "ravenpostctl"), *args], input=stdin.encode(), env=self.env,
                           capture_output=True, timeout=30)
        self.assertEqual(r.returncode, expect, (args, r.stdout, r.stderr))
        return r

    def events(self):
        try:
            with open(os.path.join(self.dir, "spool", "events.log"), "rb") as f:
                return f.read().decode("latin-1")
        except FileNotFoundError:
            return ""

    def wait_for(self, predicate, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if predicate():
                return True
            time.sleep(0.2)
        return False

    def test_unattended_run_delivers_and_ends_in_order(self):
        spool = os.path.join(self.dir, "spool", "beta")
        # A job as Dropgate queues it: sorting splits it, delivery files it.
        with open(os.path.join(spool, "A0042.CMD"), "wb") as f:
            f.write(b"S A0042.DAT D.alphaA0042 daemon - A0042.DAT 0555\r\n"
                    b"S A0042.XQT X.alphaA0042 daemon - A0042.XQT 0555\r\n")
        with open(os.path.join(spool, "A0042.XQT"), "wb") as f:
            f.write(b"U Daemon alpha\nZ\nF D.alphaA0042\nI D.alphaA0042\nC rmail postmaster@EXAMPLE.com\n")
        with open(os.path.join(spool, "A0042.DAT"), "wb") as f:
            f.write(b"From: x@far.org\r\nSubject: t\r\n\r\nbody\r\n")

        self.proc = subprocess.Popen([os.path.join(BIN, "ravenpost"), "/S"], env=self.env, cwd=self.dir,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.assertTrue(self.wait_for(lambda: "as instance: False" in self.events(), 10), self.events())
        self.assertIn("Ravenpost V2.00 started. (EXE name=ravenpost) as instance: False", self.events())
        with open(self.env["RAVENPOST_REGISTRY"], "rb") as f:
            self.assertIn(b"ServersHidden=1", f.read())
        r = self.ctl("sort", expect=1)
        self.assertIn(b"running", r.stderr)

        box = os.path.join(self.dir, "clients", "example.com", "anna")
        self.assertTrue(self.wait_for(lambda: glob.glob(os.path.join(box, "*.dat")), 90), "not delivered")
        with open(glob.glob(os.path.join(box, "*.dat"))[0], "rb") as f:
            message = f.read()
        self.assertTrue(message.startswith(b"Received: by example.com (Ravenpost V2.0a) via UUCP; "), message)
        self.assertTrue(message.endswith(b"\r\nFrom: x@far.org\r\nSubject: t\r\n\r\nbody\r\n"), message)
        self.assertEqual(os.listdir(spool), [])

        self.proc.send_signal(signal.SIGTERM)
        self.assertEqual(self.proc.wait(timeout=10), 0)


if __name__ == "__main__":
    unittest.main()
