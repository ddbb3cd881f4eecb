"""The Debian package on this machine: built with cpack, installed with
dpkg, its three programs started with their units' own command lines,
users, groups and capabilities as user ravenpost, real SMTP and POP3
clients on ports 25 and 110, ravenpostctl reaching the running service
(root's ravenpostctl running as the service's user, whatever the store's
spelling, without root's terminal), then removal (the mail stays) and
purge (the accounts moved aside).

Needs root and dpkg; skipped (exit 77) otherwise, and when the machine
already has a Ravenpost installation, which it never touches."""
import fcntl
import glob
import grp
import os
import poplib
import pwd
import re
import shlex
import shutil
import smtplib
import socket
import subprocess
import stat
import sys
import tempfile
import termios
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "system"))
import rpsystem  # noqa: E402
from rpsystem import free_port, wait_for  # noqa: E402

listening = rpsystem.Installation._listening

BUILD = sys.argv.pop(1) if len(sys.argv) > 1 else "build"
UNITS = "/usr/lib/systemd/system"
HOME = "/var/lib/ravenpost"
STORE = "/etc/ravenpost/registry.ini"
MESSAGE = (b"From: anna@example.test\r\nTo: bob@example.test\r\nSubject: from the package\r\n\r\n"
           b"Installed, started as the units start it.\r\n")


def skip(reason):
    print("SKIP:", reason)
    sys.exit(77)


def run(*args, check=True, **kw):
    r = subprocess.run(args, capture_output=True, timeout=180, **kw)
    if check and r.returncode != 0:
        raise AssertionError("%s: rc %d\n%s%s" % (" ".join(args), r.returncode, r.stdout.decode(errors="replace"),
                                                  r.stderr.decode(errors="replace")))
    return r


def port_free(port):
    """No listener there (the servers bind with SO_REUSEADDR too)."""
    with socket.socket() as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


def service_section(unit):
    """The [Service] keys of a unit file, each with all its values."""
    keys, section = {}, None
    with open(os.path.join(UNITS, unit)) as f:
        for line in f:
            line = line.strip()
            if not line or line[0] in "#;":
                continue
            if line.startswith("["):
                section = line
            elif section == "[Service]":
                name, _, value = line.partition("=")
                keys.setdefault(name.strip(), []).append(value.strip())
    return keys


def one(keys, name, default=""):
    return keys.get(name, [default])[-1]


def capability_list(text):
    return ",".join("+" + c.lower().removeprefix("cap_") for c in text.split())


def read_only_installation(keys):
    """ProtectSystem=strict with the unit's ReadWritePaths, as far as the
    installation goes: its folders read-only in a mount namespace of the
    program's own, the paths the unit may write bound writable again."""
    if one(keys, "ProtectSystem") != "strict" or not shutil.which("unshare"):
        return []
    tops = (HOME, "/etc/ravenpost")
    script = []
    for top in tops:
        script += ["mount --bind %s %s" % (top, top), "mount -o remount,bind,ro %s" % top]
    for path in " ".join(keys.get("ReadWritePaths", [])).split():
        optional, path = path.startswith("-"), path.lstrip("-")
        if path.startswith(tops) and not (optional and not os.path.exists(path)):
            script += ["mount --bind %s %s" % (path, path), "mount -o remount,bind,rw %s" % path]
    return ["unshare", "--mount", "--propagation", "private", "sh", "-ec", "; ".join(script) + '; exec "$@"', "sh"]


def start_as_unit(unit):
    """Starts the unit's ExecStart as systemd would: its user, groups,
    capabilities, environment, folder, umask and the installation's folders
    read-only but for its ReadWritePaths. Type=notify waits for
    READY=1 on a socket of our own."""
    keys = service_section(unit)
    user = pwd.getpwnam(one(keys, "User"))
    group = grp.getgrnam(one(keys, "Group", user.pw_name))
    groups = set(os.getgrouplist(user.pw_name, group.gr_gid))
    for name in " ".join(keys.get("SupplementaryGroups", [])).split():
        groups.add(grp.getgrnam(name).gr_gid)
    cmd = ["setpriv", "--reuid", str(user.pw_uid), "--regid", str(group.gr_gid),
           "--groups", ",".join(map(str, sorted(groups)))]
    if one(keys, "NoNewPrivileges") == "yes":
        cmd.append("--no-new-privs")
    ambient = capability_list(one(keys, "AmbientCapabilities"))
    if ambient:
        cmd += ["--inh-caps", ambient, "--ambient-caps", ambient]
    if "CapabilityBoundingSet" in keys:
        bounding = capability_list(one(keys, "CapabilityBoundingSet"))
        cmd += ["--bounding-set", "-all" + ("," + bounding if bounding else "")]
    env = {"PATH": "/usr/local/bin:/usr/bin:/bin", "HOME": user.pw_dir, "USER": user.pw_name,
           "LOGNAME": user.pw_name}
    for line in keys.get("Environment", []):
        for assignment in shlex.split(line):
            name, _, value = assignment.partition("=")
            env[name] = value
    notify = None
    if one(keys, "Type") == "notify":
        notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        name = "ravenpost-package-test-%d" % os.getpid()
        notify.bind("\0" + name)
        notify.settimeout(1)
        env["NOTIFY_SOCKET"] = "@" + name
    umask = int(one(keys, "UMask", "0022"), 8)
    cmd = read_only_installation(keys) + cmd
    p = subprocess.Popen(cmd + shlex.split(one(keys, "ExecStart")), env=env, cwd=one(keys, "WorkingDirectory", "/"),
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=lambda: os.umask(umask))
    if notify is not None:
        deadline = time.monotonic() + 60
        got = b""
        while b"READY=1" not in got and p.poll() is None and time.monotonic() < deadline:
            try:
                got += notify.recv(4096) + b"\n"
            except socket.timeout:
                pass
        notify.close()
        if b"READY=1" not in got:
            raise AssertionError("%s sent no READY=1 (exit %s)" % (unit, p.poll()))
    return p


def proc_stat(pid):
    """Fields of /proc/PID/stat after the command name: [0] is the state,
    [3] the session, [4] the controlling terminal (0: none)."""
    with open("/proc/%d/stat" % pid) as f:
        return f.read().rsplit(")", 1)[1].split()


def child_named(parent, name, seconds=30):
    """The child of `parent` once it runs `name`."""
    def find():
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open("/proc/%s/comm" % entry) as f:
                        if f.read().strip() == name and int(proc_stat(int(entry))[1]) == parent:
                            return int(entry)
                except (OSError, IndexError, ValueError):
                    pass
        return None
    found = []
    wait_for(lambda: found.append(find()) or found[-1], seconds)
    return found[-1]


def installed():
    r = run("dpkg-query", "-W", "-f=${Status}", "ravenpost", check=False)
    return b"installed" in r.stdout


class PackageTest(unittest.TestCase):
    def setUp(self):
        self.procs = []
        self.work = tempfile.mkdtemp(prefix="rppkg-")

    def tearDown(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
                p.wait()
        # Only what this test made: skipped before when anything was there.
        run("dpkg", "--purge", "ravenpost", check=False)
        shutil.rmtree(HOME, ignore_errors=True)
        shutil.rmtree(self.work, ignore_errors=True)

    def ctl(self, *args, stdin=b""):
        return run("ravenpostctl", *args, input=stdin, env=dict(os.environ, PATH="/usr/bin:/bin:/usr/sbin:/sbin"))

    def build_package(self):
        run("cpack", "-G", "DEB", "-B", self.work, "--config", os.path.join(BUILD, "CPackConfig.cmake"))
        debs = glob.glob(os.path.join(self.work, "ravenpost_*.deb"))
        self.assertEqual(len(debs), 1, os.listdir(self.work))
        return debs[0]

    def check_installation(self):
        for path in ["/usr/lib/ravenpost/" + p for p in ("ravenpost", "dropgate", "pickgate", "ravenpostctl")]:
            self.assertTrue(os.access(path, os.X_OK), path)
        self.assertEqual(shutil.which("ravenpostctl", path="/usr/bin"), "/usr/bin/ravenpostctl")
        self.assertTrue(os.path.isfile("/usr/lib/ravenpost/Note.txt"))
        self.assertTrue(os.path.isfile(os.path.join(HOME, "Note.txt")))  # read from the installation folder
        self.assertTrue(os.path.isfile("/usr/lib/ravenpost/MODEMS.DAT"))
        self.assertTrue(os.path.isfile(os.path.join(HOME, "MODEMS.DAT")))
        self.assertTrue(os.path.isfile("/etc/logrotate.d/ravenpost"))
        # The manual beside the main program, where "Help > Contents..." looks, with every picture it shows.
        with open("/usr/lib/ravenpost/help/help.html") as f:
            pictures = re.findall(r'<img src="([^"]+)"', f.read())
        self.assertTrue(pictures)
        for picture in pictures:
            self.assertTrue(os.path.isfile(os.path.join("/usr/lib/ravenpost/help", picture)), picture)
        user = pwd.getpwnam("ravenpost")
        for path in (HOME, os.path.join(HOME, "spool"), os.path.join(HOME, "clients"), STORE, "/run/ravenpost"):
            self.assertEqual(os.stat(path).st_uid, user.pw_uid, path)
        self.assertEqual(os.stat(HOME).st_mode & 0o007, 0, "mail folder open to others")
        # The one file of the installation folder the servers' units may write.
        self.assertEqual(os.stat(os.path.join(HOME, "MAILNUM.DBS")).st_uid, user.pw_uid)
        for unit in ("dropgate.service", "pickgate.service"):
            writable = " ".join(service_section(unit).get("ReadWritePaths", [])).split()
            wanted = [HOME + "/MAILNUM.DBS", HOME + "/clients", HOME + "/spool", "/run/ravenpost"]
            self.assertEqual(sorted(p.lstrip("-") for p in writable), sorted(wanted), unit)
        self.assertEqual(self.ctl("get", "InstallDir").stdout.strip(), HOME.encode())
        if shutil.which("deb-systemd-helper"):
            # Enabled for boot, the servers pulled in with the main program.
            for wants in ("multi-user.target.wants/ravenpost.service", "ravenpost.service.wants/dropgate.service",
                          "ravenpost.service.wants/pickgate.service"):
                self.assertTrue(os.path.islink("/etc/systemd/system/" + wants), wants)
        for page in ("ravenpost", "dropgate", "pickgate", "ravenpostctl"):
            path = "/usr/share/man/man8/%s.8.gz" % page
            self.assertTrue(os.path.isfile(path), path)
            if shutil.which("groff"):
                r = subprocess.run("zcat %s | groff -man -ww -z -Tutf8" % path, shell=True, capture_output=True)
                self.assertEqual((r.returncode, r.stderr), (0, b""), path)

    def verify_units(self):
        if not shutil.which("systemd-analyze"):
            print("systemd-analyze missing: the units are not verified")
            return
        units = [os.path.join(UNITS, u) for u in ("ravenpost.service", "dropgate.service", "pickgate.service")]
        # The Documentation= pages are checked only where man can look.
        man = [] if shutil.which("man") else ["--man=no"]
        r = run("systemd-analyze", "verify", *man, *units, check=False)
        # Complaints about other units of this machine are not ours.
        ours = [line for line in r.stderr.decode().splitlines() if "ravenpost" in line or "gate" in line]
        self.assertEqual((r.returncode, ours), (0, []), r.stderr.decode())

    def check_root_runs_as_the_service(self):
        """Every spelling of the service's store runs as its user, in a
        session of its own without root's terminal, and not dumpable: the
        service's user can neither read it nor type into root's shell."""
        link = os.path.join(self.work, "store-link.ini")
        os.symlink(STORE, link)
        service = pwd.getpwnam("ravenpost")
        for spelling in (STORE, "/etc/ravenpost/./registry.ini", "//etc/ravenpost/registry.ini", link,
                         "/etc/ravenpost/../ravenpost/registry.ini"):
            with self.subTest(spelling=spelling):
                master, slave = os.openpty()

                def own_terminal():
                    os.setsid()
                    fcntl.ioctl(0, termios.TIOCSCTTY, 0)
                env = dict(os.environ, RAVENPOST_REGISTRY=spelling, PATH="/usr/bin:/bin:/usr/sbin:/sbin")
                p = subprocess.Popen(["/usr/bin/ravenpostctl", "set", "GlobalPassword"], stdin=slave, stdout=slave,
                                     stderr=slave, preexec_fn=own_terminal, env=env)
                os.close(slave)
                try:
                    child = child_named(p.pid, "ravenpostctl")
                    self.assertIsNotNone(child, "no ravenpostctl below the wrapper")
                    self.assertNotEqual(int(proc_stat(p.pid)[4]), 0, "the wrapper has no terminal: test broken")
                    with open("/proc/%d/status" % child) as f:
                        uids = [line.split()[1:] for line in f if line.startswith("Uid:")][0]
                    self.assertEqual(set(map(int, uids)), {service.pw_uid})
                    self.assertEqual(int(proc_stat(child)[4]), 0, "root's terminal kept")
                    self.assertNotEqual(int(proc_stat(child)[3]), int(proc_stat(p.pid)[3]), "root's session kept")
                    # Not dumpable: its /proc files are root's, and the service's user cannot read them.
                    self.assertEqual(os.stat("/proc/%d/environ" % child).st_uid, 0)
                    peek = run("setpriv", "--reuid", "ravenpost", "--regid", "ravenpost", "--clear-groups", "cat",
                               "/proc/%d/environ" % child, check=False)
                    self.assertNotEqual(peek.returncode, 0, peek.stdout)
                    os.write(master, b"office-pw\n")
                    self.assertEqual(p.wait(timeout=30), 0)
                finally:
                    if p.poll() is None:
                        p.kill()
                        p.wait()
                    os.close(master)

    def check_planted_links_beside_the_store(self):
        """Root running the program itself on the service's store: links
        the service's user planted at the work and lock names are never
        followed to a file only root may write."""
        victim = os.path.join(self.work, "root-only")
        for name in ("registry.ini.~tmp", "registry.ini.lock"):
            with self.subTest(name=name):
                with open(victim, "wb") as f:
                    f.write(b"untouched\n")
                os.chmod(victim, 0o600)
                planted = os.path.join(os.path.dirname(STORE), name)
                if os.path.lexists(planted):
                    os.remove(planted)
                run("setpriv", "--reuid", "ravenpost", "--regid", "ravenpost", "--clear-groups", "ln", "-s", victim,
                    planted)
                run("/usr/lib/ravenpost/ravenpostctl", "set", "TimeZone", "CET", check=False,
                    env=dict(os.environ, RAVENPOST_REGISTRY=STORE))
                with open(victim, "rb") as f:
                    self.assertEqual(f.read(), b"untouched\n")
                os.remove(planted)
        self.assertEqual(os.stat(STORE).st_uid, pwd.getpwnam("ravenpost").pw_uid)
        self.assertEqual(os.stat(STORE).st_mode & 0o007, 0)

    def test_install_serve_remove(self):
        deb = self.build_package()
        self.assertEqual(run("dpkg", "-i", deb).returncode, 0)
        self.check_installation()
        self.verify_units()
        self.check_root_runs_as_the_service()
        self.check_planted_links_beside_the_store()

        smtp, pop3 = 25, 110
        if not port_free(smtp):
            smtp = free_port()
            self.ctl("set", "SmtpPort", str(smtp))
        if not port_free(pop3):
            pop3 = free_port()
            self.ctl("set", "POP3Port", str(pop3))
        print("SMTP port %d, POP3 port %d" % (smtp, pop3))
        self.ctl("host", "add", "--setup", "Office", "--domain", "example.test", "--remote", "hub", "--local",
                 "office", "--default-domain", "on")
        for account, level in (("anna", "postmaster"), ("bob", "user")):
            self.ctl("user", "add", "--account", account, "--mail", account, "--domain", "example.test", "--level",
                     level, "--password", stdin=account.encode() + b"-pw\n")

        self.procs.append(start_as_unit("ravenpost.service"))
        self.procs.append(start_as_unit("dropgate.service"))
        self.procs.append(start_as_unit("pickgate.service"))
        for port in (smtp, pop3):
            self.assertTrue(wait_for(lambda: listening(port), 30), "port %d not listening" % port)
        for p in self.procs:
            self.assertEqual(os.stat("/proc/%d" % p.pid).st_uid, pwd.getpwnam("ravenpost").pw_uid)
        if shutil.which("unshare"):
            # The servers see the installation read-only but for what they write.
            for p in self.procs[1:]:
                with open("/proc/%d/mountinfo" % p.pid) as f:
                    mounts = {line.split()[4]: line.split()[5].split(",")[0] for line in f}
                self.assertEqual([mounts.get(path) for path in (HOME, HOME + "/spool", HOME + "/clients", STORE)],
                                 ["ro", "rw", "rw", None])

        # Root's ravenpostctl reaches the running service: the servers
        # reload and log sessions from now on.
        self.ctl("set", "SmtpPop3Logging", "1")
        session_log = os.path.join(HOME, "spool", "smtppop3.log")

        def logged_session():
            with smtplib.SMTP("127.0.0.1", smtp, timeout=30) as s:
                s.noop()
            return os.path.exists(session_log)
        self.assertTrue(wait_for(logged_session, 30, step=1), "the servers did not reload")

        with smtplib.SMTP("127.0.0.1", smtp, timeout=30) as s:
            self.assertEqual(s.sendmail("anna@example.test", ["bob@example.test"], MESSAGE), {})
        self.ctl("transport", "--ask")
        mailbox = os.path.join(HOME, "clients", "example.test", "bob")
        self.assertTrue(wait_for(lambda: glob.glob(os.path.join(mailbox, "*.dat")), 120), "not delivered")
        pop = poplib.POP3("127.0.0.1", pop3, timeout=30)
        pop.user("bob")
        pop.pass_("bob-pw")
        self.assertEqual(pop.stat()[0], 1)
        self.assertTrue(b"\r\n".join(pop.retr(1)[1]).endswith(MESSAGE.split(b"\r\n\r\n", 1)[1].rstrip(b"\r\n")))
        pop.quit()
        stored = glob.glob(os.path.join(mailbox, "*.dat"))

        # Logs rotate by renaming: the next line starts a new file, the
        # service's own, while the programs run on.
        events = os.path.join(HOME, "spool", "events.log")
        run("logrotate", "-f", "-s", os.path.join(self.work, "logrotate.state"), "/etc/logrotate.d/ravenpost")
        with open(events + ".1", "rb") as f:
            self.assertIn(b"as instance", f.read())
        self.ctl("set", "SmtpPop3Logging", "1")  # a reload, logged by the servers
        self.assertTrue(wait_for(lambda: b"Reloading" in open(events, "rb").read() if os.path.exists(events)
                                 else False, 30), "no new events.log")
        self.assertEqual(os.stat(events).st_uid, pwd.getpwnam("ravenpost").pw_uid)

        # Removal stops the programs and keeps the mail and the settings.
        run("dpkg", "-r", "ravenpost")
        for p in self.procs:
            p.wait(timeout=30)
        self.assertFalse(os.path.exists("/usr/lib/ravenpost/ravenpost"))
        self.assertFalse(os.path.exists("/usr/bin/ravenpostctl"))
        self.assertEqual(glob.glob(os.path.join(mailbox, "*.dat")), stored)
        self.assertTrue(os.path.isfile(STORE))

        # Purge takes the settings and the user; the mail stays, root's.
        run("dpkg", "--purge", "ravenpost")
        self.assertFalse(os.path.exists("/etc/ravenpost"))
        self.assertRaises(KeyError, pwd.getpwnam, "ravenpost")
        self.assertEqual(glob.glob(os.path.join(mailbox, "*.dat")), stored)
        self.assertEqual((os.stat(HOME).st_uid, os.stat(stored[0]).st_uid), (0, 0))
        # The accounts with their passwords are moved aside, so a new
        # installation does not bring them back.
        self.assertFalse(os.path.exists(os.path.join(HOME, "USER.DB2")))
        aside = glob.glob(os.path.join(HOME, "purged-accounts-*"))
        self.assertEqual(len(aside), 1, os.listdir(HOME))
        self.assertEqual(stat.S_IMODE(os.stat(aside[0]).st_mode), 0o700)
        self.assertIn("USER.DB2", os.listdir(aside[0]))
        run("dpkg", "-i", deb)
        self.assertNotIn(b"bob", self.ctl("user", "list").stdout)


if __name__ == "__main__":
    if os.geteuid() != 0:
        skip("needs root")
    for tool in ("dpkg", "cpack", "setpriv", "logrotate"):
        if not shutil.which(tool):
            skip(tool + " missing")
    # One run at a time on a machine; never over an installation of its own.
    os.makedirs("/run/lock", exist_ok=True)
    lock = open("/run/lock/ravenpost-package-test.lock", "w")
    fcntl.flock(lock, fcntl.LOCK_EX)
    if installed() or os.path.exists(HOME) or os.path.exists("/etc/ravenpost"):
        skip("Ravenpost is installed here (package, %s or /etc/ravenpost): left alone" % HOME)
    unittest.main()
