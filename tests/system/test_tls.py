"""Encrypted connections: a certificate made with `ravenpostctl tls`, then
Dropgate and Pickgate on their implicit-TLS ports driven by swaks, curl,
openssl s_client and Python's ssl; clients that speak the wrong thing on
either port or nothing at all; a key file that others may read, that does
not belong to the certificate, or that is a FIFO."""
import glob
import os
import shutil
import smtplib
import socket
import ssl
import stat
import subprocess
import sys
import tempfile
import poplib
import threading
import time
import unittest
import warnings

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rpsystem  # noqa: E402

BIN = sys.argv.pop(1) if len(sys.argv) > 1 else "build/bin"
MESSAGE = b"From: carl@example.com\r\nTo: anna@example.com\r\nSubject: over tls\r\n\r\n.dot line\r\nbody\r\n"


class TlsTest(unittest.TestCase):
    def setUp(self):
        self.inst = rpsystem.Installation(BIN)
        self.smtps, self.pop3s = rpsystem.free_port(), rpsystem.free_port()
        self.inst.ctl("set", "SmtpTlsPort", str(self.smtps))
        self.inst.ctl("set", "POP3TlsPort", str(self.pop3s))
        self.inst.ctl("tls", "--name", "example.com")
        self.cert = self.inst.ctl("get", "TlsCertificateFile").stdout.decode().strip()
        self.key = self.inst.ctl("get", "TlsKeyFile").stdout.decode().strip()

    def tearDown(self):
        self.inst.stop()

    def start(self):
        self.inst.start_all()
        for server, port in (("SMTP", self.smtps), ("POP3", self.pop3s)):
            line = "%s - TLS listening on port %d" % (server, port)
            self.assertTrue(rpsystem.wait_for(lambda: line in self.inst.log("events.log"), 10),
                            self.inst.log("events.log"))

    def context(self, hostname=False):
        """A client that trusts only the certificate ravenpostctl made (for
        "example.com"; the clients here connect to 127.0.0.1)."""
        ctx = ssl.create_default_context(cafile=self.cert)
        ctx.check_hostname = hostname
        return ctx

    def stored(self, marker):
        """Whether a job or mailbox file holds `marker` (sorted or not yet)."""
        for path in glob.glob(os.path.join(self.inst.dir, "**", "*.[Dd][Aa][Tt]"), recursive=True):
            with open(path, "rb") as f:
                if marker in f.read():
                    return True
        return False

    def put_message(self, user, name, data):
        with open(os.path.join(self.inst.mailbox(user), name), "wb") as f:
            f.write(data)

    def assert_still_serving(self):
        with smtplib.SMTP("127.0.0.1", self.inst.smtp, timeout=30) as s:
            self.assertEqual(s.noop()[0], 250)
        with smtplib.SMTP_SSL("127.0.0.1", self.smtps, timeout=30, context=self.context()) as s:
            self.assertEqual(s.noop()[0], 250)
        pop = poplib.POP3_SSL("127.0.0.1", self.pop3s, timeout=30, context=self.context())
        pop.user("anna")
        self.assertTrue(pop.pass_("anna-pw").startswith(b"+OK"))
        pop.quit()

    def test_ravenpostctl_tls_makes_a_private_key_and_a_matching_certificate(self):
        self.assertEqual(stat.S_IMODE(os.stat(self.key).st_mode), 0o600)
        self.assertEqual(os.path.dirname(self.cert), self.inst.dir)
        text = subprocess.run(["openssl", "x509", "-in", self.cert, "-noout", "-subject", "-ext", "subjectAltName"],
                              capture_output=True, check=True).stdout.decode()
        self.assertIn("CN = example.com", text)
        # The name, localhost and the machine's addresses, so a client may connect by any of them.
        for name in ("DNS:example.com", "DNS:localhost", "IP Address:127.0.0.1", "IP Address:0:0:0:0:0:0:0:1"):
            self.assertIn(name, text)
        # Existing files are kept unless replacement is asked for; names
        # that would reach the certificate's subject are checked.
        with open(self.key, "rb") as f:
            before = f.read()
        for args, code in ((("tls",), 1), (("tls", "--name", "a/CN=b"), 1), (("tls", "--days", "0", "--force"), 1)):
            r = self.inst.ctl(*args, check=False)
            self.assertEqual(r.returncode, code, r)
        with open(self.key, "rb") as f:
            self.assertEqual(f.read(), before)
        self.inst.ctl("tls", "--force")
        with open(self.key, "rb") as f:
            self.assertNotEqual(f.read(), before)
        self.assertEqual(stat.S_IMODE(os.stat(self.key).st_mode), 0o600)

    def test_links_planted_at_the_tls_files_are_replaced_never_followed(self):
        # Another user who can write the folder plants links at both names:
        # to files not there yet (followed, openssl made them), then to a
        # file root alone may write.
        victims = tempfile.mkdtemp(prefix="rptls-")
        self.addCleanup(shutil.rmtree, victims, True)
        made_key, made_cert = os.path.join(victims, "key-through-link"), os.path.join(victims, "cert-through-link")
        for path, victim in ((self.key, made_key), (self.cert, made_cert)):
            os.remove(path)
            os.symlink(victim, path)
        r = self.inst.ctl("tls", check=False)
        self.assertEqual(r.returncode, 1, r)
        self.assertIn(b"exists: --force replaces it", r.stderr)
        existing = os.path.join(victims, "root-only")
        with open(existing, "wb") as f:
            f.write(b"untouched\n")
        os.chmod(existing, 0o600)
        os.remove(self.cert)
        os.symlink(existing, self.cert)
        self.inst.ctl("tls", "--force")
        with open(existing, "rb") as f:
            self.assertEqual(f.read(), b"untouched\n")
        self.assertEqual(sorted(os.listdir(victims)), ["root-only"])
        for path, mode in ((self.key, 0o600), (self.cert, 0o644)):
            st = os.lstat(path)
            self.assertTrue(stat.S_ISREG(st.st_mode), path)
            self.assertEqual(stat.S_IMODE(st.st_mode), mode, path)
        self.assertEqual(glob.glob(os.path.join(self.inst.dir, "*~tmp*")), [])

    def test_real_clients_over_tls(self):
        self.put_message("anna", "A0001.dat", MESSAGE)
        self.start()
        # Python's ssl, checking the certificate and the protocol.
        with socket.create_connection(("127.0.0.1", self.smtps), timeout=30) as raw:
            with self.context(hostname=True).wrap_socket(raw, server_hostname="example.com") as tls:
                self.assertIn(tls.version(), ("TLSv1.2", "TLSv1.3"))
                self.assertTrue(tls.recv(1000).startswith(b"220 example.com"))
        pop = poplib.POP3_SSL("127.0.0.1", self.pop3s, timeout=30, context=self.context())
        pop.user("anna")
        pop.pass_("anna-pw")
        _, lines, _ = pop.retr(1)
        self.assertEqual(b"\r\n".join(lines) + b"\r\n", MESSAGE)
        pop.quit()

        # swaks with TLS on connect: the same session as on the plain port.
        if shutil.which("swaks"):
            r = subprocess.run(["swaks", "--tls-on-connect", "--server", "127.0.0.1:%d" % self.smtps, "--helo",
                                "test", "--from", "carl@example.com", "--to", "bob@example.com", "--header",
                                "Subject: swaks-tls-marker", "--body", "sent encrypted"],
                               capture_output=True, timeout=60)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.assertIn(b"TLS started", r.stdout)
            self.assertTrue(rpsystem.wait_for(lambda: self.stored(b"swaks-tls-marker"), 30))
        # curl pop3s://, trusting the certificate ravenpostctl made.
        if shutil.which("curl"):
            r = subprocess.run(["curl", "-s", "-S", "--max-time", "60", "--cacert", self.cert, "--resolve",
                                "example.com:%d:127.0.0.1" % self.pop3s, "-u", "anna:anna-pw",
                                "pop3s://example.com:%d/1" % self.pop3s], capture_output=True, timeout=90)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout, MESSAGE)
            # As the README shows it: by address, and by localhost, without --resolve.
            for host in ("127.0.0.1", "localhost"):
                r = subprocess.run(["curl", "-s", "-S", "--max-time", "60", "--cacert", self.cert, "-u",
                                    "anna:anna-pw", "pop3s://%s:%d/1" % (host, self.pop3s)],
                                   capture_output=True, timeout=90)
                self.assertEqual((r.returncode, r.stdout), (0, MESSAGE), (host, r.stderr))

        # Protocols older than TLS 1.2 are refused.
        old = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        old.check_hostname, old.verify_mode = False, ssl.CERT_NONE
        old.set_ciphers("DEFAULT:@SECLEVEL=0")
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            old.minimum_version = old.maximum_version = ssl.TLSVersion.TLSv1_1
        for port in (self.smtps, self.pop3s):
            with socket.create_connection(("127.0.0.1", port), timeout=30) as raw:
                with self.assertRaises(ssl.SSLError):
                    old.wrap_socket(raw).recv(10)
        self.assert_still_serving()

    def test_wrong_speakers_fail_cleanly_and_the_servers_go_on(self):
        self.start()
        # A plain client on a TLS port: no greeting, the connection closed.
        for port, line in ((self.smtps, b"EHLO plain\r\n"), (self.pop3s, b"USER anna\r\n")):
            with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
                s.sendall(line)
                got = b""
                try:
                    while True:
                        chunk = s.recv(4096)
                        if not chunk:
                            break
                        got += chunk
                except ConnectionResetError:
                    pass
                self.assertNotIn(b"220", got)
                self.assertNotIn(b"+OK", got)
        # A TLS client on a plain port: its handshake fails.
        for port in (self.inst.smtp, self.inst.pop3):
            with socket.create_connection(("127.0.0.1", port), timeout=30) as raw:
                with self.assertRaises((ssl.SSLError, ConnectionError)):
                    self.context().wrap_socket(raw, server_hostname="example.com")
        self.assert_still_serving()
        for name in ("dropgate", "pickgate"):
            self.assertIsNone(self.inst.procs[name].poll())

    def test_key_readable_by_others_is_refused_and_plain_ports_go_on(self):
        for mode in (0o640, 0o604):
            with self.subTest(mode=oct(mode)):
                os.chmod(self.key, mode)
                self.inst.start_all()
                for server in ("SMTP", "POP3"):
                    line = "%s - TLS not started: key file %s can be read by group or others" % (server, self.key)
                    self.assertTrue(rpsystem.wait_for(lambda: line in self.inst.log("events.log"), 10),
                                    self.inst.log("events.log"))
                for port in (self.smtps, self.pop3s):
                    with self.assertRaises(ConnectionRefusedError):
                        socket.create_connection(("127.0.0.1", port), timeout=5).close()
                with smtplib.SMTP("127.0.0.1", self.inst.smtp, timeout=30) as s:
                    self.assertEqual(s.noop()[0], 250)
                pop = poplib.POP3("127.0.0.1", self.inst.pop3, timeout=30)
                self.assertTrue(pop.user("anna").startswith(b"+OK"))
                pop.quit()
                for p in self.inst.procs.values():
                    p.kill()
                    p.wait()
                os.truncate(os.path.join(self.inst.dir, "spool", "events.log"), 0)

    def served_certificates(self):
        """The certificate each encrypted port shows a new connection."""
        shown = []
        for port in (self.smtps, self.pop3s):
            ctx = ssl.create_default_context()
            ctx.check_hostname, ctx.verify_mode = False, ssl.CERT_NONE
            with socket.create_connection(("127.0.0.1", port), timeout=30) as raw:
                with ctx.wrap_socket(raw) as tls:
                    shown.append(tls.getpeercert(binary_form=True))
        return shown

    def wait_reloaded(self, line, count):
        self.assertTrue(rpsystem.wait_for(lambda: self.inst.log("events.log").count(line) >= count, 15),
                        self.inst.log("events.log"))

    def test_a_renewed_certificate_is_taken_at_the_next_reload(self):
        self.start()
        with open(self.cert, "rb") as f:
            first = ssl.PEM_cert_to_DER_cert(f.read().decode())
        self.assertEqual(self.served_certificates(), [first, first])
        before = smtplib.SMTP_SSL("127.0.0.1", self.smtps, timeout=30, context=self.context())
        listening = [self.inst.log("events.log").count("%s - TLS listening" % s) for s in ("SMTP", "POP3")]

        # `ravenpostctl tls` tells the running servers, as every change does.
        self.inst.ctl("tls", "--name", "example.com", "--force")
        with open(self.cert, "rb") as f:
            second = ssl.PEM_cert_to_DER_cert(f.read().decode())
        self.assertNotEqual(first, second)
        for server, n in zip(("SMTP", "POP3"), listening):
            self.wait_reloaded("%s - TLS listening on port" % server, n + 1)
        self.assertEqual(self.served_certificates(), [second, second])
        self.assertEqual(before.noop()[0], 250)  # a session under way keeps its connection
        before.quit()
        self.assert_still_serving()

        # A key that no longer loads leaves the certificate in use; an
        # unrelated save does not read the files again.
        with open(self.key, "wb") as f:
            f.write(b"not a key\n")
        self.inst.ctl("set", "SmtpPop3Logging", "0")
        for server in ("SMTP", "POP3"):
            self.wait_reloaded("%s - TLS not reloaded: no private key in %s, the certificate read before stays in use"
                               % (server, self.key), 1)
        self.assertEqual(self.served_certificates(), [second, second])
        reloads = self.inst.log("events.log").count("POP3 - Reloading registry data.")
        self.inst.ctl("set", "SmtpPop3Logging", "0")
        self.wait_reloaded("POP3 - Reloading registry data.", reloads + 1)
        self.assertEqual(self.inst.log("events.log").count("TLS not reloaded"), 2)

        # Neither file set: the encrypted ports close, the plain ones go on.
        self.inst.ctl("set", "TlsCertificateFile", "")
        self.inst.ctl("set", "TlsKeyFile", "")
        for server in ("SMTP", "POP3"):
            self.wait_reloaded("%s - TLS stopped: no certificate is set." % server, 1)
        for port in (self.smtps, self.pop3s):
            with self.assertRaises(ConnectionRefusedError):
                socket.create_connection(("127.0.0.1", port), timeout=5).close()
        with smtplib.SMTP("127.0.0.1", self.inst.smtp, timeout=30) as s:
            self.assertEqual(s.noop()[0], 250)


    def openssl_handshake(self, port, *options):
        """Whether `openssl s_client` with these options completes a handshake."""
        r = subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:%d" % port, *options], input=b"",
                           capture_output=True, timeout=60)
        return r.returncode == 0 and b"Cipher is (NONE)" not in r.stdout

    def test_tls12_offers_only_ecdhe_with_aead_ciphers(self):
        # An RSA pair as well, so that the suites without ECDHE are offered
        # to be refused.
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", self.key, "-out",
                        self.cert, "-days", "2", "-subj", "/CN=example.com"], capture_output=True, check=True)
        os.chmod(self.key, 0o600)
        self.start()
        cases = (("ECDHE-RSA-AES128-GCM-SHA256", True), ("ECDHE-RSA-CHACHA20-POLY1305", True),
                 ("ECDHE-RSA-AES128-SHA", False), ("ECDHE-RSA-AES256-SHA384", False),
                 ("AES128-GCM-SHA256", False), ("DHE-RSA-AES128-GCM-SHA256", False), ("AES256-SHA", False))
        for port in (self.smtps, self.pop3s):
            for cipher, taken in cases:
                with self.subTest(port=port, cipher=cipher):
                    self.assertEqual(self.openssl_handshake(port, "-tls1_2", "-cipher", cipher), taken)
            self.assertTrue(self.openssl_handshake(port, "-tls1_3"))
        self.assert_still_serving()

    def test_silent_connections_do_not_shut_the_tls_ports(self):
        self.start()
        # Silent connections from one address and from several, reopened
        # as the servers drop them, while real clients come.
        sources = ["127.0.0.1"] + ["127.0.0.%d" % n for n in range(2, 8)]
        stop, held, opened, lock = threading.Event(), [], [0], threading.Lock()

        def hold(port, source):
            while not stop.is_set():
                try:
                    s = socket.create_connection(("127.0.0.1", port), timeout=5, source_address=(source, 0))
                except OSError:
                    time.sleep(0.05)
                    continue
                with lock:
                    held.append(s)
                    opened[0] += 1
                    if len(held) > 500:  # the oldest given up, within this process's descriptors
                        held.pop(0).close()
                time.sleep(0.02)

        threads = [threading.Thread(target=hold, args=(port, source), daemon=True)
                   for port in (self.smtps, self.pop3s) for source in sources for _ in range(2)]
        for t in threads:
            t.start()
        try:
            self.assertTrue(rpsystem.wait_for(lambda: opened[0] > 400, 30), opened[0])
            for _ in range(3):
                # Served while the silent ones hold on: in a few seconds, not
                # after their handshake time.
                with smtplib.SMTP_SSL("127.0.0.1", self.smtps, timeout=5, context=self.context()) as s:
                    self.assertEqual(s.noop()[0], 250)
                pop = poplib.POP3_SSL("127.0.0.1", self.pop3s, timeout=5, context=self.context())
                pop.user("anna")
                self.assertTrue(pop.pass_("anna-pw").startswith(b"+OK"))
                pop.quit()
                with socket.create_connection(("127.0.0.1", self.smtps), timeout=5,
                                              source_address=("127.0.0.3", 0)) as raw:
                    with self.context().wrap_socket(raw) as tls:
                        self.assertTrue(tls.recv(1000).startswith(b"220 "))
        finally:
            stop.set()
            for t in threads:
                t.join()
            for s in held:
                s.close()
        # A connection that stays silent is dropped after a few seconds.
        with socket.create_connection(("127.0.0.1", self.pop3s), timeout=30) as s:
            started = time.monotonic()
            self.assertEqual(s.recv(10), b"")
            self.assertLess(time.monotonic() - started, 20)
        self.assert_still_serving()

    def reload_and_expect(self, why):
        for server in ("SMTP", "POP3"):
            line = "%s - TLS not reloaded: %s, the certificate read before stays in use" % (server, why)
            self.wait_reloaded(line, 1)

    def test_a_key_of_another_certificate_or_a_fifo_is_not_taken_at_reload(self):
        self.start()
        with open(self.cert, "rb") as f:
            first = ssl.PEM_cert_to_DER_cert(f.read().decode())
        # A key of its own, not the certificate's.
        other = os.path.join(self.inst.dir, "other.key")
        subprocess.run(["openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-out", other], capture_output=True, check=True)
        os.chmod(other, 0o600)
        os.replace(other, self.key)
        self.inst.ctl("set", "SmtpPop3Logging", "0")
        self.reload_and_expect("the key in %s does not belong to the certificate in %s" % (self.key, self.cert))
        self.assertEqual(self.served_certificates(), [first, first])
        self.assert_still_serving()

        # A FIFO nobody writes: refused at once, the servers go on.
        os.unlink(self.key)
        os.mkfifo(self.key, 0o600)
        os.truncate(os.path.join(self.inst.dir, "spool", "events.log"), 0)
        self.inst.ctl("set", "SmtpPop3Logging", "1")
        self.reload_and_expect("%s is not a certificate or key file" % self.key)
        self.assert_still_serving()
        self.assertEqual(self.served_certificates(), [first, first])


if __name__ == "__main__":
    unittest.main()
