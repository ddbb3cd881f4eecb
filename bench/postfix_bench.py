"""A private Postfix for the SMTP side-by-side figure of smtp_bench.py.

Installs Debian's postfix when it is missing (as "Local only"), then runs
an instance of its own: config, queue and data folders under a temporary
folder, one smtpd on a free port of 127.0.0.1, no chroot, nothing relayed
or delivered. Every client gets the HOLD action, so each message is
accepted into the queue (cleanup fsyncs its queue file before smtpd says
"250", Postfix's normal durability) and then stays in the hold queue.
in_flow_delay is 0: with no delivery the queue manager never hands out the
flow tokens that smtpd would otherwise wait up to a second for. The master
runs in the foreground (-d), as root, which Postfix needs for its own
processes; the system's Postfix is left alone."""
import os
import shutil
import signal
import subprocess
import time

DAEMONS = "/usr/lib/postfix/sbin"

MAIN_CF = """compatibility_level = 3.6
queue_directory = {dir}/queue
data_directory = {dir}/data
meta_directory = /etc/postfix
mail_owner = postfix
setgid_group = postdrop
myhostname = bench.invalid
mydestination =
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
mynetworks = 127.0.0.0/8
smtpd_client_restrictions = check_client_access static:HOLD
smtpd_relay_restrictions = permit_mynetworks, reject
smtpd_recipient_restrictions = permit_mynetworks, reject
smtpd_peername_lookup = no
in_flow_delay = 0
default_process_limit = 200
alias_maps =
alias_database =
local_recipient_maps =
biff = no
"""

# Only the services an accepting, holding Postfix uses; none chrooted.
MASTER_CF = """127.0.0.1:{port} inet n - n - - smtpd
pickup    unix  n - n 60 1 pickup
cleanup   unix  n - n -  0 cleanup
qmgr      unix  n - n 300 1 qmgr
rewrite   unix  - - n -  - trivial-rewrite
bounce    unix  - - n -  0 bounce
defer     unix  - - n -  0 bounce
trace     unix  - - n -  0 bounce
verify    unix  - - n -  1 verify
flush     unix  n - n 1000? 0 flush
proxymap  unix  - - n -  - proxymap
showq     unix  n - n -  - showq
error     unix  - - n -  - error
retry     unix  - - n -  - error
discard   unix  - - n -  - discard
anvil     unix  - - n -  1 anvil
scache    unix  - - n -  1 scache
postlog   unix-dgram n - n - 1 postlogd
"""


def ensure_installed():
    """Empty when Postfix can run here, else why not."""
    if os.geteuid() != 0:
        return "a private Postfix master must run as root"
    if not os.path.exists(os.path.join(DAEMONS, "master")):
        if shutil.which("apt-get") is None:
            return "postfix is not installed and there is no apt-get"
        selections = "postfix postfix/main_mailer_type select Local only\npostfix postfix/mailname string bench.invalid\n"
        subprocess.run(["debconf-set-selections"], input=selections.encode(), check=False)
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        done = subprocess.run(["apt-get", "install", "-y", "postfix"], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE)
        if done.returncode != 0:
            return "apt-get install postfix failed: " + done.stderr.decode(errors="replace")[-300:]
    return ""


class Instance:
    def __init__(self, folder, port):
        self.dir = folder
        for sub in ("etc", "queue", "data"):
            os.makedirs(os.path.join(folder, sub), exist_ok=True)
        shutil.chown(os.path.join(folder, "data"), user="postfix")
        with open(os.path.join(folder, "etc", "main.cf"), "w") as f:
            f.write(MAIN_CF.format(dir=folder))
        with open(os.path.join(folder, "etc", "master.cf"), "w") as f:
            f.write(MASTER_CF.format(port=port))
        subprocess.run(["sh", "/etc/postfix/post-install", "config_directory=%s/etc" % folder,
                        "queue_directory=%s/queue" % folder, "daemon_directory=" + DAEMONS,
                        "command_directory=/usr/sbin", "meta_directory=/etc/postfix", "mail_owner=postfix",
                        "setgid_group=postdrop", "create-missing"], check=True)
        self.master = subprocess.Popen([os.path.join(DAEMONS, "master"), "-c", os.path.join(folder, "etc"), "-d"])

    def master_pid(self):
        return self.master.pid

    def children(self):
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                stat = open("/proc/%s/stat" % entry).read()
            except OSError:
                continue
            if int(stat.rsplit(")", 1)[1].split()[1]) == self.master.pid:
                found.append(int(entry))
        return found

    def clear_queue(self):
        subprocess.run(["postsuper", "-c", os.path.join(self.dir, "etc"), "-d", "ALL", "hold"],
                       stderr=subprocess.DEVNULL, check=False)

    def diagnosis(self):
        code = self.master.poll()
        return "master still running" if code is None else "master ended with %d (it logs to syslog)" % code

    def stop(self):
        if self.master.poll() is None:
            self.master.send_signal(signal.SIGTERM)
            try:
                self.master.wait(10)
            except subprocess.TimeoutExpired:
                self.master.kill()
                self.master.wait()
        time.sleep(0.2)
