"""Mailbox folders a local user can write, with the programs running as
root: links planted there (to a file only root may read or write) are
neither served by Pickgate, nor sorted and delivered from a spool folder,
nor written through by the automatic reply, a planted work file name is
not followed, and mail files are never readable by other users whatever
the umask. Root only (exit 77 elsewhere)."""
import os
import poplib
import smtplib
import stat
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rpsystem  # noqa: E402

BIN = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else "build/bin")
SECRET = b"root:only:secret\n"


class PlantedLinksTest(unittest.TestCase):
    def setUp(self):
        self.inst = rpsystem.Installation(BIN)
        # What a local user may not read, and the folder open to them.
        self.outside = tempfile.mkdtemp(prefix="rpsecret-")
        self.secret = os.path.join(self.outside, "shadow")
        with open(self.secret, "wb") as f:
            f.write(SECRET)
        os.chmod(self.secret, 0o600)
        self.box = self.inst.mailbox("anna")
        os.chmod(self.box, 0o1777)

    def tearDown(self):
        self.inst.stop()
        os.unlink(self.secret)
        os.rmdir(self.outside)

    def secret_untouched(self):
        with open(self.secret, "rb") as f:
            self.assertEqual(f.read(), SECRET)
        self.assertEqual(stat.S_IMODE(os.stat(self.secret).st_mode), 0o600)

    def test_pickgate_serves_no_link_and_deletes_none(self):
        with open(os.path.join(self.box, "A0001.dat"), "wb") as f:
            f.write(b"Subject: real\r\n\r\nbody\r\n")
        os.symlink(self.secret, os.path.join(self.box, "A0002.dat"))
        os.symlink(self.outside, os.path.join(self.box, "A0003.dat"))
        self.inst.start_all()
        pop = poplib.POP3("127.0.0.1", self.inst.pop3, timeout=30)
        pop.user("anna")
        pop.pass_("anna-pw")
        self.assertEqual(pop.stat()[0], 1)
        self.assertEqual(len(pop.list()[1]), 1)
        _, lines, _ = pop.retr(1)
        self.assertEqual(lines, [b"Subject: real", b"", b"body"])
        pop.dele(1)
        pop.quit()
        self.assertEqual(sorted(os.listdir(self.box)), ["A0002.dat", "A0003.dat"])
        self.assertTrue(os.path.islink(os.path.join(self.box, "A0002.dat")))
        self.secret_untouched()

    def test_sorting_and_delivery_take_no_linked_job_file(self):
        # A job whose data file is a link to the secret, one whose execute
        # file is, beside a job of plain files; the spool folder open too.
        os.chmod(self.inst.host_spool, 0o1777)
        self.inst.queue_job("A0001", "bob@example.com", b"Subject: plain job\r\n\r\nbody\r\n")
        self.inst.queue_job("A0002", "bob@example.com", b"")
        self.inst.queue_job("A0003", "bob@example.com", b"Subject: linked execute file\r\n\r\nbody\r\n")
        data, execute = (os.path.join(self.inst.host_spool, name) for name in ("A0002.DAT", "A0003.XQT"))
        with open(self.secret, "ab") as f:
            f.write(b"U Daemon alpha\nZ\nF D.alphaA0003\nI D.alphaA0003\nC rmail bob@example.com\n")
        for path in (data, execute):
            os.unlink(path)
            os.symlink(self.secret, path)
        self.inst.start_all()
        self.assertTrue(rpsystem.wait_for(lambda: self.inst.messages("bob"), 30), self.inst.log("mail.log"))
        # The linked jobs would follow in the same pass.
        self.assertFalse(rpsystem.wait_for(lambda: len(self.inst.messages("bob")) > 1, 3))
        delivered = b"".join(open(p, "rb").read() for p in self.inst.messages("bob"))
        self.assertIn(b"plain job", delivered)
        self.assertNotIn(b"root:only:secret", delivered)
        self.assertNotIn(b"linked execute file", delivered)
        self.assertTrue(os.path.islink(data) and os.path.islink(execute))
        with open(self.secret, "rb") as f:
            self.assertTrue(f.read().startswith(SECRET))

    def send_autoreply(self, text):
        with smtplib.SMTP("127.0.0.1", self.inst.smtp, timeout=30) as s:
            s.sendmail("anna@example.com", ["autoreply@example.com"],
                       b"From: anna@example.com\r\nTo: autoreply@example.com\r\nSubject: Gone[anna#anna-pw]\r\n\r\n"
                       + text + b"\r\n")

    def test_the_automatic_reply_writes_through_no_link(self):
        reply = os.path.join(self.box, "anna.rpy")
        # The reply text itself a link, and its work file planted as one.
        cases = (("anna.rpy", b"first away text"), ("anna.rpy.tmp", b"second away text"))
        self.inst.start_all()
        for planted, text in cases:
            with self.subTest(planted=planted):
                for name in ("anna.rpy", "anna.rpy.tmp"):
                    if os.path.lexists(os.path.join(self.box, name)):
                        os.unlink(os.path.join(self.box, name))
                os.symlink(self.secret, os.path.join(self.box, planted))
                self.send_autoreply(text)
                self.inst.run_main()

                def written():
                    try:
                        with open(reply, "rb") as f:
                            return text in f.read()
                    except OSError:
                        return False
                self.assertTrue(rpsystem.wait_for(written, 30), self.inst.log("ravenpost.log"))
                self.assertFalse(os.path.islink(reply))
                self.assertFalse(os.path.lexists(reply + ".tmp"))
                self.assertEqual(stat.S_IMODE(os.lstat(reply).st_mode) & 0o007, 0)
                self.secret_untouched()
        self.assertIn("anna.rpy.tmp: a symbolic link, not followed, removed", self.inst.log("ravenpost.log"))

    def test_mail_files_are_not_readable_by_others_under_any_umask(self):
        old = os.umask(0)
        try:
            self.inst.start_all()
        finally:
            os.umask(old)
        with smtplib.SMTP("127.0.0.1", self.inst.smtp, timeout=30) as s:
            s.sendmail("carl@example.com", ["bob@example.com"], b"Subject: private\r\n\r\nfor bob only\r\n")
        self.assertTrue(rpsystem.wait_for(lambda: self.inst.messages("bob"), 30), self.inst.log("mail.log"))
        for path in self.inst.messages("bob"):
            self.assertEqual(stat.S_IMODE(os.stat(path).st_mode) & 0o007, 0, path)


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("skipped: the planted links matter when the programs run as root")
        sys.exit(77)
    unittest.main()
