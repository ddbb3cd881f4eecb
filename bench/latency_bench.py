#!/usr/bin/env python3
"""From "250" to fetchable: how long a local message takes from the final
"250" of Dropgate until Pickgate lists it in the recipient's mailbox. A
whole installation (made with ravenpostctl in a temporary folder, the
three programs started unattended, as the system tests do) gets one
message at a time, at a random gap; the wait ends when the message file
appears under its name in the mailbox (polled every 5 ms), and a POP3
login then checks that Pickgate lists it. (POP3 logins in a tight loop
are no way to poll: Pickgate drops some connections made less than about
0.1 s apart.) Prints the median, p99 and largest
wait as a Markdown row, with sorting on arrival on (the default) and,
with --off, off (the once-a-minute rhythm; slow: up to a minute each).

Usage: bench/latency_bench.py BUILD_DIR [--messages N] [--off N]"""
import argparse
import os
import poplib
import random
import smtplib
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "system"))
import rpsystem  # noqa: E402


def count(inst):
    try:
        pop = poplib.POP3("127.0.0.1", inst.pop3, timeout=30)
        try:
            pop.user("bob")
            pop.pass_("bob-pw")
            return pop.stat()[0]
        finally:
            pop.quit()
    except (OSError, poplib.error_proto) as e:
        print("POP3: %s" % e, file=sys.stderr)
        return -1


def waits(bindir, messages, on):
    inst = rpsystem.Installation(bindir)
    try:
        if not on:
            inst.ctl("set", "General/SortOnArrival", "0")
        inst.start_all()
        time.sleep(3)  # the sorting of the start, and the link back to Dropgate
        out = []
        for n in range(1, messages + 1):
            time.sleep(random.uniform(0.2, 1.0))
            with smtplib.SMTP("127.0.0.1", inst.smtp, timeout=30) as s:
                s.helo("bench")
                s.sendmail("anna@example.com", ["bob@example.com"], b"Subject: latency %d\r\n\r\nhello\r\n" % n)
                stored = time.monotonic()  # sendmail returns on the "250" of the "."
            while len(inst.messages("bob")) < n:
                if time.monotonic() - stored > 120:
                    raise SystemExit("message %d not delivered after 120 s" % n)
                time.sleep(0.005)
            out.append(time.monotonic() - stored)
            while count(inst) < n:
                if time.monotonic() - stored > 120:
                    raise SystemExit("message %d delivered but not listed by POP3" % n)
                time.sleep(0.2)
        return out
    finally:
        inst.stop()


def row(label, values):
    values = sorted(values)
    p99 = values[min(len(values) - 1, int(0.99 * len(values)))]
    return "| %s | %d | %.3f | %.3f | %.3f |" % (label, len(values), statistics.median(values), p99, values[-1])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--messages", type=int, default=50)
    ap.add_argument("--off", type=int, default=0, help="messages with sorting on arrival off")
    a = ap.parse_args()
    bindir = os.path.abspath(os.path.join(a.build, "bin"))
    print("| sorting on arrival | messages | median s | p99 s | largest s |")
    print("|---|---|---|---|---|")
    print(row("on", waits(bindir, a.messages, True)), flush=True)
    if a.off:
        print(row("off", waits(bindir, a.off, False)))


if __name__ == "__main__":
    main()
