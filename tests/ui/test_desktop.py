"""The real ravenpost without "/S": on a display (Qt's offscreen platform)
it has its main window, starts both servers, runs a transport asked for
from outside, and its orderly end stops all three and stores the window
state; without a display it runs windowless as
with "/S" but still starts the servers."""
import os
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "system"))
import rpsystem  # noqa: E402

BIN = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else "build/bin")


class DesktopTest(unittest.TestCase):
    def run_once(self, display):
        inst = rpsystem.Installation(BIN)
        try:
            env = {k: v for k, v in inst.env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
            if display:
                env["QT_QPA_PLATFORM"] = "offscreen"
            inst.env = env
            main = inst.start("ravenpost")
            for port in (inst.smtp, inst.pop3):
                self.assertTrue(rpsystem.wait_for(lambda: inst._listening(port), 20), "port %d" % port)
            self.assertIsNone(main.poll())
            # A run asked for from outside, with its transport window.
            inst.ctl("set", "UucpTransferLogg", "1")
            inst.ctl("transport", "--ask")
            self.assertTrue(rpsystem.wait_for(lambda: "......." in inst.log("uucp.log"), 60), inst.log("uucp.log"))
            self.assertIsNone(main.poll())
            main.send_signal(signal.SIGTERM)
            self.assertEqual(main.wait(timeout=30), 0)
            for port in (inst.smtp, inst.pop3):
                self.assertTrue(rpsystem.wait_for(lambda: not inst._listening(port), 60), "port %d open" % port)
            with open(inst.registry, "rb") as f:
                store = f.read()
            self.assertEqual(b"Windowstate=0" in store, display)
            self.assertEqual(b"InBoxVisible=0" in store, display)
        finally:
            inst.stop()

    def test_with_a_display(self):
        self.run_once(True)

    def test_without_a_display(self):
        self.run_once(False)


if __name__ == "__main__":
    unittest.main()
