"""The main program killed with SIGKILL while it sorts and delivers: at
every step of its commits (through the commit seam) and at random moments
while 300 jobs go through. After a restart every message is in each
recipient's mailbox exactly once and every job is either done or still
queued; nothing half-written stays behind."""
import glob
import os
import random
import re
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rpsystem  # noqa: E402

BIN = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else "build/bin")


class CrashTest(unittest.TestCase):
    def setUp(self):
        self.inst = rpsystem.Installation(BIN)
        self.spool = self.inst.host_spool
        self.proc = None

    def tearDown(self):
        self.kill()
        self.inst.stop()

    def queue(self, n, recipients):
        self.inst.queue_job("A%04d" % n, recipients, b"From x@far.org Sun, 05 Jan 1997 09:05:07 \r\n"
                            b"From: x@far.org\r\nSubject: job %d\r\n\r\nbody of %d\r\n" % (n, n))

    def start(self, **env):
        self.proc = self.inst.run_main(**env)

    def kill(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
        if self.proc:
            self.proc.wait()
        self.proc = None

    def subjects(self, user):
        """The subject of each message in a mailbox, in name order."""
        out = []
        for path in self.inst.messages(user):
            with open(path, "rb") as f:
                m = re.search(rb"\r\nSubject: ([^\r]*)\r\n", f.read())
            out.append(m.group(1).decode() if m else "")
        return out

    def check_boxes(self, where):
        """Every message in a mailbox whole and in it once, whatever the
        moment of the kill: jobs are committed many together, and a batch
        cut short must show none of its messages or all of them."""
        for user in ("bob", "anna"):
            seen = set()
            for path in self.inst.messages(user):
                with open(path, "rb") as f:
                    text = f.read()
                m = re.search(rb"\r\nSubject: job (\d+)\r\n\r\nbody of (\d+)\r\n$", text)
                self.assertTrue(m and m.group(1) == m.group(2), "%s: %s is not whole: %r" % (where, path, text[-60:]))
                self.assertNotIn(m.group(1), seen, "%s: job %s twice for %s" % (where, m.group(1), user))
                seen.add(m.group(1))

    def outgoing(self):
        """The recipients of every outgoing job, and a check that each is whole."""
        out = []
        for xqt in glob.glob(os.path.join(self.spool, "*.XQT")):
            stem = xqt[:-4]
            self.assertTrue(os.path.exists(stem + ".DAT") and os.path.exists(stem + ".CMD"), xqt)
            with open(xqt, "rb") as f:
                out.append(f.read().decode().split("C rmail ")[1].strip())
        return sorted(out)

    def read(self, name):
        with open(os.path.join(self.spool, name), "rb") as f:
            return f.read().decode("latin-1")

    def settled(self):
        """Sorted and delivered: no incoming job, no work file, no journal,
        and no outgoing job for a local user but the postmaster's copies,
        which the next pass sorts."""
        names = os.listdir(self.spool)
        if any(n.endswith((".x", ".d", ".part")) for n in names):
            return False
        if os.path.exists(os.path.join(self.inst.dir, "commit.jnl")):
            return False
        local = [n for n in names if n.endswith(".XQT") and re.search(r" (bob|anna)@", self.read(n))]
        return not local

    def leftovers(self):
        boxes = glob.glob(os.path.join(self.inst.dir, "clients", "*", "*", "*"))
        return [p for p in glob.glob(os.path.join(self.spool, "*")) + boxes
                if p.endswith((".part", ".x", ".d")) or os.path.isdir(p)]

    def settle_without_leftovers(self):
        """A pass that follows the settled state (the postmaster's copies)
        has its work files out for a moment; a file a kill left behind
        stays, so it still fails here."""
        return rpsystem.wait_for(lambda: self.settled() and not self.leftovers(), 30)

    def test_kill_at_every_commit_step_of_a_delivery(self):
        # Split (local and remote), two mailbox copies, a bounce with its
        # copy for the postmaster, the job removed.
        recipients = "bob@example.com anna@example.com nobody@example.com far@remote.org"
        step = 0
        while True:
            step += 1
            self.assertLess(step, 60, "the commit steps never ended")
            for p in glob.glob(os.path.join(self.spool, "*")) + \
                    glob.glob(os.path.join(self.inst.dir, "clients", "example.com", "*", "*.dat")):
                os.unlink(p)
            self.queue(42, recipients)
            self.start(RAVENPOST_COMMIT_KILL=str(step))
            killed = rpsystem.wait_for(lambda: self.proc.poll() is not None or self.settled(), 30) and \
                self.proc.poll() is not None
            where = "killed at step %d" % step if killed else "not killed"
            if killed:
                self.assertEqual(self.proc.returncode, -signal.SIGKILL)
                self.proc = None
                self.start()
                self.assertTrue(rpsystem.wait_for(self.settled, 30), "step %d: %s" % (step, os.listdir(self.spool)))
            # Checked before the program is stopped: a later pass (a
            # transport run sorts too) may be under way when it is, and
            # its work files are there while it runs.
            self.assertTrue(self.settle_without_leftovers(), "%s: %s" % (where, self.leftovers()))
            self.kill()
            self.assertEqual(self.subjects("bob"), ["job 42"], where)
            # The postmaster's copy of the bounce is queued, or delivered
            # when the restart finished the commit before its sorting.
            anna, outgoing = self.subjects("anna"), self.outgoing()
            if "postmaster@example.com" not in outgoing:
                outgoing = sorted(outgoing + ["postmaster@example.com"])
                self.assertIn("Mail delivery problems - user unknown", anna, where)
                anna.remove("Mail delivery problems - user unknown")
            self.assertEqual(anna, ["job 42"], where)
            self.assertEqual(outgoing, ["far@remote.org", "postmaster@example.com", "x@far.org"], where)
            if not killed:
                break
        self.assertGreater(step, 10)  # the seam was reached in sorting and in delivery

    def test_random_kills_while_300_jobs_are_delivered(self):
        jobs = 300
        for n in range(1, jobs + 1):
            self.queue(n, "bob@example.com anna@example.com")
        rng = random.Random(8)
        kills = 0
        while kills < 12:
            # Half the kills at a random commit step, half at a random moment.
            # Sorting and delivering 300 jobs take some 3,000 steps, most of
            # them renames and removals of batches of many jobs.
            if kills % 2:
                self.start(RAVENPOST_COMMIT_KILL=str(rng.randint(1, 3000)))
            else:
                self.start()
                time.sleep(rng.uniform(0.3, 3.0))
            rpsystem.wait_for(lambda: self.proc.poll() is not None, 1 if kills % 2 == 0 else 60)
            self.kill()
            kills += 1
            self.check_boxes("kill %d" % kills)
            if self.settled():
                break
        self.start()
        self.assertTrue(rpsystem.wait_for(self.settled, 300), os.listdir(self.spool)[:20])
        self.assertTrue(self.settle_without_leftovers(), self.leftovers())
        self.kill()
        self.check_boxes("after the restart")
        want = sorted("job %d" % n for n in range(1, jobs + 1))
        for user in ("bob", "anna"):
            self.assertEqual(sorted(self.subjects(user)), want, user)
        self.assertEqual(self.outgoing(), [])


if __name__ == "__main__":
    unittest.main()
