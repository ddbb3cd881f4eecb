"""A disk that fills up: the spool and the mailboxes on one small file
system (a tmpfs mounted by the test, so root only). Dropgate answers the
final "." of a message that does not fit with 451 and keeps nothing of it;
the main program keeps every job whose mailbox cannot be written; once
there is room again both go on, and each message arrives exactly once."""
import os
import shutil
import smtplib
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rpsystem  # noqa: E402

BIN = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else "build/bin")
SIZE_MB = 8
ROOM = 128 * 1024  # what is left free while the disk counts as full


def mount(*args):
    return subprocess.run(["mount", *args], capture_output=True, text=True)


def why_not_mountable():
    if os.geteuid() != 0:
        return "mounting a small file system needs root"
    probe = tempfile.mkdtemp(prefix="rpsys-probe-")
    try:
        r = mount("-t", "tmpfs", "-o", "size=1m", "tmpfs", probe)
        if r.returncode != 0:
            return "mount not permitted here: " + r.stderr.strip()
        subprocess.run(["umount", probe], check=True)
        return None
    finally:
        os.rmdir(probe)


SKIP = why_not_mountable()


def body(size, tag):
    line = (b"%s " % tag.encode()) * 16 + b"\r\n"
    return b"".join(line for _ in range(size // len(line) + 1))


class DiskFullTest(unittest.TestCase):
    def setUp(self):
        self.inst = rpsystem.Installation(BIN)
        self.addCleanup(self.inst.stop)
        self.addCleanup(self.unmount)
        self.addCleanup(self.kill)
        self.small = os.path.join(self.inst.dir, "small")
        self.mounts = []
        os.mkdir(self.small)
        self.mount("-t", "tmpfs", "-o", "size=%dm" % SIZE_MB, "tmpfs", self.small)
        # The spool and the mailboxes move onto the small file system and are
        # bound back where the settings name them.
        for folder in ("spool", "clients"):
            where = os.path.join(self.inst.dir, folder)
            shutil.copytree(where, os.path.join(self.small, folder))
            self.mount("--bind", os.path.join(self.small, folder), where)
        self.filler = os.path.join(self.small, "filler")

    def mount(self, *args):
        r = mount(*args)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.mounts.append(args[-1])

    def kill(self):
        for p in self.inst.procs.values():
            if p.poll() is None:
                p.kill()
                p.wait()

    def unmount(self):
        for where in reversed(self.mounts):
            subprocess.run(["umount", where])

    def free(self):
        st = os.statvfs(self.small)
        return st.f_bavail * st.f_frsize

    def fill(self, room=ROOM):
        """Leaves about `room` bytes free."""
        with open(self.filler, "ab") as f:
            need = self.free() - room
            while need > 0:
                n = min(need, 1 << 20)
                f.write(b"\0" * n)
                need -= n
            f.flush()
            os.fsync(f.fileno())

    def make_room(self):
        os.unlink(self.filler)

    def files(self):
        """The files on the small disk but the filler, the logs and Dropgate's
        stock of empty work files ("~<process>-<n>.spare")."""
        out = []
        for root, _, names in os.walk(self.small):
            for n in names:
                path = os.path.join(root, n)
                if n.endswith(".spare") and self.size(path) in (0, None):
                    continue
                out.append(os.path.relpath(path, self.small))
        return sorted(x for x in out if x != "filler" and not x.endswith(".log"))

    @staticmethod
    def size(path):
        try:
            return os.path.getsize(path)
        except FileNotFoundError:  # gone meanwhile
            return None

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def delivered(self, user, text):
        return [p for p in self.inst.messages(user) if text in self.read(p)]

    def test_dropgate_answers_451_keeps_nothing_and_takes_the_message_once_there_is_room(self):
        self.inst.start_all()
        message = b"From: anna@example.com\r\nSubject: big\r\n\r\n" + body(1 << 20, "big")
        self.fill()
        with smtplib.SMTP("127.0.0.1", self.inst.smtp, timeout=60) as s:
            with self.assertRaises(smtplib.SMTPDataError) as refused:
                s.sendmail("anna@example.com", ["bob@example.com"], message)
            self.assertEqual(refused.exception.smtp_code, 451, refused.exception)
            self.assertEqual(self.files(), [], "nothing of the refused message is kept")
            self.assertIn("Disk full", self.inst.log("ravenpost.log"))
            # The session goes on, and a message that fits is taken.
            s.sendmail("anna@example.com", ["carl@example.com"], b"Subject: small\r\n\r\nsmall one\r\n")
            self.assertEqual(len(self.jobs()), 1, self.files())
            self.make_room()
            s.sendmail("anna@example.com", ["bob@example.com"], message)
        self.assertEqual(len(self.jobs()), 2, self.files())
        self.inst.run_main()
        self.assertTrue(rpsystem.wait_for(lambda: self.inst.messages("bob") and self.inst.messages("carl")
                                          and not self.jobs(), 60), self.files())
        big = self.delivered("bob", b"Subject: big")
        self.assertEqual(len(big), 1, self.files())
        self.assertTrue(self.read(big[0]).endswith(body(1 << 20, "big")))
        self.assertEqual(len(self.inst.messages("bob")), 1)
        self.assertEqual(len(self.delivered("carl", b"small one")), 1)

    def test_main_program_keeps_every_job_while_a_mailbox_cannot_be_written(self):
        text = body(1 << 20, "big")
        self.inst.queue_job("A0001", "bob@example.com carl@example.com",
                            b"From: x@far.org\r\nSubject: big\r\n\r\n" + text)
        self.inst.queue_job("A0002", "anna@example.com", b"From: x@far.org\r\nSubject: two\r\n\r\n" + text)
        # Room for one copy at a time: a sort delivers what fits (a finished
        # job frees its own room) and keeps the rest.
        self.fill(room=(1 << 20) + ROOM)
        self.inst.run_main()
        self.assertTrue(rpsystem.wait_for(lambda: self.failures() >= 1, 60), self.files())
        self.quiet()
        delivered = self.copies()
        self.assertIn(delivered, (1, 2), self.files())
        self.assertTrue(self.jobs(), self.files())
        self.assertEqual([f for f in self.files() if f.startswith("clients") and not f.endswith(".dat")], [],
                         "no half written message in a mailbox")

        # A sort on a full disk delivers nothing and loses nothing.
        self.fill()
        failed = self.failures()
        self.inst.run_main()
        self.assertTrue(rpsystem.wait_for(lambda: self.failures() > failed, 60), self.files())
        self.quiet()
        self.assertEqual(self.copies(), delivered, self.files())
        self.assertTrue(self.jobs(), self.files())

        self.make_room()
        self.inst.run_main()
        self.assertTrue(rpsystem.wait_for(lambda: self.copies() == 3 and not self.jobs(), 60), self.files())
        for user, subject in (("anna", b"two"), ("bob", b"big"), ("carl", b"big")):
            [path] = self.inst.messages(user)
            self.assertIn(b"Subject: " + subject, self.read(path))
            self.assertTrue(self.read(path).endswith(text), path)

    def quiet(self):
        """Waits for the end of the main program's pass: the one that
        reported a failure may go on with the next job."""
        last = []

        def unchanged():
            now = (self.failures(), [(f, self.size(os.path.join(self.small, f))) for f in self.files()])
            last.append(now)
            return len(last) > 1 and last[-2] == now

        self.assertTrue(rpsystem.wait_for(unchanged, 60, step=1.0), self.files())

    def failures(self):
        return self.inst.log("ravenpost.log").count("Could not add 'received by...' to mail")

    def copies(self, *users):
        return sum(len(self.inst.messages(u)) for u in users or ("anna", "bob", "carl"))

    def jobs(self):
        """Jobs in the spool: execute files, before or after sorting."""
        return [f for f in self.files() if f.startswith("spool") and f.lower().endswith((".xqt", ".x"))]


if __name__ == "__main__":
    if SKIP:
        print("skipped:", SKIP)
        sys.exit(77)  # ctest's skip code for this test
    unittest.main()
