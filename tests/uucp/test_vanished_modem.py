"""The main program unattended calls a host over our test modem, and the
modem goes away as the number is dialled (its device hangs up for good).
The call ends as a lost carrier, and while the main program waits through
the call and its hang-up its CPU time stays near zero: no wait spins on the
dead device."""
import os
import subprocess
import sys
import time
import unittest

BIN = sys.argv.pop(1) if len(sys.argv) > 1 else "build/bin"
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "system"))

from rpsystem import Installation, wait_for  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """User and system time of a process, from /proc."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


class VanishedModemTest(unittest.TestCase):
    def setUp(self):
        self.inst = Installation(BIN)
        self.link = os.path.join(self.inst.dir, "ttyModem")
        self.modem = subprocess.Popen(
            ["python3", os.path.join(HERE, "testmodem.py"), self.link, os.path.join(self.inst.dir, "commands"),
             "--dial", "silence", "--vanish-on", "ATD"], stdout=subprocess.DEVNULL)
        self.assertTrue(wait_for(lambda: os.path.lexists(self.link), 10))
        self.inst.ctl("set", "ComDevice1", self.link)
        self.inst.ctl("set", "UucpTransferLogg", "1")
        # A long dial time-out: a wait that spun would spin all of it.
        self.inst.ctl("host", "edit", "Main", "--connect", "modem", "--modem", "Generic/V.34 33600",
                      "--com-port", "1", "--phone", "5551234", "--dial-timeout", "30", "--call-retries", "0")

    def tearDown(self):
        self.modem.kill()
        self.modem.wait()
        self.inst.stop()

    def test_call_ends_as_lost_carrier_without_spinning(self):
        main = self.inst.start("ravenpost", "/S")
        time.sleep(1)  # past the start's own sorting
        cpu, started = cpu_seconds(main.pid), time.monotonic()
        self.inst.ctl("transport", "--ask")
        ended = wait_for(lambda: "......." in self.inst.log("uucp.log"), 60, 0.2)
        spent, wall = cpu_seconds(main.pid) - cpu, time.monotonic() - started
        uucp = self.inst.log("uucp.log")
        self.assertTrue(ended, uucp)
        self.assertIn("Lost carrier...", uucp)
        self.assertNotIn("Timeout...", uucp)
        # A spinning wait costs as much CPU as wall time; an idle one next to none.
        self.assertLess(spent, 0.2 + 0.25 * wall, (spent, wall))
        self.assertIsNone(main.poll())


if __name__ == "__main__":
    unittest.main()
