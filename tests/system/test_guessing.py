"""Password guessing against the whole system: mail commands sent through
a running Dropgate and delivered by the main program, POP3 logins to
Pickgate, and the one budget per client address and per account that both
routes share. The allowed networks are 127.0.0.1/32; clients bind to other
loopback addresses to come from outside."""
import os
import shutil
import socket
import smtplib
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rpsystem  # noqa: E402

BIN = sys.argv.pop(1) if len(sys.argv) > 1 else "build/bin"
DELIVERY = 90
FILTER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "fail2ban-pickgate.conf")


class GuessingTest(unittest.TestCase):
    def setUp(self):
        self.inst = rpsystem.Installation(BIN)
        self.inst.ctl("set", "SmtpAllowedNetworks", "127.0.0.1/32")
        self.inst.start_all()

    def tearDown(self):
        self.inst.stop()

    def command(self, source, to, subject):
        with smtplib.SMTP("127.0.0.1", self.inst.smtp, timeout=30, source_address=(source, 0)) as s:
            s.helo("test")
            s.sendmail("mallory@far.org", [to + "@example.com"], b"Subject: %s\r\n\r\nplease\r\n" % subject.encode())

    def results(self, name):
        marker = "Remote command, '%s' : %s@example.com Result=" % (name, name)
        return [line.split("Result=")[1] for line in self.inst.log("events.log").split("\r\n") if marker in line]

    def run_commands(self, name, source, subjects):
        """Sends each and waits for their results; the new results."""
        before = len(self.results(name))
        for subject in subjects:
            self.command(source, name, subject)
        self.assertTrue(rpsystem.wait_for(lambda: len(self.results(name)) >= before + len(subjects), DELIVERY),
                        self.inst.log("events.log"))
        return self.results(name)[before:]

    def pop_login(self, source, account, password):
        """The answer to PASS, from a client bound to `source`."""
        with socket.create_connection(("127.0.0.1", self.inst.pop3), timeout=30, source_address=(source, 0)) as c:
            f = c.makefile("rb")
            f.readline()
            c.sendall(b"USER %s\r\n" % account.encode())
            f.readline()
            c.sendall(b"PASS %s\r\n" % password.encode())
            return f.readline().rstrip(b"\r\n").decode()

    def failures(self):
        """LOGINS.DBS as {key: failures}: addresses, and accounts as "#record"."""
        with open(os.path.join(self.inst.dir, "spool", "LOGINS.DBS"), "rb") as f:
            data = f.read()
        rows = [struct.unpack("<hhii52s", data[i:i + 64]) for i in range(0, len(data) - 63, 64)]
        return {key.rstrip(b" ").decode(): failures for kind, failures, _, _, key in rows if kind}

    def assertFilterMatchesEveryFailure(self):
        events = self.inst.log("events.log")
        lines = [l for l in events.split("\r\n") if " - Failed login from 127." in l]
        self.assertTrue(lines)
        if not shutil.which("fail2ban-regex"):
            return
        snapshot = os.path.join(self.inst.dir, "events-snapshot.log")
        with open(snapshot, "wb") as f:
            f.write(events.encode("latin-1"))
        r = subprocess.run(["fail2ban-regex", snapshot, os.path.abspath(FILTER)], capture_output=True, text=True,
                           timeout=60)
        self.assertIn("%d matched" % len(lines), r.stdout, r.stdout + r.stderr)

    def test_mail_guesses_are_limited_per_address_and_per_account(self):
        guesses = ["[bob#guess%d]" % i for i in range(8)]
        self.assertEqual(self.run_commands("stopforward", "127.0.0.2", guesses), ["Permission denied"] * 8)
        # The address has spent its budget: not even carl's right password is checked.
        self.assertEqual(self.run_commands("stopforward", "127.0.0.2", ["[carl#carl-pw]"]), ["Permission denied"])
        # bob's account has spent its: his right password from elsewhere neither.
        self.assertEqual(self.run_commands("stopforward", "127.0.0.3", ["[bob#bob-pw]"]), ["Permission denied"])
        self.assertEqual(self.run_commands("stopforward", "127.0.0.3", ["[carl#carl-pw]"]), ["Success"])
        checked = self.failures()
        self.assertEqual(checked["127.0.0.2"], 5)  # of nine tries
        self.assertNotIn("127.0.0.3", checked)  # refused unchecked, so not counted
        events = self.inst.log("events.log")
        self.assertEqual(events.count(" ; Mail command - Failed login from 127.0.0.2, account: bob@example.com\r\n"), 8)
        self.assertEqual(events.count(" ; Mail command - Failed login from 127.0.0.2, account: carl@example.com\r\n"), 1)
        self.assertFilterMatchesEveryFailure()

    def test_postmaster_forms_from_outside_need_remote_administration(self):
        anna = "[dave#dave-pw[anna#anna-pw]"
        self.assertEqual(self.run_commands("newuser", "127.0.0.2", [anna]), ["Permission denied"])
        self.assertFalse(os.path.isdir(self.inst.mailbox("dave")))
        self.assertIn("Mail command - Remote administration not allowed from 127.0.0.2, refused",
                      self.inst.log("events.log"))
        self.assertEqual(self.run_commands("newuser", "127.0.0.1", ["[erin#erin-pw[anna#anna-pw]"]), ["Success"])
        reloads = self.inst.log("events.log").count("SMTP - Reloading registry data.")
        self.inst.ctl("set", "RemoteAdminAllowed", "1")  # the running main program is told
        self.assertTrue(rpsystem.wait_for(
            lambda: self.inst.log("events.log").count("SMTP - Reloading registry data.") > reloads, 15))
        self.assertEqual(self.run_commands("newuser", "127.0.0.2", [anna]), ["Success"])
        self.assertTrue(os.path.isdir(self.inst.mailbox("dave")))
        self.assertEqual(self.pop_login("127.0.0.5", "dave", "dave-pw"), "+OK Welcome to Ravenpost POP3 server")
        # The refusals checked no password: nothing counts against anna.
        self.assertNotIn("127.0.0.2", self.failures() if os.path.exists(os.path.join(self.inst.dir, "spool", "LOGINS.DBS"))
                         else {})

    def test_pop3_and_mail_commands_share_one_budget(self):
        # One wrong POP3 password for bob from each of five addresses ...
        for i in range(5):
            self.assertEqual(self.pop_login("127.0.0.%d" % (10 + i), "bob", "guess%d" % i),
                             "-ERR Incorrect authorization!")
        # ... and his own command from the office network with the right one
        # is refused: bob's budget is spent.
        self.assertEqual(self.run_commands("stopforward", "127.0.0.1", ["[bob#bob-pw]"]), ["Permission denied"])
        self.assertEqual(self.run_commands("stopforward", "127.0.0.4", ["[carl#carl-pw]"]), ["Success"])
        # And the other way round.
        guesses = ["[carl#guess%d]" % i for i in range(5)]
        self.assertEqual(self.run_commands("stopforward", "127.0.0.2", guesses), ["Permission denied"] * 5)
        self.assertEqual(self.pop_login("127.0.0.4", "carl", "carl-pw"), "-ERR Incorrect authorization!")
        self.assertEqual(self.pop_login("127.0.0.4", "anna", "anna-pw"), "+OK Welcome to Ravenpost POP3 server")
        self.assertFilterMatchesEveryFailure()


if __name__ == "__main__":
    unittest.main(verbosity=2)
