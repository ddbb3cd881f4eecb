#!/usr/bin/env python3
"""Delivery beside Postfix: 10,000 queued messages of 1 KiB, one local
recipient each, for 10 and for 10,000 users.

Ravenpost: `routing_bench 1 10000 <users>` (sorting and delivery of the
queued jobs, every mailbox copy and its folder synced before its job
leaves the spool). Postfix: a private instance (config, queue and
mailboxes under a temporary folder, its own master in the foreground)
whose local delivery agent delivers each message into the user's Maildir
through an alias ("userN: <folder>/userN/"). The messages are first
accepted over SMTP into the hold queue; the clock runs from releasing
them (`postsuper -H ALL`, `postqueue -f`) until every message is in a
Maildir. The two take turns run by run; each figure is the median.

    bench/routing_bench_postfix.py <build folder> [--runs N] [--users 10,10000]

Run as root (Postfix's master), with Debian's postfix package (installed
as "Local only" when missing). Not run by ctest.
"""
import argparse
import glob
import os
import shutil
import signal
import smtplib
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import postfix_bench  # noqa: E402
from postfix_bench import DAEMONS, ensure_installed  # noqa: E402

# The accepting Postfix of the SMTP bench, with aliases to the Maildirs
# and its local delivery agent.
MAIN_CF = postfix_bench.MAIN_CF.replace(
    "mydestination =\n",
    "mydomain = bench.invalid\nmyorigin = bench.invalid\nmydestination = bench.invalid\n").replace(
    "alias_maps =\nalias_database =\nlocal_recipient_maps =\n",
    "alias_maps = hash:{dir}/etc/aliases\nalias_database = hash:{dir}/etc/aliases\n"
    "local_recipient_maps = $alias_maps\n")
MASTER_CF = postfix_bench.MASTER_CF.replace(
    "anvil     unix", "local     unix  - n n -  - local\nanvil     unix")
# The SMTP bench's files changed under these replacements: say so at once.
assert "mydomain" in MAIN_CF and "$alias_maps" in MAIN_CF and "- local\n" in MASTER_CF

MESSAGE = b"From: s@remote.net\r\nTo: %s\r\nSubject: A%05d\r\n\r\n" + b"x" * 900 + b"\r\n"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def postfix_run(jobs, users):
    folder = tempfile.mkdtemp(prefix="rppfdel-")
    os.chmod(folder, 0o755)
    port = free_port()
    etc = os.path.join(folder, "etc")
    for sub in ("etc", "queue", "data", "boxes"):
        os.makedirs(os.path.join(folder, sub))
    shutil.chown(os.path.join(folder, "data"), user="postfix")
    with open(os.path.join(etc, "main.cf"), "w") as f:
        f.write(MAIN_CF.format(dir=folder))
    with open(os.path.join(etc, "master.cf"), "w") as f:
        f.write(MASTER_CF.format(port=port))
    boxes = os.path.join(folder, "boxes")
    with open(os.path.join(etc, "aliases"), "w") as f:
        for u in range(users):
            f.write("user%d: %s/user%d/\n" % (u, boxes, u))
    # File deliveries through aliases run as default_privs (nobody).
    subprocess.run(["chown", "nobody", boxes], check=True)
    subprocess.run(["postalias", "-c", etc, os.path.join(etc, "aliases")], check=True)
    subprocess.run(["sh", "/etc/postfix/post-install", "config_directory=" + etc, "queue_directory=%s/queue" % folder,
                    "daemon_directory=" + DAEMONS, "command_directory=/usr/sbin", "meta_directory=/etc/postfix",
                    "mail_owner=postfix", "setgid_group=postdrop", "create-missing"], check=True)
    master = subprocess.Popen([os.path.join(DAEMONS, "master"), "-c", etc, "-d"])
    try:
        deadline = time.time() + 20
        while True:
            try:
                socket.create_connection(("127.0.0.1", port)).close()
                break
            except OSError:
                if time.time() > deadline:
                    raise
                time.sleep(0.1)

        def submit(start):
            with smtplib.SMTP("127.0.0.1", port, timeout=60) as s:
                for i in range(start, jobs, 10):
                    to = "user%d@bench.invalid" % (i % users)
                    s.sendmail("s@remote.net", [to], MESSAGE % (to.encode(), i))

        threads = [threading.Thread(target=submit, args=(k,)) for k in range(10)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        subprocess.run(["sync"], check=False)
        t0 = time.perf_counter()
        subprocess.run(["postsuper", "-c", etc, "-H", "ALL"], check=True, stderr=subprocess.DEVNULL)
        subprocess.run(["postqueue", "-c", etc, "-f"], check=True)
        deadline = time.time() + 600
        delivered = 0
        while time.time() < deadline:
            delivered = sum(len(os.listdir(d)) for d in glob.glob(os.path.join(boxes, "*", "new")))
            if delivered >= jobs:
                break
            time.sleep(0.02)
        elapsed = time.perf_counter() - t0
        if delivered < jobs:
            print("warning: Postfix delivered only %d of %d" % (delivered, jobs), file=sys.stderr)
        return elapsed
    finally:
        master.send_signal(signal.SIGTERM)
        try:
            master.wait(20)
        except subprocess.TimeoutExpired:
            master.kill()
            master.wait()
        time.sleep(0.5)
        shutil.rmtree(folder, ignore_errors=True)


def ravenpost_run(build, jobs, users):
    """(sort seconds, deliver seconds) of one run of routing_bench."""
    out = subprocess.run([os.path.join(build, "bin", "routing_bench"), "1", str(jobs), str(users)], check=True,
                         capture_output=True).stdout.decode()
    cells = [c.strip() for c in out.strip().splitlines()[-1].strip("|").split("|")]
    return float(cells[2]), float(cells[4])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--users", default="10,10000")
    parser.add_argument("--jobs", type=int, default=10000)
    args = parser.parse_args()
    why = ensure_installed()
    if why:
        sys.exit(why)
    print("load average before: %s" % open("/proc/loadavg").read().strip(), flush=True)
    print("| users | Ravenpost sort + deliver s | Ravenpost jobs/s | Postfix s | Postfix msgs/s | ratio |")
    print("|---:|---:|---:|---:|---:|---:|")
    for users in [int(u) for u in args.users.split(",")]:
        ours, theirs = [], []
        for r in range(args.runs):
            for side in ((0, 1) if r % 2 == 0 else (1, 0)):
                if side == 0:
                    sort, deliver = ravenpost_run(args.build, args.jobs, users)
                    ours.append((sort, deliver))
                else:
                    theirs.append(postfix_run(args.jobs, users))
        total = statistics.median([s + d for s, d in ours])
        sort = statistics.median([s for s, _ in ours])
        deliver = statistics.median([d for _, d in ours])
        pf = statistics.median(theirs)
        print("| %d | %.2f (%.2f + %.2f) | %.0f | %.2f | %.0f | %.2f |" % (
            users, total, sort, deliver, args.jobs / total, pf, args.jobs / pf, pf / total), flush=True)
    print("load average after: %s" % open("/proc/loadavg").read().strip())


if __name__ == "__main__":
    main()
