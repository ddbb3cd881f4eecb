"""Mail through the whole system: clients send to Dropgate, the main
program sorts and delivers, clients fetch from Pickgate; and the signals
between the three programs (reload, end, priority)."""
import os
import poplib
import shutil
import smtplib
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rpsystem  # noqa: E402

BIN = sys.argv.pop(1) if len(sys.argv) > 1 else "build/bin"
DELIVERY = 90  # the main program sorts every 61 seconds

MESSAGE = (b"From: anna@example.com\r\nTo: bob@example.com\r\nSubject: dots and bytes\r\n\r\n"
           b".leading dot\r\n..two dots\r\n.\r\n" + b"L" * 100000 + b"\r\n"
           b"8-bit: \xe4\xf6\xfc\xdf \xff\x80\r\nlast line\r\n")


def split_received(fetched):
    """The lines the system puts in front ("Received:", and Dropgate's
    envelope "From " and "Comments:" lines), and what follows them."""
    lines = []
    rest = fetched
    while rest.startswith((b"Received:", b"From ", b"Comments: Routed through")):
        end = rest.index(b"\r\n") + 2
        lines.append(rest[:end])
        rest = rest[end:]
    return lines, rest


class MailFlowTest(unittest.TestCase):
    def setUp(self):
        self.inst = rpsystem.Installation(BIN)

    def tearDown(self):
        self.inst.stop()

    def test_smtplib_to_poplib_and_curl_byte_for_byte(self):
        self.inst.start_all()
        with smtplib.SMTP("127.0.0.1", self.inst.smtp, timeout=30) as s:
            code, _ = s.ehlo()
            self.assertEqual(code, 502)
            refused = s.sendmail("anna@example.com", ["bob@example.com", "sales@EXAMPLE.com", "anna@example.com"],
                                 MESSAGE)
            self.assertEqual(refused, {})
        # bob twice (own name and alias), anna once.
        self.assertTrue(rpsystem.wait_for(lambda: len(self.inst.messages("bob")) == 2 and
                                          len(self.inst.messages("anna")) == 1, DELIVERY), self.inst.log("mail.log"))

        pop = poplib.POP3("127.0.0.1", self.inst.pop3, timeout=30)
        poplib._MAXLINE = 200000
        pop.user("bob")
        pop.pass_("bob-pw")
        self.assertEqual(pop.stat()[0], 2)
        for n in (1, 2):
            _, lines, _ = pop.retr(n)
            received, rest = split_received(b"\r\n".join(lines) + b"\r\n")
            self.assertTrue(received[0].startswith(b"Received: by example.com (Ravenpost V2.0a) via UUCP; "))
            self.assertEqual(rest, MESSAGE)
        pop.dele(1)
        pop.quit()
        self.assertEqual(len(self.inst.messages("bob")), 1)

        if shutil.which("curl"):
            r = subprocess.run(["curl", "-s", "--user", "anna:anna-pw", "pop3://127.0.0.1:%d/1" % self.inst.pop3],
                               capture_output=True, timeout=30)
            self.assertEqual(r.returncode, 0, r.stderr)
            _, rest = split_received(r.stdout)
            self.assertEqual(rest, MESSAGE)

    @unittest.skipUnless(shutil.which("swaks") and shutil.which("fetchmail"), "swaks or fetchmail missing")
    def test_swaks_to_fetchmail(self):
        self.inst.start_all()
        r = subprocess.run(["swaks", "--server", "127.0.0.1:%d" % self.inst.smtp, "--helo", "test",
                            "--from", "carl@example.com", "--to", "sales@example.com",
                            "--header", "Subject: via swaks", "--body", "swaks body line\n.dot line"],
                           capture_output=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stdout[-2000:])
        self.assertTrue(rpsystem.wait_for(lambda: self.inst.messages("bob"), DELIVERY))
        out = os.path.join(self.inst.dir, "fetched")
        rc = os.path.join(self.inst.dir, "fetchmailrc")
        with open(rc, "w") as f:
            f.write('poll 127.0.0.1 service %d protocol pop3 auth password no uidl:\n'
                    '  user "bob" password "bob-pw" is "bob" here\n'
                    '  mda "/bin/sh -c \'cat >> %s\'"\n' % (self.inst.pop3, out))
        os.chmod(rc, 0o600)
        r = subprocess.run(["fetchmail", "--nosyslog", "--nodetach", "--sslproto", "", "-f", rc,
                            "--idfile", os.path.join(self.inst.dir, "ids")],
                           env=dict(os.environ, HOME=self.inst.dir), capture_output=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr[-2000:] + r.stdout[-2000:])
        with open(out, "rb") as f:
            got = f.read()
        self.assertIn(b"Subject: via swaks", got)
        self.assertIn(b"swaks body line\n.dot line\n", got)
        self.assertEqual(self.inst.messages("bob"), [])

    def test_reload_once_per_save_and_end_signal(self):
        self.inst.start_all()
        smtp_watch = self.inst.watch_item("RavenPostToSMTP")
        time.sleep(0.5)
        self.inst.ctl("set", "TimeZone", "CET")  # ravenpostctl tells the running main program
        self.assertTrue(rpsystem.wait_for(lambda: "000" in smtp_watch.texts(), 10), smtp_watch.texts())
        time.sleep(1.5)
        events = self.inst.log("events.log")
        self.assertEqual(events.count("SMTP - Reloading registry data."), 1, events)
        self.assertEqual(events.count("POP3 - Reloading registry data."), 1, events)
        self.assertEqual(smtp_watch.texts()[-2:], ["200", "000"])

        self.inst.procs["ravenpost"].terminate()
        for name in ("ravenpost", "dropgate", "pickgate"):
            self.assertIsNotNone(rpsystem.wait_for(lambda: self.inst.procs[name].poll() is not None, 10) or None,
                                 name + " did not end")
        self.assertIn("100", smtp_watch.texts())

    def test_main_program_starts_and_ends_the_servers(self):
        self.inst.start("ravenpost")  # neither "/S" nor "/A": it starts both servers
        for port in (self.inst.smtp, self.inst.pop3):
            self.assertTrue(rpsystem.wait_for(lambda: self.inst._listening(port), 15), port)
        self.inst.procs["ravenpost"].terminate()
        self.assertEqual(self.inst.procs["ravenpost"].wait(timeout=10), 0)
        for port in (self.inst.smtp, self.inst.pop3):
            self.assertTrue(rpsystem.wait_for(lambda: not self.inst._listening(port), 10), port)

    def test_admin_only_starts_no_server(self):
        self.inst.start("ravenpost", "/A")
        time.sleep(3)
        self.assertFalse(self.inst._listening(self.inst.smtp))
        self.assertFalse(self.inst._listening(self.inst.pop3))

    def test_priority_mail_starts_a_transport_within_two_seconds(self):
        self.inst.ctl("set", "UsePriorityInSubject", "1")
        self.inst.start_all()
        watch = self.inst.watch_item("RavenPostToSMTP")
        time.sleep(1.5)  # the main program links back to Dropgate at its next task tick
        msg = b"From: carl@example.com\r\nSubject: (PRIORITY) now\r\n\r\nurgent\r\n"
        with smtplib.SMTP("127.0.0.1", self.inst.smtp, timeout=30) as s:
            s.helo("test")
            s.sendmail("carl@example.com", ["someone@far.org"], msg)
            stored = time.monotonic()
        self.assertTrue(rpsystem.wait_for(lambda: "-1" in watch.texts(), 15), watch.texts())
        first = next(t for t, v in watch.values if v == "-1")
        self.assertLess(first - stored, 2.0)
        # The run ends with "0" back to Dropgate.
        self.assertTrue(rpsystem.wait_for(lambda: watch.texts()[-1] == "0", 30), watch.texts())

    def _send_local(self):
        with smtplib.SMTP("127.0.0.1", self.inst.smtp, timeout=30) as s:
            s.helo("test")
            s.sendmail("anna@example.com", ["bob@example.com"], b"Subject: soon\r\n\r\nhello\r\n")
        return time.monotonic()

    def _fetchable(self):
        pop = poplib.POP3("127.0.0.1", self.inst.pop3, timeout=30)
        try:
            pop.user("bob")
            pop.pass_("bob-pw")
            return pop.stat()[0] > 0
        finally:
            pop.quit()

    def _started_and_sorted(self):
        self.inst.start_all()
        # The sorting of the start has run, and the main program has linked
        # back to Dropgate (its next task tick after the server linked).
        self.assertTrue(rpsystem.wait_for(lambda: self.inst.log("events.log").count("as instance") >= 3, 15))
        time.sleep(3)

    def test_local_mail_is_fetchable_seconds_after_its_250(self):
        self._started_and_sorted()
        stored = self._send_local()
        self.assertTrue(rpsystem.wait_for(self._fetchable, 30, step=0.2), self.inst.log("mail.log"))
        # Well inside the minute of the regular sorting, even on a loaded machine.
        self.assertLess(time.monotonic() - stored, 20)

    def test_sort_on_arrival_off_keeps_the_minute_rhythm(self):
        self.inst.ctl("set", "General/SortOnArrival", "0")
        self._started_and_sorted()
        self._send_local()
        time.sleep(20)
        self.assertFalse(self._fetchable())
        # The regular sorting, about a minute after the start's, delivers it.
        self.assertTrue(rpsystem.wait_for(self._fetchable, DELIVERY, step=0.5), self.inst.log("mail.log"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
