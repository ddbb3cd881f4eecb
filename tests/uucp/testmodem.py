#!/usr/bin/env python3
"""A Hayes-style test modem on a pseudo-terminal pair.

The far side of the pair is the "serial port" the program under test opens;
this end answers like a modem: an echo of each command, "OK" to AT, ATZ and
any other AT command (ATZ only after a reset pause, during which what
arrives is lost, as on a real modem), and to ATD the answer the test asks
for: a text such as BUSY or "CONNECT 9600", "silence" (nothing) or "noise"
(endless bytes without any answer in them).

Usage: testmodem.py LINK COMMANDLOG --dial ANSWER [--after TEXT]
LINK becomes a symlink to the port's device; every command line received
(and every one lost while resetting, as "LOST <command>") is appended to
COMMANDLOG. After a connect, TEXT is sent as data. When the port is closed
(DTR drops) the modem hangs up and waits for the next open.
"""
import argparse
import os
import random
import select
import sys
import time
import tty

RESET_SECONDS = 0.4


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("link")
    ap.add_argument("commandlog")
    ap.add_argument("--dial", default="CONNECT 9600")
    ap.add_argument("--after", default="")
    args = ap.parse_args()

    master, slave = os.openpty()
    tty.setraw(slave)
    name = os.ttyname(slave)
    os.close(slave)
    if os.path.lexists(args.link):
        os.unlink(args.link)
    os.symlink(name, args.link)
    log = open(args.commandlog, "a", buffering=1)
    print(name, flush=True)

    line = b""
    resetting_until = 0.0
    reset_pending = False
    online = False
    noise = False
    rng = random.Random(7)

    def send(data):
        try:
            os.write(master, data)
        except OSError:
            pass

    while True:
        timeout = 0.02 if noise or reset_pending else 0.2
        ready, _, _ = select.select([master], [], [], timeout)
        if noise:
            # Upper-case letters without vowels: never an answer text.
            send(bytes(rng.choice(b"BCDFGHJKLMPQRSTVWXZ0123456789 \r\n") for _ in range(512)))
        if reset_pending and time.monotonic() >= resetting_until:
            reset_pending = False
            send(b"\r\nOK\r\n")
        if not ready:
            continue
        try:
            data = os.read(master, 4096)
        except OSError:
            # The port was closed: hang up, wait for the next open.
            online = noise = False
            line = b""
            time.sleep(0.05)
            continue
        if online or noise:
            continue
        for byte in data:
            ch = bytes([byte])
            if ch == b"\n":
                continue
            if ch != b"\r":
                line += ch
                continue
            command, line = line.decode("latin-1"), b""
            if time.monotonic() < resetting_until:
                log.write("LOST " + command + "\n")
                continue
            log.write(command + "\n")
            send(command.encode("latin-1") + b"\r")
            upper = command.upper()
            if not upper.startswith("AT"):
                continue
            if upper.startswith("ATD"):
                if args.dial == "silence":
                    pass
                elif args.dial == "noise":
                    noise = True
                else:
                    time.sleep(0.1)
                    send(b"\r\n" + args.dial.encode() + b"\r\n")
                    if args.dial.upper().startswith("CONNECT"):
                        online = True
                        send(args.after.encode("latin-1"))
            elif upper.startswith("ATZ"):
                resetting_until = time.monotonic() + RESET_SECONDS
                reset_pending = True
            else:
                send(b"\r\nOK\r\n")


if __name__ == "__main__":
    sys.exit(main())
