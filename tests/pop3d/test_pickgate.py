"""Pickgate as a program: started on a free port of 127.0.0.1 with a private
configuration store beside a stand-in for the main program's link, then
driven by raw sockets, Python's poplib, curl and fetchmail. Message bodies
must arrive byte for byte as they lie in the mailbox."""
import os
import poplib
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

PICKGATE, STANDIN, SETUP = sys.argv[1:4] if len(sys.argv) >= 4 else ("pickgate", "standin", "setup")
del sys.argv[1:4]

# A message that needs every mend: leading dots, a line of 100,000
# characters, 8-bit bytes, and a CR LF line that is a single ".".
TRICKY = (b"Received: from x by office.test\r\nSubject: dots\r\n\r\n"
          b".leading dot\r\n..two dots\r\n.\r\nmiddle . dot\r\n" + b"L" * 100000 + b"\r\n"
          + bytes(range(128, 256)) + b"\r\nlast line\r\n")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Installation:
    def __init__(self, users=("anna:anna:secret",), max_files=None, global_password="global", settings=()):
        self.dir = tempfile.mkdtemp(prefix="rppop3-")
        self.port = free_port()
        self.env = dict(os.environ, RAVENPOST_REGISTRY=os.path.join(self.dir, "registry.ini"))
        args = [SETUP, self.dir, str(self.port), global_password]
        if max_files is not None:
            args.append("max=%d" % max_files)
        out = subprocess.run(args + list(settings) + list(users), env=self.env, check=True, capture_output=True).stdout
        self.boxes = out.decode().split()
        self.standin = None
        self.server = None

    def log(self, name):
        path = os.path.join(self.dir, "spool", name)
        if not os.path.exists(path):
            return ""
        with open(path, "rb") as f:
            return f.read().decode("latin-1")

    def start_standin(self):
        self.standin = subprocess.Popen([STANDIN], env=self.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        assert self.standin.stdout.readline().strip() == b"READY"

    def signal(self, value):
        self.standin.stdin.write(b"POP3 %s\n" % value.encode())
        self.standin.stdin.flush()

    def start(self):
        self.start_standin()
        self.server = subprocess.Popen([PICKGATE, "/S"], env=self.env)
        line = self.standin.stdout.readline().strip()
        # Pickgate listens before it links, so it takes connections now.
        assert line == b"LINKED RavenPostToPOP3", line
        return self

    def message(self, box, name, data):
        with open(os.path.join(self.boxes[box], name), "wb") as f:
            f.write(data)

    def peak_memory_kib(self):
        with open("/proc/%d/status" % self.server.pid) as f:
            return next(int(l.split()[1]) for l in f if l.startswith("VmHWM:"))

    def close(self):
        for p in (self.server, self.standin):
            if p and p.poll() is None:
                p.kill()
                p.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


class Client:
    """A raw POP3 client that reads replies line by line."""

    def __init__(self, port, source="127.0.0.1"):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10, source_address=(source, 0))
        self.file = self.sock.makefile("rb")

    def line(self):
        return self.file.readline().rstrip(b"\r\n").decode("latin-1")

    def until(self, end, keep=64):
        """Reads up to and including `end`: the count of bytes read and the
        last `keep` of them."""
        total, tail = 0, b""
        while not tail.endswith(end):
            chunk = self.file.read1(1 << 16)
            if not chunk:
                break
            total += len(chunk)
            tail = (tail + chunk)[-keep:]
        return total, tail

    def cmd(self, text, lines=1):
        self.sock.sendall(text.encode("latin-1") + b"\r\n")
        return [self.line() for _ in range(lines)]

    def close(self):
        self.file.close()
        self.sock.close()


class PickgateTest(unittest.TestCase):
    def assertSameBytes(self, got, expected):
        if got != expected:
            at = next((i for i, (a, b) in enumerate(zip(got, expected)) if a != b), min(len(got), len(expected)))
            self.fail("bytes differ at %d (got %d, expected %d bytes): %r vs %r"
                      % (at, len(got), len(expected), got[at:at + 40], expected[at:at + 40]))

    def make(self, **kw):
        inst = Installation(**kw)
        self.addCleanup(inst.close)
        return inst

    def test_without_main_program_start_fails_with_link_message(self):
        inst = self.make()
        r = subprocess.run([PICKGATE, "/S"], env=inst.env, timeout=90, capture_output=True)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn(" ; POP3 server ; Main ; 282 ; DDE - Cannot connect to ravenpost ; POP3 server will be terminated.",
                      inst.log("ravenpost.log"))
        self.assertIn("DDE - Cannot connect to ravenpost\r\nPOP3 server will be terminated.", inst.log("events.log"))

    def test_port_in_use_is_fatal(self):
        inst = self.make()
        inst.start_standin()
        with socket.socket() as s:
            s.bind(("127.0.0.1", inst.port))
            s.listen()
            r = subprocess.run([PICKGATE, "/S"], env=inst.env, timeout=30, capture_output=True)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("Main ; 21048 ; POP3 - Port %d, is already used by another program!  ; POP3 server will be terminated."
                      % inst.port, inst.log("ravenpost.log"))

    def test_session_rules_on_a_real_port(self):
        inst = self.make(users=("anna:anna:secret",), max_files=2)
        for i, body in enumerate((b"one", b"two", b"three")):
            inst.message(0, "A000%d.dat" % (i + 1), b"Subject: %s\r\n\r\n%s\r\n" % (body, body))
        inst.start()
        c = Client(inst.port)
        self.assertEqual(c.line(), "+OK office.test ready")
        rows = [
            ("STAT", ["-ERR Unrecognized command:STAT"]),
            ("USER anna", ["+OK User"]),
            ("PASS wrong", ["-ERR Incorrect authorization!"]),
            ("PASS secret", ["-ERR Unrecognized command:PASS"]),
            ("USER anna", ["+OK User"]),
            ("PASS secret", ["+OK Welcome to Ravenpost POP3 server"]),
            ("STAT", ["+OK 2 42"]),  # the mailbox limit: two of three
            ("LIST x", ["+OK list follows", "1 21", "2 21", "."]),
            ("TOP 1 0", ["+OK Sending Top of mail", "Subject: one", "", "."]),
            ("DELE 1", ["+OK deleted"]),
            ("LIST", ["+OK list follows", "2 21", "."]),
            ("RSET", ["+OK Reset"]),
            ("DELE 2", ["+OK deleted"]),
            ("LIST 2", ["-ERR No such message"]),
            ("X" * 5000, ["-ERR Line too long"]),
            ("QUIT", ["+OK POP3 Closing..."]),
        ]
        for command, replies in rows:
            self.assertEqual(c.cmd(command, len(replies)), replies, command)
        self.assertEqual(c.file.read(), b"")  # the server closed
        c.close()
        self.assertEqual(sorted(os.listdir(inst.boxes[0])), ["A0001.dat", "A0003.dat"])

    def test_eleventh_connection_is_not_accepted(self):
        inst = self.make()
        inst.start()
        # From ten addresses: one address has only a few sessions before login.
        clients = [Client(inst.port, "127.0.0.%d" % (10 + i)) for i in range(10)]
        for c in clients:
            self.assertEqual(c.line(), "+OK office.test ready")
        for i in range(40):
            extra = Client(inst.port, "127.0.0.%d" % (30 + i))
            self.assertEqual(extra.file.read(), b"-ERR office.test has no free session, try again later\r\n")
            extra.close()
        # The refusals are one line a minute in ravenpost.log, not one each.
        self.assertRegex(inst.log("ravenpost.log"),
                         r"^\S+ ; \S+ ; POP3 server ; Pickgate_ConnectionRequest ; 0 ; "
                         r"Connections refused, every session in use: 1 ; Ravenpost continues\.\.\.\r\n$")
        # A slot closing after QUIT is taken at once when no other is free.
        self.assertEqual(clients[3].cmd("QUIT"), ["+OK POP3 Closing..."])
        again = Client(inst.port, "127.0.0.31")
        self.assertEqual(again.line(), "+OK office.test ready")
        for c in clients + [again]:
            c.close()

    def test_sessions_back_to_back_are_all_served(self):
        # Each slot stays closing for a second or two after its QUIT; a
        # client that logs in again at once must not find the door shut.
        inst = self.make()
        inst.start()
        for n in range(30):
            c = Client(inst.port)
            self.assertEqual(c.line(), "+OK office.test ready", "session %d" % n)
            self.assertEqual(c.cmd("QUIT"), ["+OK POP3 Closing..."])
            c.close()

    def test_reload_once_per_200_and_end_on_100(self):
        inst = self.make()
        inst.start()
        for value in ("200", "200", "000", "200"):
            inst.signal(value)
            time.sleep(0.3)
        self.assertEqual(inst.log("events.log").count("POP3 - Reloading registry data."), 2)
        inst.signal("100")
        self.assertEqual(inst.server.wait(timeout=10), 0)

    def test_poplib_fetches_byte_for_byte(self):
        inst = self.make()
        big = b"".join(b"line %07d .with text\r\n" % i for i in range(250000))  # about 6 MB
        inst.message(0, "A0001.dat", TRICKY)
        inst.message(0, "A0002.dat", big)
        inst.start()
        pop = poplib.POP3("127.0.0.1", inst.port, timeout=60)
        pop.user("anna")
        pop.pass_("secret")
        self.assertEqual(pop.stat(), (2, len(TRICKY) + len(big)))
        poplib._MAXLINE = 200000
        for number, expected in ((1, TRICKY), (2, big)):
            _, lines, _ = pop.retr(number)
            self.assertSameBytes(b"\r\n".join(lines) + b"\r\n", expected)
        _, lines, _ = pop.top(1, 2)
        self.assertEqual(lines, [b"Received: from x by office.test", b"Subject: dots", b"", b".leading dot",
                                 b"..two dots"])
        pop.dele(1)
        pop.quit()
        self.assertEqual(os.listdir(inst.boxes[0]), ["A0002.dat"])

    def login_record(self, inst):
        """LOGINS.DBS as (kind, failures, key) rows: kind 1 an address, 2 an account."""
        path = os.path.join(inst.dir, "spool", "LOGINS.DBS")
        if not os.path.exists(path):
            return []
        with open(path, "rb") as f:
            data = f.read()
        rows = [struct.unpack("<hhii52s", data[i:i + 64]) for i in range(0, len(data) - 63, 64)]
        return [(kind, failures, key.rstrip(b" ").decode()) for kind, failures, _, _, key in rows if kind]

    def test_guessers_who_hang_up_early_learn_nothing(self):
        inst = self.make()
        inst.start()
        # Three guessers at once, each hanging up 150 ms after its PASS,
        # the right password among the guesses.
        seen, tries = [], []

        def guess(g):
            for i in range(200):
                if time.monotonic() > end:
                    return
                word = "secret" if i % 7 == 3 else "guess%d-%d" % (g, i)
                try:
                    c = Client(inst.port)
                    c.line()
                except OSError:
                    continue
                c.sock.sendall(b"USER anna\r\nPASS %s\r\n" % word.encode())
                c.sock.settimeout(0.15)
                got = b""
                try:
                    while got.count(b"\r\n") < 2:
                        chunk = c.sock.recv(4096)
                        if not chunk:
                            break
                        got += chunk
                except socket.timeout:
                    pass
                except OSError:  # refused while three of ours were still open
                    pass
                c.close()
                tries.append(word)
                if got.count(b"\r\n") >= 2:
                    seen.append((word, got.split(b"\r\n")[1]))

        end = time.monotonic() + 6
        threads = [threading.Thread(target=guess, args=(g,)) for g in range(3)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertGreater(tries.count("secret"), 3)
        # Only answers given before any failure was counted come that soon;
        # the right password is never told apart.
        self.assertLessEqual(len(seen), 3, seen)
        self.assertFalse([w for w, a in seen if a.startswith(b"+OK")], seen)
        # Of all the tries only the budget was checked, per address and
        # account (and the checks already under way when it was spent).
        checked = {kind: failures for kind, failures, _ in self.login_record(inst)}
        self.assertEqual(sorted(checked), [1, 2], self.login_record(inst))
        for failures in checked.values():
            self.assertTrue(5 <= failures <= 5 + 3, self.login_record(inst))
        self.assertGreater(len(tries), 30)
        # The account's budget is spent for every address: its owner too
        # is answered as for a wrong password until the window has passed.
        owner = Client(inst.port, "127.0.0.2")
        owner.line()
        start = time.monotonic()
        self.assertEqual(owner.cmd("USER anna"), ["+OK User"])
        self.assertEqual(owner.cmd("PASS secret"), ["-ERR Incorrect authorization!"])
        self.assertGreater(time.monotonic() - start, 3)
        owner.close()
        events = inst.log("events.log")
        self.assertIn(" ; POP3 - Failed login from 127.0.0.2, account: anna\r\n", events)
        self.assertGreaterEqual(events.count(" ; POP3 - Failed login from 127.0.0.1, account: anna\r\n"), len(seen))
        if shutil.which("fail2ban-regex"):
            conf = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "fail2ban-pickgate.conf")
            snapshot = os.path.join(inst.dir, "events-snapshot.log")
            with open(snapshot, "wb") as f:
                f.write(events.encode("latin-1"))
            r = subprocess.run(["fail2ban-regex", snapshot, os.path.abspath(conf)],
                               capture_output=True, text=True, timeout=60)
            failed = events.count("POP3 - Failed login from ")
            self.assertIn("%d matched" % failed, r.stdout, r.stdout + r.stderr)

    def test_sessions_without_login_are_limited_per_address(self):
        inst = self.make()
        inst.start()
        waiting = [Client(inst.port, "127.0.0.4") for _ in range(3)]
        for c in waiting:
            self.assertEqual(c.line(), "+OK office.test ready")
            self.assertEqual(c.cmd("USER nobody"), ["+OK User"])  # every name is taken
        for _ in range(8):
            extra = Client(inst.port, "127.0.0.4")
            self.assertEqual(extra.file.read(), b"-ERR office.test has no free session, try again later\r\n")
            extra.close()
        other = Client(inst.port, "127.0.0.5")
        self.assertEqual(other.line(), "+OK office.test ready")
        other.close()
        self.assertEqual(inst.log("events.log").count("POP3 - Too many sessions without login from 127.0.0.4"), 1)
        # One that logs in frees its share.
        self.assertEqual(waiting[0].cmd("QUIT"), ["+OK POP3 Closing..."])
        logged = Client(inst.port, "127.0.0.4")
        self.assertEqual(logged.line(), "+OK office.test ready")
        self.assertEqual(logged.cmd("USER anna"), ["+OK User"])
        self.assertEqual(logged.cmd("PASS secret"), ["+OK Welcome to Ravenpost POP3 server"])
        again = Client(inst.port, "127.0.0.4")
        self.assertEqual(again.line(), "+OK office.test ready")
        for c in waiting + [logged, again]:
            c.close()

    def test_idle_time_counts_lines_and_moving_output(self):
        inst = self.make(settings=("General.ServerIdleTimeout=2",))
        inst.message(0, "A0001.dat", b"Subject: big\r\n\r\n" + b"y" * (16 << 20) + b"\r\n")
        inst.message(0, "A0002.dat", b"z" * (3 << 20))
        inst.start()

        def login(rcvbuf=None):
            c = Client(inst.port)
            if rcvbuf:
                c.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
            c.line()
            c.cmd("USER anna")
            c.cmd("PASS secret")
            self.addCleanup(c.close)
            return c

        # A reader that asks for a message and never reads holds it locked.
        stalled = login(4096)
        stalled.sock.sendall(b"RETR 1\r\n")
        self.assertEqual(login().cmd("RETR 1"), ["-ERR Message is in use, try again later"])
        # A drip of one byte a second never ends a line.
        drip = Client(inst.port)
        self.addCleanup(drip.close)
        drip.line()
        drip.sock.settimeout(1)
        closed = False
        for byte in b"NOOPNOOPNOOPNOOPNOOP":
            try:
                drip.sock.sendall(bytes([byte]))
                closed = drip.sock.recv(100) == b""
            except socket.timeout:
                continue
            except OSError:
                closed = True
            if closed:
                break
        self.assertTrue(closed, "the drip kept its session")
        # The stalled reader times out too, and lets go of the message.
        deadline = time.time() + 20
        while login().cmd("RETR 1") != ["+OK message follows"]:
            self.assertLess(time.time(), deadline, "the message stayed locked")
            time.sleep(0.5)
        self.assertIn("Main ; 0 ; POP3 Timeout ; Close tcp/ip and clear client data", inst.log("ravenpost.log"))
        # A slow reader sends no line for longer than the idle time, but its
        # output moves: it keeps the session.
        slow = login(65536)
        slow.sock.sendall(b"RETR 2\r\n")
        got, tail = 0, b""
        while not tail.endswith(b"\r\n.\r\n"):
            chunk = slow.sock.recv(192 << 10)
            self.assertTrue(chunk, "closed after %d bytes" % got)
            got += len(chunk)
            tail = (tail + chunk)[-8:]
            time.sleep(0.25 * len(chunk) / (192 << 10))
        self.assertEqual(got, len(b"+OK message follows\r\n") + (3 << 20) + 5)
        self.assertEqual(slow.cmd("NOOP"), ["+OK Noop recieved"])

    def test_session_log_lines(self):
        inst = self.make(settings=("Logging.SmtpPop3Logging=1",))
        inst.start()
        c = Client(inst.port)
        c.line()
        self.assertEqual(c.cmd("USER anna"), ["+OK User"])
        self.assertEqual(c.cmd("PASS secret"), ["+OK Welcome to Ravenpost POP3 server"])
        c.close()
        # Date and time left out of each line.
        lines = [re.sub(r"^\d\d-\d\d-\d{4} ; \d\d:\d\d:\d\d ; ", "", l)
                 for l in inst.log("smtppop3.log").split("\r\n")]
        self.assertEqual(lines, [
            "", "",
            "(0) ; POP3 - Connection request + <---->",
            "(0) ; POP3 - answer: +OK office.test ready",
            "\tAssigned session: 1",
            "(1) ; POP3 - request from client: USER anna<--",
            "(1) ; POP3 - answer: +OK User-->",
            "(1) ; POP3 - request from client: PASS <password>   <--",
            "(1) ; POP3 - answer: +OK Welcome to Ravenpost POP3 server-->",
            ""])

    def test_dot_after_bare_cr_does_not_end_the_message(self):
        # Without the doubling poplib reads "\r.\n" as the end, and the rest
        # as replies to the next commands.
        inst = self.make()
        text = b"Subject: cr\r\n\r\nbefore\r\n\r.\nafter\r\n"
        inst.message(0, "A0001.dat", text)
        inst.start()
        pop = poplib.POP3("127.0.0.1", inst.port, timeout=30)
        pop.user("anna")
        pop.pass_("secret")
        expected = [b"Subject: cr", b"", b"before", b".", b"after"]
        self.assertEqual(pop.retr(1)[1], expected)
        self.assertEqual(pop.top(1, 5)[1], [b"Subject: cr", b"", b"before", b"", b".", b"after"])
        self.assertEqual(pop.stat(), (1, len(text)))
        pop.quit()
        c = Client(inst.port)
        c.line()
        c.cmd("USER anna")
        c.cmd("PASS secret")
        c.sock.sendall(b"RETR 1\r\n")
        self.assertEqual(c.until(b"\r\n.\r\n", keep=1000)[1],
                         b"+OK message follows\r\nSubject: cr\r\n\r\nbefore\r\n\r..\nafter\r\n.\r\n")
        c.close()

    def test_top_of_a_large_message_holds_only_blocks(self):
        # 32 MiB without a line end: TOP n 0 sends all of it.
        inst = self.make(settings=("Logging.SmtpPop3Logging=1",))
        size = 32 << 20
        with open(os.path.join(inst.boxes[0], "A0001.dat"), "wb") as f:
            for _ in range(size >> 20):
                f.write(b"x" * (1 << 20))
        inst.start()
        c = Client(inst.port)
        c.line()
        self.assertEqual(c.cmd("USER anna"), ["+OK User"])
        self.assertEqual(c.cmd("PASS secret"), ["+OK Welcome to Ravenpost POP3 server"])
        self.assertEqual(c.cmd("TOP 1 0"), ["+OK Sending Top of mail"])
        total, tail = c.until(b"\r\n.\r\n")
        self.assertEqual((total, tail[-8:]), (size + 5, b"xxx\r\n.\r\n"))
        self.assertEqual(c.cmd("NOOP"), ["+OK Noop recieved"])
        c.close()
        with open("/proc/%d/maps" % inst.server.pid) as f:
            sanitized = "libasan" in f.read()  # its quarantine is no measure of Pickgate's own
        if not sanitized:
            self.assertLess(inst.peak_memory_kib(), 32 * 1024)
        self.assertLess(len(inst.log("smtppop3.log")), 16 * 1024)
        self.assertIn("... (%d bytes in all)-->" % (size + 2), inst.log("smtppop3.log"))

    @unittest.skipUnless(shutil.which("curl"), "curl is not installed")
    def test_curl_fetches_byte_for_byte(self):
        inst = self.make()
        inst.message(0, "A0001.dat", TRICKY)
        inst.start()
        url = "pop3://127.0.0.1:%d/1" % inst.port
        r = subprocess.run(["curl", "-s", "-S", "--max-time", "60", "-u", "anna:secret", url],
                           capture_output=True, timeout=90)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertSameBytes(r.stdout, TRICKY)
        listing = subprocess.run(["curl", "-s", "-u", "anna:secret", "pop3://127.0.0.1:%d/" % inst.port],
                                 capture_output=True, timeout=30).stdout
        self.assertEqual(listing, b"1 %d\r\n" % len(TRICKY))

    @unittest.skipUnless(shutil.which("fetchmail"), "fetchmail is not installed")
    def test_fetchmail_fetches_and_deletes(self):
        inst = self.make()
        # fetchmail cuts lines longer than its buffer, so no long line here.
        text = TRICKY.replace(b"L" * 100000 + b"\r\n", b"")
        inst.message(0, "A0001.dat", text)
        inst.message(0, "A0002.dat", b"Subject: second\r\n\r\nbody two\r\n")
        inst.start()
        out = os.path.join(inst.dir, "fetched")
        rc = os.path.join(inst.dir, "fetchmailrc")
        with open(rc, "w") as f:
            f.write('poll 127.0.0.1 service %d protocol pop3 auth password no uidl:\n'
                    '  user "anna" password "secret" is "anna" here\n'
                    '  mda "/bin/sh -c \'cat >> %s\'"\n' % (inst.port, out))
        os.chmod(rc, 0o600)
        env = dict(os.environ, HOME=inst.dir)
        r = subprocess.run(["fetchmail", "--nosyslog", "--nodetach", "--sslproto", "", "-f", rc, "--idfile",
                            os.path.join(inst.dir, "ids")], env=env, capture_output=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr[-2000:] + r.stdout[-2000:])
        got = open(out, "rb").read()
        # fetchmail hands the MDA LF line ends; the text itself is unchanged.
        body = text.split(b"\r\n\r\n", 1)[1].replace(b"\r\n", b"\n")
        self.assertIn(body, got)
        self.assertIn(b"body two\n", got)
        self.assertEqual(os.listdir(inst.boxes[0]), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
