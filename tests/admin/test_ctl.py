"""ravenpostctl against a fresh installation: the refusals of the windows,
with their messages and exit codes, and what gets stored."""
import os
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import unittest

CTL = sys.argv.pop(1) if len(sys.argv) > 1 else "ravenpostctl"


class CtlTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="rpctl-")
        self.env = dict(os.environ, RAVENPOST_REGISTRY=os.path.join(self.dir, "registry.ini"))
        self.ok("init", "--folder", self.dir, "--domain", "example.com", "--smtp-port", "2525")
        self.ok("host", "add", "--setup", "Main", "--domain", "example.com", "--remote", "beta",
                "--local", "alpha", "--default-domain", "on")
        self.ok("user", "add", "--account", "anna", "--mail", "anna", "--domain", "example.com",
                "--level", "postmaster", "--password", "--alias", "boss", stdin="secret\n")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def run_ctl(self, *args, stdin=""):
        return subprocess.run([CTL, *args], input=stdin.encode(), env=self.env,
                              capture_output=True, timeout=30)

    def ok(self, *args, stdin=""):
        r = self.run_ctl(*args, stdin=stdin)
        self.assertEqual(r.returncode, 0, (args, r.stdout, r.stderr))
        return r.stdout.decode("latin-1")

    def stored(self):
        """Every file of the installation but the logs, and every folder."""
        files = {}
        for folder, dirs, names in os.walk(self.dir):
            files[folder] = None
            for name in names:
                if not name.endswith(".log") and not name.endswith(".lock"):
                    with open(os.path.join(folder, name), "rb") as f:
                        files[os.path.join(folder, name)] = f.read()
        return files

    def refused(self, message, *args, stdin=""):
        before = self.stored()
        r = self.run_ctl(*args, stdin=stdin)
        self.assertEqual(r.returncode, 1, (args, r.stdout, r.stderr))
        self.assertIn(message, r.stderr.decode("latin-1"), args)
        self.assertEqual(self.stored(), before, args)  # a refusal stores nothing

    def test_refusals_carry_the_windows_messages(self):
        cases = [
            ("The E-mail address you have selected is already used\nin this domain ! Select another one...",
             "user", "add", "--account", "x", "--mail", "ANNA", "--domain", "example.com"),
            ("The E-mail address you have selected is already used\nin this domain !",
             "user", "add", "--account", "x", "--mail", "boss", "--domain", "EXAMPLE.com"),
            ("There is already a 'Postmaster'\nregistered in this domain!",
             "user", "add", "--account", "x", "--mail", "x", "--domain", "example.com", "--level", "2"),
            ("The E-mail address you have selected is a reserved name!\nSelect another one...",
             "user", "add", "--account", "x", "--mail", "NewUser", "--domain", "example.com"),
            ("The Username/pop3 account you have selected\nis already used! Select another one...",
             "user", "add", "--account", "anna", "--mail", "x", "--domain", "example.com"),
            ("There is already a default domain registered!",
             "host", "add", "--setup", "Two", "--domain", "b.org", "--remote", "gamma", "--default-domain", "on"),
            ("The selected 'Host setup name' is already used. Select a different one!",
             "host", "add", "--setup", "MAIN", "--domain", "b.org", "--remote", "gamma"),
            ("Script filename may not contain directory or drive information!",
             "host", "add", "--setup", "Two", "--domain", "b.org", "--remote", "gamma", "--script", "../x.scp"),
            ("The 'Remote hostname' may not contain directory information!",
             "host", "add", "--setup", "Two", "--domain", "b.org", "--remote", ".."),
            ("The E-mail address you have selected is not valid!",
             "user", "add", "--account", "x", "--mail", "..", "--domain", "example.com"),
            ("Your alias: '..', is not valid!", "alias", "add", "anna@example.com", ".."),
            ("The domain 'none.org' is unknown: no host setup has it as its mail domain",
             "user", "add", "--account", "x", "--mail", "x", "--domain", "none.org"),
            ("The domain 'none.org' is unknown", "user", "edit", "anna@example.com", "--domain", "none.org"),
            ("'nobody' is not an alias of anna@example.com.", "alias", "remove", "anna@example.com", "nobody"),
            ("'bob@example.com' is not on the distribution list of anna@example.com.",
             "list", "remove", "anna@example.com", "bob@example.com"),
            ("Forward address is not valid, @ is missing!", "user", "edit", "anna@example.com", "--forward", "x.org"),
            ("This reserved username is used internally\nand cannot be deleted!", "reserved", "remove", "forward"),
            ("This name is already registered!", "reserved", "add", "postmaster"),
            ("The POP3 password is too long!", "user", "edit", "anna@example.com", "--password"),
            # An alias is "registered by another user" only when another user holds it.
            ("Your alias: 'boss', is already\nregistered by another user!",
             "user", "add", "--account", "x", "--mail", "x", "--domain", "example.com", "--alias", "boss"),
            ("The E-mail address you have selected is a reserved name!\nSelect another one...",
             "alias", "add", "anna@example.com", "Postmaster"),
            ("The E-mail address you have selected is already used\nin this domain ! Select another one...",
             "alias", "add", "anna@example.com", "ANNA"),
            # What would not be stored as typed, with the windows' words.
            ("The 'Mail domain' may hold at most 30 characters! (a user's record keeps no more)",
             "host", "add", "--setup", "Two", "--domain", "d" * 27 + ".org", "--remote", "gamma"),
            ("The 'Host setup name' may not hold control characters!",
             "host", "add", "--setup", "Tw\no", "--domain", "b.org", "--remote", "gamma"),
            ("The 'Remote UUCP hostname' may not hold control characters!",
             "host", "edit", "Main", "--remote", "be\tta", "--yes"),
            ("The 'UUCP - port' must be a whole number from 1 to 32767!", "host", "edit", "Main", "--port", "40000"),
            ("The 'Username/pop3 account' may not be only blanks!",
             "user", "add", "--account", "   ", "--mail", "x", "--domain", "example.com"),
            ("The 'Username/pop3 account' may not hold control characters!",
             "user", "edit", "anna@example.com", "--account", "an\rna"),
            ("The 'Remote UUCP hostname' may hold at most 30 characters!",
             "host", "add", "--setup", "Two", "--domain", "b.org", "--remote", "g" * 31),
            ("The 'Host setup name' may hold at most 60 characters!",
             "host", "add", "--setup", "T" * 61, "--domain", "b.org", "--remote", "gamma"),
            ("The 'Forward address' may hold at most 60 characters!",
             "user", "edit", "anna@example.com", "--forward", "f" * 50 + "@far.example"),
            ("The 'Username/pop3 account' may hold at most 30 characters!",
             "user", "add", "--account", "u" * 31, "--mail", "x", "--domain", "example.com"),
            ("The 'SmtpPort' must be a whole number from 1 to 65535!", "set", "SmtpPort", "99999"),
            ("The 'SmtpPort' must be a whole number from 1 to 65535!", "set", "SmtpPort", ""),
            ("The 'UucpMaxResend' must be a whole number from -32768 to 32767!", "set", "UucpMaxResend", "40000"),
            ("The IP-Address 192.0.2.1 is not an address of this machine!", "set", "MachineIPAddress", "192.0.2.1"),
        ]
        for message, *args in cases:
            with self.subTest(args=args):
                self.refused(message, *args, stdin="x" * 20 + "\n")

    def test_a_mail_domain_a_user_record_holds_keeps_its_users(self):
        domain = "d" * 26 + ".org"  # 30 characters: what a user's record keeps
        self.ok("host", "add", "--setup", "Long", "--domain", domain, "--remote", "gamma")
        self.ok("user", "add", "--account", "dora", "--mail", "dora", "--domain", domain, "--password", stdin="pw\n")
        with open(os.path.join(self.dir, "USER.DB2"), "rb") as f:
            self.assertIn(domain.encode(), f.read())
        # Found again by the whole address.
        self.ok("user", "edit", "dora@" + domain, "--forward", "dora@far.example")

    def test_what_is_accepted_is_stored(self):
        self.ok("user", "add", "--account", "Bob", "--mail", "bob", "--domain", "example.com", "--password",
                stdin="pw\n")
        self.ok("alias", "add", "bob@example.com", "sales")
        self.ok("list", "add", "bob@example.com", "anna@example.com")
        self.ok("user", "edit", "bob@example.com", "--distribution", "on", "--forward", "bob@else.org")
        listing = self.ok("user", "list")
        self.assertIn("anna@example.com", listing)
        self.assertIn("aliases: sales", listing)
        with open(os.path.join(self.dir, "000002.DLT"), "rb") as f:
            self.assertEqual(f.read(), b"anna@example.com\r\n")
        self.assertTrue(os.path.isdir(os.path.join(self.dir, "clients", "example.com", "bob")))
        # The password never reaches the store in the clear.
        with open(os.path.join(self.dir, "USER.DB2"), "rb") as f:
            self.assertNotIn(b"secret", f.read())
        self.ok("reserved", "add", "sales2")
        self.assertIn("sales2", self.ok("reserved", "list"))
        self.ok("reserved", "remove", "sales2")
        self.ok("user", "delete", "bob@example.com")
        self.assertNotIn("bob@", self.ok("user", "list"))
        self.assertFalse(os.path.isdir(os.path.join(self.dir, "clients", "example.com", "bob")))
        self.assertEqual(self.ok("get", "SmtpPort").strip(), "2525")
        self.ok("set", "TimeZone", "CET")
        self.assertEqual(self.ok("get", "general/timezone").strip(), "CET")
        # Settings added for the servers and calls are known by their bare names.
        for name, section, default, value in [("ServerIdleTimeout", "General", "600", "120"),
                                              ("UucpProgressFloor", "General", "2400", "1200"),
                                              ("UucpCommandLogging", "Logging", "0", "1")]:
            self.assertEqual(self.ok("get", name).strip(), default)
            self.ok("set", name, value)
            self.assertEqual(self.ok("get", section + "/" + name).strip(), value)
        self.ok("set", "GlobalPassword", stdin="common\n")
        with open(self.env["RAVENPOST_REGISTRY"], "rb") as f:
            self.assertNotIn(b"common", f.read())

    def test_every_known_setting_is_set_and_got_by_its_bare_name(self):
        help_text = self.ok("get", "--help")
        names = help_text[help_text.index("Names:") + 6:help_text.index(",\n")].split()
        self.assertIn("SmtpAllowedNetworks", names)
        secrets = {"GlobalPassword", "ScrambleKey"}
        for i, name in enumerate(names):
            with self.subTest(name=name):
                if name in secrets:
                    self.refused(name + " is not shown.", "get", name)
                    continue
                value = "127.0.0.1" if name == "MachineIPAddress" else str(7000 + i)
                self.ok("set", name.upper(), value)
                self.assertEqual(self.ok("get", name).rstrip("\n"), value)
        self.ok("set", "ScrambleKey", stdin="k" * 47 + "\n")
        with open(self.env["RAVENPOST_REGISTRY"], "rb") as f:
            self.assertIn(b"ScrambleKey=" + b"k" * 47, f.read())
        self.refused("The scramble key must be 47 characters long.", "set", "ScrambleKey", stdin="short\n")

    def test_a_hand_edited_value_out_of_range_is_told_once_and_locks_no_one_out(self):
        registry = self.env["RAVENPOST_REGISTRY"]
        with open(registry, "r", encoding="latin-1") as f:
            text = f.read()
        with open(registry, "w", encoding="latin-1") as f:
            f.write(text.replace("SmtpPort=2525", "SmtpPort=99999"))
        for _ in range(2):
            self.assertIn("anna@example.com", self.ok("user", "list"))
            self.assertIn("Main", self.ok("host", "list"))
        with open(os.path.join(self.dir, "spool", "events.log"), "rb") as f:
            log = f.read().decode("latin-1")
        told = "Setting Ports/SmtpPort: the stored value 99999 is outside 0 to 65535 and is read as 25"
        self.assertEqual(log.count(told), 4, log)  # once by each command that read it
        self.ok("set", "SmtpPort", "2526")
        self.assertEqual(self.ok("get", "SmtpPort").strip(), "2526")

    def test_dial_up_entry_index_is_its_place_in_the_list_or_minus_one(self):
        peers = os.path.join(self.dir, "peers")
        os.mkdir(peers)
        for name in ("isp-b", "isp-a"):
            open(os.path.join(peers, name), "w").close()
        self.ok("set", "Ports/RasPeersFolder", peers)
        self.ok("host", "add", "--setup", "Two", "--domain", "b.org", "--remote", "gamma", "--ras-entry", "isp-b")
        self.ok("host", "add", "--setup", "Three", "--domain", "c.org", "--remote", "delta",
                "--ras-entry", "isp-z")
        self.ok("host", "edit", "Two", "--call-retries", "3")

        def entry_index(record):
            with open(os.path.join(self.dir, "HOSTS.DB2"), "rb") as f:
                f.seek((record - 1) * 2292 + 2064)
                return struct.unpack("<h", f.read(2))[0]

        # Main: none chosen; Two: the second peer file by name; Three: not in the list.
        self.assertEqual([entry_index(n) for n in (1, 2, 3)], [-1, 1, -1])

    def test_init_again_keeps_the_installation_unless_forced(self):
        elsewhere = tempfile.mkdtemp(prefix="rpctl-cwd-")
        self.addCleanup(shutil.rmtree, elsewhere, ignore_errors=True)
        r = subprocess.run([CTL, "init"], cwd=elsewhere, env=self.env, capture_output=True, timeout=30)
        self.assertEqual(r.returncode, 1, (r.stdout, r.stderr))
        self.assertIn(b"There is an installation in " + self.dir.encode(), r.stderr)
        self.assertEqual(self.ok("get", "InstallDir").strip(), self.dir)
        self.assertIn("anna@example.com", self.ok("user", "list"))
        self.assertEqual(os.listdir(elsewhere), [])
        r = subprocess.run([CTL, "init", "--force"], cwd=elsewhere, env=self.env, capture_output=True, timeout=30)
        self.assertEqual(r.returncode, 0, (r.stdout, r.stderr))
        self.assertEqual(self.ok("get", "InstallDir").strip(), elsewhere)

    def test_an_empty_password_is_refused(self):
        for args in (["user", "add", "--account", "x", "--mail", "x", "--domain", "example.com", "--password"],
                     ["user", "edit", "anna@example.com", "--password"]):
            with self.subTest(args=args):
                self.refused("The POP3 password may not be empty!", *args, stdin="\n")
        self.assertNotIn("x@example.com", self.ok("user", "list"))

    def test_host_show_lists_every_field_and_no_password(self):
        here = tempfile.mkdtemp(prefix="rpctl-cwd-")
        self.addCleanup(shutil.rmtree, here, ignore_errors=True)
        with open(os.path.join(here, "far-login.txt"), "wb") as f:
            f.write(b'expect "ogin:"\r\n')
        # --script-text with a relative path is read from the folder ravenpostctl runs in.
        r = subprocess.run([CTL, "host", "edit", "Main", "--script", "far.scp", "--script-text", "far-login.txt",
                            "--connect", "modem", "--modem", "Generic/V.34 33600", "--com-port", "3",
                            "--phone", "555 0100", "--init", "AT&F^M", "--busy-response", "LINE BUSY",
                            "--parity", "even", "--uucp-password"],
                           cwd=here, input=b"uucp-secret\n", env=self.env, capture_output=True, timeout=30)
        self.assertEqual(r.returncode, 0, (r.stdout, r.stderr))
        with open(os.path.join(self.dir, "spool", "far.scp"), "rb") as f:
            self.assertEqual(f.read(), b'expect "ogin:"\r\n')
        shown = self.ok("host", "show", "main")
        fields = {line[:20].strip(): line[21:] for line in shown.splitlines()}
        for name, value in [("setup", "Main"), ("domain", "example.com"), ("connect", "modem"), ("remote", "beta"),
                            ("local", "alpha"), ("default-domain", "on"), ("script", "far.scp"),
                            ("modem", "Generic/V.34 33600"), ("com-port", "3"), ("phone", "555 0100"),
                            ("init", "AT&F^M"), ("busy-response", "LINE BUSY"), ("parity", "even"),
                            ("speed", "115200"), ("window", "7"), ("packet", "64"), ("port", "540"),
                            ("uucp-password", "set"), ("login-password", "not set"), ("ras-password", "not set")]:
            self.assertEqual(fields.get(name), value, (name, shown))
        # Every option of host add/edit that sets a field has its line.
        options = {word[2:] for word in self.ok("host", "--help").split() if word.startswith("--")}
        self.assertEqual(options - set(fields) - {"yes", "script-text"}, set(), shown)
        self.assertNotIn("uucp-secret", shown)
        self.refused("Host 'none' not found!", "host", "show", "none")

    def test_a_connection_way_no_kind_has_is_a_modem_host_everywhere(self):
        # A record from elsewhere (or damaged) with ConnectUsing 7.
        with open(os.path.join(self.dir, "HOSTS.DB2"), "r+b") as f:
            f.seek(640)
            f.write(struct.pack("<h", 7))
        shown = {line[:20].strip(): line[21:] for line in self.ok("host", "show", "Main").splitlines()}
        self.assertEqual(shown["connect"], "modem")
        self.assertIn(" modem COM1", self.ok("host", "list"))
        self.ok("set", "Ports/ComDevice1", os.path.join(self.dir, "no-device"))
        progress = self.ok("transport")
        self.assertIn("Initializing modem...", progress)
        self.assertNotIn("TCP/IP", progress)

    def test_init_over_a_store_it_cannot_write_fails(self):
        blocker = os.path.join(self.dir, "not-a-folder")
        with open(blocker, "w") as f:
            f.write("x")
        folder = os.path.join(self.dir, "second")
        os.mkdir(folder)
        env = dict(self.env, RAVENPOST_REGISTRY=os.path.join(blocker, "registry.ini"))
        r = subprocess.run([CTL, "init", "--folder", folder, "--domain", "b.org"], env=env, capture_output=True,
                           timeout=30)
        self.assertEqual(r.returncode, 1, (r.stdout, r.stderr))
        self.assertIn(b"Cannot write the settings store " + blocker.encode(), r.stderr)
        # The values that did not reach the store are named.
        self.assertIn(b"(not stored: Application/MaxMailFilesInBox, Environment/ServersHidden, Application/InstallDir",
                      r.stderr)
        self.assertNotIn(b"Installation ready", r.stdout)
        with open(os.path.join(folder, "spool", "ravenpost.log"), "rb") as f:
            self.assertIn(b"Proc:SaveSettings", f.read())

    def test_init_takes_other_users_access_from_existing_folders(self):
        # As a hand installation made under umask 022 finds them (scripts/demo).
        folder, store = os.path.join(self.dir, "second"), os.path.join(self.dir, "store")
        modes = {folder: 0o755, os.path.join(folder, "clients"): 0o777, os.path.join(folder, "spool"): 0o751,
                 store: 0o755}
        for path, mode in modes.items():
            os.makedirs(path)
            os.chmod(path, mode)
        env = dict(self.env, RAVENPOST_REGISTRY=os.path.join(store, "registry.ini"))
        r = subprocess.run([CTL, "init", "--folder", folder, "--domain", "b.org"], env=env, capture_output=True,
                           timeout=30)
        self.assertEqual(r.returncode, 0, (r.stdout, r.stderr))
        self.assertEqual({p: stat.S_IMODE(os.stat(p).st_mode) for p in modes}, {p: 0o750 for p in modes})
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(store, "registry.ini")).st_mode), 0o600)

    def test_a_file_that_cannot_be_replaced_fails_the_command(self):
        cases = [("RESERVED.DB2", "reserved", "add", "sales2"),
                 ("SCHEDULE.DB2", "schedule", "add", "--day", "Monday", "--at", "7:00")]
        for name, *args in cases:
            with self.subTest(name=name):
                # A folder in the file's place cannot be replaced, not even by root.
                path = os.path.join(self.dir, name)
                if os.path.exists(path):
                    os.remove(path)
                os.makedirs(os.path.join(path, "keep"))
                r = self.run_ctl(*args)
                self.assertEqual(r.returncode, 1, (r.stdout, r.stderr))
                self.assertTrue(os.path.isdir(os.path.join(path, "keep")))

    def test_schedule_over_a_store_it_cannot_write_names_what_was_not_stored(self):
        # A folder where the store's lock goes: the store reads, but takes nothing.
        lock = os.path.join(self.dir, "registry.ini.lock")
        if os.path.exists(lock):
            os.remove(lock)
        os.mkdir(lock)
        r = self.run_ctl("schedule", "add", "--day", "Monday", "--at", "7:00")
        self.assertEqual(r.returncode, 1, (r.stdout, r.stderr))
        self.assertIn(b"Cannot write the settings store " + os.path.join(self.dir, "registry.ini").encode() +
                      b" (not stored: ", r.stderr)
        self.assertIn(b"General/ScheduleActive", r.stderr)

    def test_remote_name_change_asks_first(self):
        with open(os.path.join(self.dir, "spool", "beta", "A0001.CMD"), "wb") as f:
            f.write(b"queued")
        self.refused("You have changed the 'Remote hostname'", "host", "edit", "Main", "--remote", "delta")
        self.assertTrue(os.path.exists(os.path.join(self.dir, "spool", "beta", "A0001.CMD")))
        self.ok("host", "edit", "Main", "--remote", "delta", "--yes")
        self.assertFalse(os.path.isdir(os.path.join(self.dir, "spool", "beta")))
        self.assertTrue(os.path.isdir(os.path.join(self.dir, "spool", "delta")))

    def test_schedule_rules_and_their_checks(self):
        self.ok("schedule", "add", "--day", "Every day", "--every", "15 min", "--between", "8:0", "--and", "17:00")
        self.refused("This setting already exist!", "schedule", "add", "--day", "every day", "--every", "15 min",
                     "--between", "08:00", "--and", "17:00")
        self.refused("Period may not pass midnight!", "schedule", "add", "--day", "Monday", "--every", "1 hour",
                     "--between", "22:00", "--and", "06:00")
        self.refused("Start and end-time cannot be the same!", "schedule", "add", "--day", "Monday", "--every",
                     "1 hour", "--between", "06:00", "--and", "6:0")
        self.refused("Invalid time!", "schedule", "add", "--day", "Monday", "--at", "24:00")
        self.refused("Time cannot start with colon!", "schedule", "add", "--day", "Monday", "--at", ":30")
        self.ok("schedule", "add", "--day", "Weekdays", "--at", "7:5")
        listing = self.ok("schedule", "list")
        self.assertIn("08:00 - 17:00", listing)
        self.assertIn("07:05", listing)
        with open(os.path.join(self.dir, "SCHEDULE.DB2"), "rb") as f:
            self.assertEqual(len(f.read()), 2 * 77)
        self.ok("schedule", "remove", "1")
        self.assertNotIn("08:00 - 17:00", self.ok("schedule", "list"))

    def test_sort_delivers_and_the_boxes_list(self):
        spool = os.path.join(self.dir, "spool", "beta")
        with open(os.path.join(spool, "A0100.CMD"), "wb") as f:
            f.write(b"S A0100.DAT D.alphaA0100 daemon - A0100.DAT 0555\r\n"
                    b"S A0100.XQT X.alphaA0100 daemon - A0100.XQT 0555\r\n")
        with open(os.path.join(spool, "A0100.XQT"), "wb") as f:
            f.write(b"U Daemon alpha\nZ\nF D.alphaA0100\nI D.alphaA0100\nC rmail boss@example.com x@far.org\n")
        with open(os.path.join(spool, "A0100.DAT"), "wb") as f:
            f.write(b"From: someone@far.org\r\nSubject: hi\r\n\r\nHello\r\n")
        self.assertIn("x@far.org", self.ok("outbox"))
        self.ok("sort")
        inbox = self.ok("inbox")
        self.assertIn("anna@example.com", inbox)
        self.assertIn("someone@far.org", inbox)
        outbox = self.ok("outbox")
        self.assertIn("x@far.org", outbox)
        self.assertNotIn("boss@", outbox)

    def test_every_subcommand_has_help(self):
        for cmd in ["init", "get", "set", "host", "user", "alias", "list", "reserved", "schedule", "sort", "inbox",
                    "outbox"]:
            with self.subTest(cmd=cmd):
                self.assertIn("usage: ravenpostctl " + cmd, self.ok(cmd, "--help"))
        r = self.run_ctl("user", "frobnicate")
        self.assertEqual(r.returncode, 2)


if __name__ == "__main__":
    unittest.main()
