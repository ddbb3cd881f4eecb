"""The main program unattended against a hostile UUCP neighbour on
127.0.0.1: floods before the login and after the hang-up, a drip of
packets, a file without end, a command without its end, and a job
naming 10,000 unknown recipients.
The main program's memory stays within tens of MiB throughout, every call
ends by itself, the debug log switched on with ravenpostctl is written, and
a local message is still delivered within two sorting rounds."""
import glob
import os
import sys
import time
import unittest

BIN = sys.argv.pop(1) if len(sys.argv) > 1 else "build/bin"
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "system"))

import hostile_peer  # noqa: E402
from rpsystem import Installation, MemorySampler, sanitized, wait_for  # noqa: E402

MIB = 1 << 20
MEMORY_BOUND = 48 * MIB  # resident size of the main program at any sample (about 29 MiB measured)
SORTING_ROUND = 61       # seconds between two sorting rounds of the task timer


class HostileNeighbourTest(unittest.TestCase):
    def setUp(self):
        self.inst = Installation(BIN)
        self.peer = hostile_peer.HostilePeer()
        script = os.path.join(self.inst.dir, "hostile.txt")
        with open(script, "w") as f:  # LF line ends, as an editor saves them
            f.write('proc\nwaitfor "login:" until 30\ntransmit "nuucp^M"\nendproc\n')
        self.inst.ctl("host", "edit", "Main", "--connect", "tcp", "--tcp-host", "127.0.0.1", "--port",
                      str(self.peer.port), "--packet", "1024", "--window", "3", "--call-retries", "0",
                      "--dial-timeout", "20", "--script", "hostile.scp", "--script-text", script)
        for name, value in (("Logging/UucpTransferLogg", "1"), ("Logging/UucpCommandLogging", "1"),
                            ("Logging/MailLogging", "1"), ("General/UucpTimeout", "5"),
                            ("General/UucpProgressWindow", "10"), ("General/UucpMaxReceiveMB", "2")):
            self.inst.ctl("set", name, value)

    def tearDown(self):
        self.peer.close()
        self.inst.stop()

    def calls_ended(self):
        return self.inst.log("uucp.log").count(".......")

    def call(self, behaviour, seconds):
        """One transport run of the running main program against `behaviour`."""
        before = self.calls_ended()
        self.peer.queue.append(behaviour)
        self.inst.ctl("transport", "--ask")
        self.assertTrue(wait_for(lambda: self.calls_ended() > before, seconds, 0.2),
                        "the call did not end\n" + self.inst.log("uucp.log")[-3000:])
        return self.peer.done[-1]

    def queue_local_message(self):
        # A job as Dropgate queues it; sorting splits it and delivers it to anna.
        spool = os.path.join(self.inst.dir, "spool", "beta")
        with open(os.path.join(spool, "A0042.CMD"), "wb") as f:
            f.write(b"S A0042.DAT D.alphaA0042 daemon - A0042.DAT 0555\r\n"
                    b"S A0042.XQT X.alphaA0042 daemon - A0042.XQT 0555\r\n")
        with open(os.path.join(spool, "A0042.XQT"), "wb") as f:
            f.write(b"U Daemon alpha\nZ\nF D.alphaA0042\nI D.alphaA0042\nC rmail anna@example.com\n")
        with open(os.path.join(spool, "A0042.DAT"), "wb") as f:
            f.write(b"From: bob@example.com\r\nSubject: local\r\n\r\nstill delivered\r\n")

    def test_hostile_neighbour_costs_bounded_memory_and_ends_every_call(self):
        main = self.inst.start("ravenpost", "/S")
        sampler = MemorySampler(main.pid)
        bounded = not sanitized(main.pid)
        try:
            name, note = self.call(hostile_peer.flood_before_login(256 * MIB), 120)
            self.assertEqual(note, "logged in after the flood")

            name, note = self.call(hostile_peer.flood_after_hangup(256 * MIB), 120)
            self.assertTrue(note.startswith("flooded"), note)
            self.assertIn("UUCP channel closed!", self.inst.log("uucp.log"))

            # One byte of a file every 2 s: the call ends at the progress floor.
            started = time.monotonic()
            self.call(hostile_peer.drip, 90)
            self.assertLess(time.monotonic() - started, 60)
            self.assertIn("Too little progress (under 2400 bytes in 10 seconds), closing session!",
                          self.inst.log("uucp.log"))

            self.call(hostile_peer.endless_file, 90)
            log = self.inst.log("uucp.log")
            self.assertIn("File larger than %d bytes refused: 4230303032.d" % (2 * MIB), log)
            self.assertIn("Unable to create file:", log)
            spool = os.path.join(self.inst.dir, "spool", "beta")
            self.assertEqual(glob.glob(os.path.join(spool, "4230303032*")), [])

            # A neighbour that dies in the middle of a command: one timer (5 s).
            name, note = self.call(hostile_peer.stop_mid_command, 60)
            self.assertIn("Timed out while waiting for end of 'S' or 'E' command", self.inst.log("uucp.log"))
            self.assertLess(float(note.split()[2]), 15, note)

            # The command log, switched on with ravenpostctl, holds plain entries.
            command_log = self.inst.log("uucpcmd.log")
            self.assertTrue(" RECEIVED <===\r\n         Data packet: 1024\r\n" in command_log, "no packet entry")
            self.assertFalse(" ; " in command_log, "event-line prefix in the command log")

            # A job of the neighbour's for 10,000 unknown recipients, from bob:
            # one bounce to him lists them, and a local message for anna queued
            # beside it is still delivered within two sorting rounds.
            self.queue_local_message()
            queued = time.monotonic()
            unknown = ["nobody%d@example.com" % n for n in range(10000)]
            message = b"From: bob@example.com\nTo: everyone@example.com\nSubject: many\n\nhello\n"
            name, note = self.call(hostile_peer.job_for_many(unknown, message), 120)
            self.assertEqual(note, "job sent")
            def local_delivered():
                for path in self.inst.messages("anna"):
                    with open(path, "rb") as f:
                        if b"still delivered" in f.read():
                            return True
                return False
            self.assertTrue(wait_for(lambda: local_delivered() and self.inst.messages("bob"),
                                     2 * SORTING_ROUND + 20, 0.5), "not delivered")
            self.assertLess(time.monotonic() - queued, 2 * SORTING_ROUND + 20)
            time.sleep(2)
            bounces = self.inst.messages("bob")
            self.assertEqual(len(bounces), 1, len(bounces))
            with open(bounces[0], "rb") as f:
                bounce = f.read()
            self.assertTrue(b"nobody0@example.com, 550 User unknown." in bounce, "first recipient not listed")
            self.assertTrue(b"nobody9999@example.com, 550 Too many recipients." in bounce, "last recipient not listed")
        finally:
            peak = sampler.stop()
            sys.stderr.write("main program peak resident size: %.1f MiB\n" % (peak / MIB))
        if bounded:
            self.assertLess(peak, MEMORY_BOUND, "main program reached %.1f MiB" % (peak / MIB))
        self.assertIsNone(main.poll(), "the main program ended")


if __name__ == "__main__":
    unittest.main()
