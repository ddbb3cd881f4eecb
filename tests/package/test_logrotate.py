"""The shipped logrotate rule on a folder of its own: a log past the size
cap is rotated at the next run although its week is not over, a small one
is left alone. Runs the real logrotate with its own state file."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

RULE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging", "logrotate")
SIZES = {"k": 1024, "M": 1024 ** 2, "G": 1024 ** 3}


class LogrotateTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="rplogrotate-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def test_a_log_past_the_cap_is_rotated_before_its_week_is_over(self):
        with open(RULE) as f:
            rule = f.read()
        cap = re.search(r"^\s*maxsize (\d+)([kMG]?)\s*$", rule, re.M)
        self.assertIsNotNone(cap, "no maxsize in " + RULE)
        limit = int(cap.group(1)) * SIZES.get(cap.group(2), 1)
        self.assertIn("weekly", rule)
        # The same rule for this folder; "su" needs the service user.
        spool = os.path.join(self.dir, "spool")
        os.mkdir(spool, 0o700)
        rule = rule.replace("/var/lib/ravenpost/spool/*.log", spool + "/*.log")
        rule = re.sub(r"^\s*su .*$", "", rule, flags=re.M)
        config = os.path.join(self.dir, "ravenpost")
        with open(config, "w") as f:
            f.write(rule)
        big, small = os.path.join(spool, "smtppop3.log"), os.path.join(spool, "events.log")
        with open(big, "wb") as f:
            f.truncate(limit + 1)  # sparse: no disk for the test
        with open(small, "wb") as f:
            f.write(b"01-05-2027 ; 10:00:00 ; one line\r\n")
        r = subprocess.run(["logrotate", "-s", os.path.join(self.dir, "state"), config], capture_output=True,
                           timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(sorted(os.listdir(spool)), ["events.log", "smtppop3.log.1"])
        self.assertEqual(os.path.getsize(os.path.join(spool, "smtppop3.log.1")), limit + 1)


if __name__ == "__main__":
    if shutil.which("logrotate") is None and not os.path.exists("/usr/sbin/logrotate"):
        print("logrotate not installed")
        sys.exit(77)
    os.environ["PATH"] += os.pathsep + "/usr/sbin"
    unittest.main()
