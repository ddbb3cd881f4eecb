"""The ravenpost program unattended ("/S") on a fresh installation: its
banner, the stored ServersHidden, a queued job delivered by the task timer
within a minute or so, the sorter lock, one program handling the mail of
an installation (a second ends at once, "/A" does not count), and the
orderly end on SIGTERM."""
import glob
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "system"))
from rpsystem import write_job  # noqa: E402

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

    def start(self, *switches, stderr=subprocess.DEVNULL):
        # No display: a program without "/S" runs without windows, so no box waits for a click.
        env = {k: v for k, v in self.env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        return subprocess.Popen([os.path.join(BIN, "ravenpost"), *switches], env=env, cwd=self.dir,
                                stdout=subprocess.DEVNULL, stderr=stderr)

    def test_one_program_handles_the_mail_of_an_installation(self):
        ends = b"handles the mail of this installation: this copy ends"
        self.proc = self.start("/S")
        self.assertTrue(self.wait_for(lambda: "as instance: False" in self.events(), 10), self.events())
        # A second one, with windows or without, ends at once and says so.
        for switches in (["/S"], ["/S", "/E"], []):
            with self.subTest(switches=switches):
                second = self.start(*switches, stderr=subprocess.PIPE)
                _, err = second.communicate(timeout=30)
                self.assertEqual(second.returncode, 1, err)
                self.assertIn(ends, err)
        self.assertEqual(self.events().count(ends.decode()), 3, self.events())
        self.assertNotIn("as instance: True", self.events())
        self.assertIsNone(self.proc.poll())
        # "/A" handles no mail: it runs beside the first, which still sorts.
        admin = self.start("/S/A")
        try:
            self.assertTrue(self.wait_for(lambda: "as instance: True" in self.events(), 10), self.events())
            self.assertIsNone(admin.poll())
            self.assertIn(b"it sorts the mail itself", self.ctl("sort", expect=1).stderr)
        finally:
            admin.terminate()
            self.assertEqual(admin.wait(timeout=10), 0)
        self.proc.send_signal(signal.SIGTERM)
        self.assertEqual(self.proc.wait(timeout=10), 0)

    def test_administration_only_leaves_sorting_and_transport_to_ravenpostctl(self):
        self.proc = self.start("/S", "/A")
        self.assertTrue(self.wait_for(lambda: "as instance: False" in self.events(), 10), self.events())
        write_job(os.path.join(self.dir, "spool", "beta"), "A0043", "anna@example.com",
                  b"From: x@far.org\r\nSubject: t\r\n\r\nbody\r\n")
        self.ctl("sort")
        self.assertEqual(len(glob.glob(os.path.join(self.dir, "clients", "example.com", "anna", "*.dat"))), 1)
        self.ctl("transport", "--quiet")
        self.assertIn(b"runs here with /A (administration only) and handles no mail",
                      self.ctl("transport", "--ask", expect=1).stderr)
        # A change reaches it all the same: it reads the data again for its windows.
        self.ctl("set", "TimeZone", "CET")
        self.assertTrue(self.wait_for(lambda: "Reloading registry data." in self.events(), 10), self.events())
        # A main program that handles the mail may start beside it.
        mail = self.start("/S")
        try:
            self.assertTrue(self.wait_for(lambda: "as instance: True" in self.events(), 10), self.events())
            self.assertIsNone(mail.poll())
            self.ctl("transport", "--ask")
        finally:
            mail.terminate()
            self.assertEqual(mail.wait(timeout=10), 0)
        self.assertIsNone(self.proc.poll())
        self.proc.send_signal(signal.SIGTERM)
        self.assertEqual(self.proc.wait(timeout=10), 0)

    def test_an_empty_store_is_told_on_the_terminal(self):
        env = dict(self.env, RAVENPOST_REGISTRY=os.path.join(self.dir, "none", "registry.ini"))
        r = subprocess.run([os.path.join(BIN, "ravenpost"), "/S"], env=env, cwd=self.dir, capture_output=True,
                           timeout=30)
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"No installation in " + env["RAVENPOST_REGISTRY"].encode() +
                      b": set one up with 'ravenpostctl init' first.", r.stderr)

    def test_unattended_run_delivers_and_ends_in_order(self):
        spool = os.path.join(self.dir, "spool", "beta")
        # A job as Dropgate queues it: sorting splits it, delivery files it.
        write_job(spool, "A0042", "postmaster@EXAMPLE.com", b"From: x@far.org\r\nSubject: t\r\n\r\nbody\r\n")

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
