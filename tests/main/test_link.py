"""The link between the main program and the two servers, with the real
three programs: settings saved close together all reach the servers, and
servers that outlive a killed main program link to the next one."""
import os
import poplib
import signal
import smtplib
import socket
import struct
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "system"))
import rpsystem  # noqa: E402

BIN = sys.argv.pop(1) if len(sys.argv) > 1 else "build/bin"


class LinkTest(unittest.TestCase):
    def setUp(self):
        self.inst = rpsystem.Installation(BIN)
        self.inst.ctl("user", "edit", "bob@example.com", "--global-password", "on")
        self.set_global_password("first-pw")

    def tearDown(self):
        self.inst.stop()

    def set_global_password(self, password):
        self.inst.ctl("set", "GlobalPassword", stdin=password + "\n")

    def pop3_login(self, user, password):
        pop = poplib.POP3("127.0.0.1", self.inst.pop3, timeout=30)
        try:
            pop.user(user)
            pop.pass_(password)
            return True
        except poplib.error_proto:
            return False
        finally:
            pop.quit()

    def smtp_session(self):
        with smtplib.SMTP("127.0.0.1", self.inst.smtp, timeout=30) as s:
            s.helo("test")

    def session_log_size(self):
        return len(self.inst.log("smtppop3.log"))

    def assert_logging(self, on):
        """Each server writes the session log for a session exactly when
        the switch is on."""
        for session in (self.smtp_session, lambda: self.pop3_login("anna", "anna-pw")):
            before = self.session_log_size()
            session()
            if on:
                self.assertTrue(rpsystem.wait_for(lambda: self.session_log_size() > before, 15))
            else:
                time.sleep(0.5)
                self.assertEqual(self.session_log_size(), before, self.inst.log("smtppop3.log")[before:])

    def test_saves_close_together_all_reach_the_servers(self):
        self.inst.start_all()
        watch = self.inst.watch_item("RavenPostToPOP3")
        time.sleep(0.5)
        base = len(watch.texts())  # the text at link time
        # Either order: the second save lands while the first reload waits.
        rounds = [
            ([("set", "SmtpPop3Logging", "1"), ("password", "second-pw")], "second-pw", "first-pw", True),
            ([("password", "third-pw"), ("set", "SmtpPop3Logging", "0")], "third-pw", "second-pw", False),
        ]
        for n, (saves, new, old, logging) in enumerate(rounds, 1):
            with self.subTest(round=n):
                start = time.monotonic()
                for kind, *args in saves:
                    if kind == "password":
                        self.set_global_password(*args)
                    else:
                        self.inst.ctl(kind, *args)
                spread = time.monotonic() - start
                # Every "200" is followed by its "000"; then nothing more comes.
                self.assertTrue(rpsystem.wait_for(lambda: watch.texts()[base:].count("000") >= 2 * n, 10), watch.texts())
                self.assertTrue(rpsystem.wait_for(lambda: watch.values[-1][0] < time.monotonic() - 1.0, 10))
                self.assertTrue(self.pop3_login("bob", new), (spread, watch.texts()))
                self.assertFalse(self.pop3_login("bob", old))
                self.assert_logging(logging)
        self.assertEqual(watch.texts()[base:], ["200", "000"] * 4)

    def test_servers_link_again_to_a_restarted_main_program(self):
        self.inst.ctl("set", "UsePriorityInSubject", "1")
        self.inst.start_all()
        first = self.inst.procs["ravenpost"]
        first.send_signal(signal.SIGKILL)
        first.wait()
        self.assertTrue(rpsystem.wait_for(lambda: "POP3 - Link to ravenpost lost" in self.inst.log("events.log") and
                                          "SMTP - Link to ravenpost lost" in self.inst.log("events.log"), 30))

        # Without the main program the servers go on serving; a priority
        # message waits for its answer.
        self.assertTrue(self.pop3_login("bob", "first-pw"))
        priority = b"From: carl@example.com\r\nSubject: (PRIORITY) now\r\n\r\nurgent\r\n"
        with smtplib.SMTP("127.0.0.1", self.inst.smtp, timeout=30) as s:
            s.helo("test")
            s.sendmail("carl@example.com", ["someone@far.org"], priority)
        dropgate_signal = self.inst.watch_item("DDEtoRavenpost", topic="dropgate-serverform")
        self.assertTrue(rpsystem.wait_for(lambda: dropgate_signal.texts()[-1:] == ["1"], 15), dropgate_signal.texts())

        # Started without "/S" it would start the servers: not while they run.
        self.inst.start("ravenpost")
        self.assertTrue(rpsystem.wait_for(lambda: "POP3 - Linked to ravenpost again." in self.inst.log("events.log")
                                          and "SMTP - Linked to ravenpost again." in self.inst.log("events.log"), 15),
                        self.inst.log("events.log"))
        # The waiting priority message is answered once the main program links back.
        self.assertTrue(rpsystem.wait_for(lambda: dropgate_signal.texts()[-1:] == ["0"], 10), dropgate_signal.texts())
        events = self.inst.log("events.log")
        self.assertIn("dropgate runs already: not started again.", events)
        self.assertIn("pickgate runs already: not started again.", events)
        self.assertNotIn("is already used by another program", events + self.inst.log("ravenpost.log"))

        # Reload and priority signals reach the servers again. Logging in
        # before Pickgate has reloaded would only earn the growing delays of
        # wrong passwords, so the test waits for its reload line first.
        reloads = self.inst.log("events.log").count("POP3 - Reloading registry data.")
        self.inst.ctl("set", "SmtpPop3Logging", "1")
        self.set_global_password("second-pw")
        self.assertTrue(rpsystem.wait_for(
            lambda: self.inst.log("events.log").count("POP3 - Reloading registry data.") >= reloads + 2, 20),
            self.inst.log("events.log") + self.inst.log("ravenpost.log"))
        self.assertTrue(rpsystem.wait_for(lambda: self.pop3_login("bob", "second-pw"), 10),
                        self.inst.log("events.log") + self.inst.log("ravenpost.log"))
        self.assert_logging(True)
        watch = self.inst.watch_item("RavenPostToSMTP")
        with smtplib.SMTP("127.0.0.1", self.inst.smtp, timeout=30) as s:
            s.helo("test")
            s.sendmail("carl@example.com", ["someone@far.org"], priority)
        self.assertTrue(rpsystem.wait_for(lambda: "-1" in watch.texts(), 10), watch.texts())

        # And the end signal.
        self.inst.procs["ravenpost"].terminate()
        for name in ("ravenpost", "dropgate", "pickgate"):
            self.assertTrue(rpsystem.wait_for(lambda: self.inst.procs[name].poll() is not None, 15), name)
        # The end came during the priority run: nothing new was started
        # after it, such as a link to the Dropgate that had just ended.
        self.assertEqual(self.inst.log("ravenpost.log"), "")

    def test_servers_linking_to_a_main_program_that_ends_end_too(self):
        self.inst.start_all()
        first = self.inst.procs["ravenpost"]
        first.send_signal(signal.SIGKILL)
        first.wait()
        # A stand-in main program whose items already hold the end signal
        # when the servers link (it ends just as they come back).
        path = os.path.join(self.inst.run_folder(), "ravenpost-frmserver.link")
        os.unlink(path)
        listener = socket.socket(socket.AF_UNIX)
        listener.bind(path)
        listener.listen(4)
        self.addCleanup(listener.close)
        peers = []

        def answer():
            while True:
                try:
                    peer, _ = listener.accept()
                except OSError:
                    return
                peers.append(peer)
                peer.recv(4096)  # the link request
                peer.sendall(struct.pack(">I", 4) + b"V100")

        threading.Thread(target=answer, daemon=True).start()
        for name in ("dropgate", "pickgate"):
            self.assertTrue(rpsystem.wait_for(lambda: self.inst.procs[name].poll() is not None, 15), name)
        for peer in peers:
            peer.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
