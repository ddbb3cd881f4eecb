"""What one message or one full queue can do to the running system: a
256 MiB message of one line goes through Dropgate, the main program and
Pickgate (TOP and RETR) with the memory of the main program and Pickgate
sampled; a host whose queue holds every job name gets 452 while mail for
other hosts still goes in."""
import hashlib
import os
import smtplib
import socket
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rpsystem  # noqa: E402

BIN = sys.argv.pop(1) if len(sys.argv) > 1 else "build/bin"
MIB = 1 << 20
DELIVERY = 150          # one sorting round (61 s) and the copies of 256 MiB
BIG = 256 * MIB         # the message's one line
MEMORY_BOUND = 48 * MIB  # resident size of each of the three programs at any sample


class Dialogue:
    """A line-by-line client whose message text is streamed."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=120)
        self.buf = b""

    def line(self):
        while b"\r\n" not in self.buf:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise AssertionError("connection closed, got %r" % self.buf[-200:])
            self.buf += chunk
        line, self.buf = self.buf.split(b"\r\n", 1)
        return line.decode("latin-1")

    def ask(self, command):
        self.sock.sendall(command.encode() + b"\r\n")
        return self.line()

    def multiline(self):
        """The data of a multi-line answer as a SHA-256 and a length, with
        the dots unstuffed, never held whole."""
        digest, length, at_line_start = hashlib.sha256(), 0, True
        pending = self.buf
        self.buf = b""
        while True:
            while b"\r\n" in pending:
                piece, pending = pending.split(b"\r\n", 1)
                if at_line_start and piece == b".":
                    self.buf = pending
                    return digest.hexdigest(), length
                if at_line_start and piece.startswith(b"."):
                    piece = piece[1:]
                digest.update(piece + b"\r\n")
                length += len(piece) + 2
                at_line_start = True
            # Keep what a read may have split: the CR of a line end, or the
            # start of a line that may be the end mark or a stuffed dot.
            keep = len(pending) if at_line_start and len(pending) < 3 else 1 if pending.endswith(b"\r") else 0
            body, pending = pending[:len(pending) - keep], pending[len(pending) - keep:]
            if body:
                if at_line_start and body.startswith(b"."):
                    body = body[1:]
                digest.update(body)
                length += len(body)
                at_line_start = False
            chunk = self.sock.recv(1 << 20)
            if not chunk:
                raise AssertionError("connection closed inside a multi-line answer")
            pending += chunk

    def close(self):
        self.sock.close()


def file_digest(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest(), os.path.getsize(path)


class LimitsTest(unittest.TestCase):
    def setUp(self):
        self.inst = rpsystem.Installation(BIN)

    def tearDown(self):
        self.inst.stop()

    def test_256_mib_line_sorted_delivered_and_fetched_in_bounded_memory(self):
        self.inst.start_all()
        samplers = {name: rpsystem.MemorySampler(self.inst.procs[name].pid) for name in ("ravenpost", "dropgate", "pickgate")}
        bounded = not rpsystem.sanitized(self.inst.procs["ravenpost"].pid)

        smtp = Dialogue(self.inst.smtp)
        self.assertTrue(smtp.line().startswith("220"))
        for command in ("HELO test", "MAIL FROM:<anna@example.com>", "RCPT TO:<bob@example.com>"):
            self.assertTrue(smtp.ask(command).startswith("250"), command)
        self.assertTrue(smtp.ask("DATA").startswith("354"))
        smtp.sock.sendall(b"Subject: one line ")
        block = b"x" * MIB
        for _ in range(BIG // MIB):
            smtp.sock.sendall(block)
        smtp.sock.sendall(b"\r\n.\r\n")
        self.assertEqual(smtp.line(), "250 OK")
        smtp.ask("QUIT")
        smtp.close()

        self.assertTrue(rpsystem.wait_for(lambda: len(self.inst.messages("bob")) == 1, DELIVERY),
                        self.inst.log("mail.log")[-2000:])
        stored = self.inst.messages("bob")[0]
        want = file_digest(stored)
        self.assertGreater(want[1], BIG)

        pop = Dialogue(self.inst.pop3)
        self.assertTrue(pop.line().startswith("+OK"))
        self.assertTrue(pop.ask("USER bob").startswith("+OK"))
        self.assertTrue(pop.ask("PASS bob-pw").startswith("+OK"))
        # Without an empty line the whole message is its header.
        for command in ("TOP 1 0", "RETR 1"):
            self.assertTrue(pop.ask(command).startswith("+OK"), command)
            self.assertEqual(pop.multiline(), want, command)
        pop.ask("QUIT")
        pop.close()

        for name, sampler in samplers.items():
            peak = sampler.stop()
            print("%s: peak resident %.1f MiB" % (name, peak / MIB))
            if bounded:
                self.assertLess(peak, MEMORY_BOUND, name)

    def test_full_queue_gets_452_and_other_hosts_go_on(self):
        self.inst.ctl("host", "add", "--setup", "Other", "--domain", "other.org", "--remote", "gamma",
                      "--local", "alpha")
        self.inst.ctl("user", "add", "--account", "dora", "--mail", "dora", "--domain", "other.org",
                      "--level", "user", "--password", stdin="dora-pw\n")
        spool = os.path.join(self.inst.dir, "spool")
        full, other = os.path.join(spool, "beta"), os.path.join(spool, "gamma")
        self.assertTrue(os.path.isdir(full) and os.path.isdir(other), os.listdir(spool))
        for n in range(10000):
            open(os.path.join(full, "A%04d.CMD" % n), "wb").close()
        self.inst.start_all()
        message = b"Subject: queued\r\n\r\nHello\r\n"
        with smtplib.SMTP("127.0.0.1", self.inst.smtp, timeout=60) as s:
            s.helo("test")
            with self.assertRaises(smtplib.SMTPDataError) as refused:
                s.sendmail("anna@example.com", ["someone@far.org"], message)
            self.assertEqual(refused.exception.smtp_code, 452)
            self.assertIn(b"queue full", refused.exception.smtp_error)
            self.assertEqual(s.sendmail("dora@other.org", ["someone@far.org"], message), {})
        self.assertEqual(len([n for n in os.listdir(other) if n.upper().endswith(".XQT")]), 1)
        self.assertEqual(len(os.listdir(full)), 10000)


if __name__ == "__main__":
    unittest.main(verbosity=2)
