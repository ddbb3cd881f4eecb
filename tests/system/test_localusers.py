"""An installation kept from the machine's other users: one made by
`ravenpostctl init` under umask 022 holds nothing others may read, write
or enter once a user is added and mail delivered; and a run folder whose
name someone else took first in the shared folder is refused and logged,
the programs meeting in the installation's own instead."""
import os
import poplib
import shutil
import smtplib
import stat
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rpsystem  # noqa: E402

BIN = sys.argv.pop(1) if len(sys.argv) > 1 else "build/bin"
DELIVERY = 90  # the main program sorts every 61 seconds
MESSAGE = b"From: anna@example.com\r\nTo: bob@example.com\r\nSubject: private\r\n\r\nfor bob only\r\n"


def open_to_others(top):
    found = []
    for folder, folders, files in os.walk(top):
        for path in [folder] + [os.path.join(folder, n) for n in folders + files]:
            st = os.lstat(path)
            if not stat.S_ISLNK(st.st_mode) and st.st_mode & 0o007:
                found.append("%s %o" % (path, stat.S_IMODE(st.st_mode)))
    return sorted(set(found))


class LocalUsersTest(unittest.TestCase):
    def setUp(self):
        self.umask = os.umask(0o022)
        self.runtime = tempfile.mkdtemp(prefix="rprun-")
        os.chmod(self.runtime, 0o1777)  # shared, like /tmp
        self.saved_runtime = os.environ.get("XDG_RUNTIME_DIR")
        os.environ["XDG_RUNTIME_DIR"] = self.runtime
        self.inst = None

    def tearDown(self):
        if self.inst:
            self.inst.stop()
        shutil.rmtree(self.runtime, ignore_errors=True)
        if self.saved_runtime is None:
            os.environ.pop("XDG_RUNTIME_DIR", None)
        else:
            os.environ["XDG_RUNTIME_DIR"] = self.saved_runtime
        os.umask(self.umask)

    def test_nothing_is_open_to_others_after_a_user_and_a_delivered_mail(self):
        self.inst = rpsystem.Installation(BIN)  # init, a host and users, all under umask 022
        self.inst.start_all()
        with smtplib.SMTP("127.0.0.1", self.inst.smtp, timeout=30) as s:
            self.assertEqual(s.sendmail("anna@example.com", ["bob@example.com"], MESSAGE), {})
        self.assertTrue(rpsystem.wait_for(lambda: len(self.inst.messages("bob")) == 1, DELIVERY),
                        self.inst.log("mail.log"))
        pop = poplib.POP3("127.0.0.1", self.inst.pop3, timeout=30)
        pop.user("bob")
        pop.pass_("bob-pw")
        self.assertEqual(pop.stat()[0], 1)
        pop.quit()
        self.inst.ctl("user", "add", "--account", "dora", "--mail", "dora", "--domain", "example.com",
                      "--password", stdin="dora-pw\n")
        self.assertEqual(open_to_others(self.inst.dir), [])
        self.assertEqual(open_to_others(self.inst.run_folder()), [])

    def test_a_run_folder_taken_by_another_user_is_refused_and_logged(self):
        # The name follows from the store's path, so anyone can take it first.
        self.inst = rpsystem.Installation(BIN)
        taken = self.inst.run_folder()
        shutil.rmtree(taken, ignore_errors=True)
        os.mkdir(taken, 0o700)
        if os.geteuid() == 0:
            os.chown(taken, 65534, 65534)  # another user's own private folder
        else:
            os.chmod(taken, 0o755)  # ours, but open to others
        self.inst.start_all()  # the servers link to the main program at start
        fallback = os.path.join(self.inst.dir, "run")
        self.assertEqual(stat.S_IMODE(os.lstat(fallback).st_mode), 0o700)
        self.assertIn("Run folder %s refused (it must be ours, mode 0700, not a link): using %s" % (taken, fallback),
                      self.inst.log("events.log"))
        # ravenpostctl finds the main program there too: the servers reload
        # and log sessions from now on.
        self.inst.ctl("set", "SmtpPop3Logging", "1")

        def logged_session():
            with smtplib.SMTP("127.0.0.1", self.inst.smtp, timeout=30) as s:
                s.noop()
            return self.inst.log("smtppop3.log") != ""
        self.assertTrue(rpsystem.wait_for(logged_session, 30, step=1), "the servers did not reload")
        self.assertEqual([p.poll() for p in self.inst.procs.values()], [None, None, None])


if __name__ == "__main__":
    unittest.main()
