"""What a client outside the allowed networks may do, with the real programs
and smtplib bound to 127.0.0.2 while only 127.0.0.1 is allowed: mail for a
local name nobody answers to is refused at RCPT instead of bounced later to
a sender of its choice, relay is refused, and every name delivery knows is
still taken. From inside, mail for an unknown name is still taken and its
bounce quotes only a few KiB of the header. An empty SmtpAllowedNetworks
lets nobody relay and is shown empty."""
import glob
import os
import smtplib
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rpsystem  # noqa: E402

BIN = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else "build/bin")
UNKNOWN = (550, b"User unknown.")
DENIED = (554, b"Relaying denied: mail for other domains is taken only from the office network")
QUOTED_HEADER_LIMIT = 4096


class StrangersTest(unittest.TestCase):
    def setUp(self):
        self.inst = rpsystem.Installation(BIN)  # anna (postmaster), bob with alias sales, carl
        self.inst.ctl("user", "add", "--account", "team", "--mail", "team", "--domain", "example.com",
                      "--distribution", "on", "--recipient", "bob@example.com", "--password", stdin="team-pw\n")

    def tearDown(self):
        self.inst.stop()

    def offer(self, source, recipients):
        """Each recipient's RCPT reply to a client bound to `source`; nothing is sent."""
        with smtplib.SMTP("127.0.0.1", self.inst.smtp, timeout=30, source_address=(source, 0)) as s:
            s.helo("client.example")
            s.mail("stranger@far.example")
            replies = {r: s.rcpt(r) for r in recipients}
            s.rset()
        return replies

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def test_outside_unknown_names_and_relay_are_refused_known_names_taken(self):
        self.inst.ctl("set", "SmtpAllowedNetworks", "127.0.0.1/32")
        self.inst.start_all()
        taken = (250, b"OK")
        cases = {
            "nobody@example.com": UNKNOWN,
            "NOBODY": UNKNOWN,  # a bare name is of the default domain
            "bob@example.com": taken,
            "CARL@Example.COM": taken,
            "sales@example.com": taken,  # an alias
            "team@example.com": taken,  # a distribution list
            "postmaster@example.com": taken,
            "forward@example.com": taken,  # a mail command
            "carl": taken,
            "far@remote.example": DENIED,
        }
        self.assertEqual(self.offer("127.0.0.2", cases), cases)
        # Inside, every local name is taken and relay allowed, as before.
        inside = self.offer("127.0.0.1", cases)
        self.assertEqual({r for r, reply in inside.items() if reply != taken}, set())

    def test_inside_an_unknown_name_bounces_with_a_few_kib_of_header(self):
        self.inst.ctl("set", "SmtpAllowedNetworks", "127.0.0.1/32")
        self.inst.start_all()
        filler = b"".join(b"X-Filler-%04d: %s\r\n" % (i, b"f" * 100) for i in range(2000))
        message = b"From: insider@far.example\r\nSubject: long header\r\n" + filler + b"\r\nbody\r\n"
        with smtplib.SMTP("127.0.0.1", self.inst.smtp, timeout=30, source_address=("127.0.0.1", 0)) as s:
            self.assertEqual(s.sendmail("insider@far.example", ["nobody@example.com"], message), {})

        def bounce():
            for x in glob.glob(os.path.join(self.inst.host_spool, "*.XQT")):
                if self.read(x).endswith(b"C rmail insider@far.example\n"):
                    return self.read(x[:-4] + ".DAT")
            return None
        self.assertTrue(rpsystem.wait_for(bounce, 90), self.inst.log("mail.log"))
        text = bounce()
        intro = b"nobody@example.com, 550 User unknown.\r\n .... Orginal header follows ....\r\n\r\n"
        self.assertIn(intro, text)
        quoted = text.split(intro, 1)[1][:-2]  # less the bounce's own last line end
        self.assertLessEqual(len(quoted), QUOTED_HEADER_LIMIT)
        self.assertTrue(quoted.endswith(b"f\r\n"), quoted[-40:])
        self.assertIn(b"Subject: long header\r\nX-Filler-0000: ", quoted)
        self.assertNotIn(b"X-Filler-1999", quoted)

    def test_an_empty_allowed_networks_is_kept_and_lets_nobody_relay(self):
        self.inst.ctl("set", "SmtpAllowedNetworks", "")
        self.assertEqual(self.inst.ctl("get", "SmtpAllowedNetworks").stdout, b"\n")
        self.inst.start_all()
        # Loopback too is outside now.
        replies = self.offer("127.0.0.1", ["far@remote.example", "bob@example.com", "nobody@example.com"])
        self.assertEqual(replies, {"far@remote.example": DENIED, "bob@example.com": (250, b"OK"),
                                   "nobody@example.com": UNKNOWN})
        # Unset again, the default is back.
        self.inst.ctl("set", "SmtpAllowedNetworks", "local")
        self.assertEqual(self.inst.ctl("get", "SmtpAllowedNetworks").stdout, b"local\n")


if __name__ == "__main__":
    unittest.main()
