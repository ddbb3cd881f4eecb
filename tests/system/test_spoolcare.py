"""What happens to mail between the programs: mail from a sender whose
domain no host serves is delivered, not parked where no sorting looks; and
a Dropgate start while the main program writes bounces removes only the
work files that nobody holds, never a job."""
import glob
import os
import smtplib
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rpsystem  # noqa: E402

BIN = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else "build/bin")


class SpoolCareTest(unittest.TestCase):
    def setUp(self):
        self.inst = rpsystem.Installation(BIN)
        self.spool = self.inst.host_spool

    def tearDown(self):
        self.inst.stop()

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def test_senders_without_a_served_domain_are_delivered_or_bounced(self):
        self.inst.start_all()
        with smtplib.SMTP("127.0.0.1", self.inst.smtp, timeout=30) as s:
            for sender in ("who@unknown.example", "", "joe", "ann@"):
                subject = "from <%s>" % sender
                s.sendmail(sender, ["bob@example.com"], b"Subject: %s\r\n\r\nhi\r\n" % subject.encode())
            s.sendmail("who@unknown.example", ["nobody@example.com"],
                       b"From: who@unknown.example\r\nSubject: lost\r\n\r\nhi\r\n")
        self.assertEqual(glob.glob(os.path.join(self.inst.dir, "spool", "*.XQT")), [])
        self.inst.run_main()
        self.assertTrue(rpsystem.wait_for(lambda: len(self.inst.messages("bob")) == 4, 30), self.inst.log("mail.log"))
        subjects = sorted(self.read(p).split(b"Subject: ")[1].split(b"\r\n")[0] for p in self.inst.messages("bob"))
        self.assertEqual(subjects, [b"from <>", b"from <ann@>", b"from <joe>", b"from <who@unknown.example>"])
        # The message for an unknown user bounces to its sender.
        bounced = lambda: [x for x in glob.glob(os.path.join(self.spool, "*.XQT"))  # noqa: E731
                           if self.read(x).endswith(b"C rmail who@unknown.example\n")]
        self.assertTrue(rpsystem.wait_for(bounced, 30), os.listdir(self.spool))
        self.assertIn(b"nobody@example.com, 550 User unknown.", self.read(bounced()[0][:-4] + ".DAT"))

    def test_dropgate_start_while_the_main_program_writes_bounces(self):
        jobs = 3
        for n in range(1, jobs + 1):
            self.inst.queue_job("A%04d" % n, "bob@example.com nobody%d@example.com" % n,
                                b"From: x@far.org\r\nSubject: job %d\r\n\r\nbody\r\n" % n)
        # A killed writer's work file (nobody holds it), and the finished
        # files of a commit that was cut short.
        for name in ("A0900.DAT.part", "A0901.DAT", "A0901.CMD", "A0901.XQT.part"):
            with open(os.path.join(self.spool, name), "wb") as f:
                f.write(b"x")
        stop = os.path.join(self.inst.dir, "stopped")
        # Stopped at the first commit of delivery, its bounces written and
        # held (sorting commits its jobs together: one commit before it).
        self.inst.run_main(RAVENPOST_COMMIT_STOP="sync:2", RAVENPOST_COMMIT_STOP_FILE=stop)
        self.assertTrue(rpsystem.wait_for(lambda: os.path.exists(stop), 30), "the main program never stopped")
        held = [n for n in os.listdir(self.spool) if n.endswith(".part") and not n.startswith("A090")]
        self.assertTrue(any(n.endswith(".XQT.part") for n in held), held)

        # Its start removes the work files that nobody holds.
        self.inst.procs["dropgate"] = subprocess.Popen([os.path.join(BIN, "dropgate"), "/S"], env=self.inst.env,
                                                       cwd=self.inst.dir, stdout=subprocess.DEVNULL,
                                                       stderr=subprocess.DEVNULL)
        self.assertTrue(rpsystem.wait_for(lambda: self.inst._listening(self.inst.smtp), 30))
        names = os.listdir(self.spool)
        self.assertEqual([n for n in held if n not in names], [])
        self.assertNotIn("A0900.DAT.part", names)
        self.assertNotIn("A0901.XQT.part", names)
        self.assertIn("A0901.DAT", names)
        self.assertIn("A0901.CMD", names)

        os.unlink(stop)
        self.assertTrue(rpsystem.wait_for(lambda: len(self.inst.messages("bob")) == jobs and
                                          not glob.glob(os.path.join(self.spool, "*.x")), 60), os.listdir(self.spool))
        # Every job's bounce is there, whole, for its sender.
        for n in range(1, jobs + 1):
            found = [x for x in glob.glob(os.path.join(self.spool, "*.XQT"))
                     if self.read(x).endswith(b"C rmail x@far.org\n") and
                     b"Subject: job %d\r\n" % n in self.read(x[:-4] + ".DAT")]
            self.assertEqual(len(found), 1, n)
            self.assertTrue(os.path.exists(found[0][:-4] + ".CMD"))


if __name__ == "__main__":
    unittest.main()
