#!/usr/bin/env python3
"""A Hayes-style test modem on a pseudo-terminal pair.

The far side of the pair is the "serial port" the program under test opens;
this end answers like a modem: an echo of each command, "OK" to AT, ATZ and
any other AT command (ATZ only after a reset pause, during which what
arrives is lost, as on a real modem), and to ATD the answer the test asks
for: a text such as BUSY or "CONNECT 9600", "silence" (nothing) or "noise"
(endless bytes without any answer in them).

Usage: testmodem.py LINK COMMANDLOG --dial ANSWER [--after TEXT]
                   [--peer HOST:PORT] [--pace BITS] [--drop-after BYTES]
                   [--flood BYTES] [--vanish-on PREFIX] [--dtr-log PATH]
LINK becomes a symlink to the port's device; every command line received
(and every one lost while resetting, as "LOST <command>") is appended to
COMMANDLOG. After a connect, TEXT is sent as data. When the port is closed
(DTR drops) the modem hangs up and waits for the next open.

With --peer the connect joins the line to a TCP peer (the far modem and
the host behind it, login dialogue included) until either side hangs up;
the far side hanging up drops the carrier (the device hangs up, and LINK
points at a fresh device for the next call). --pace moves the data at
BITS bit/s (ten bits a byte, as 8N1 on a real line; a pseudo-terminal
ignores its speed), each way. --drop-after hangs up once, in the first
call, after that many bytes moved either way. --flood sends that many
bytes of data after the connect. --vanish-on makes the modem go away (its
device hangs up for good) when a command that begins with PREFIX arrives,
as a modem pulled out mid-dial. --dtr-log appends "down SECONDS" when the
port closes (DTR drops) and "up SECONDS" when it is opened again, on the
monotonic clock, so a test can see how long the modem saw DTR low.
"""
import argparse
import os
import random
import select
import socket
import sys
import time
import tty


class Paced:
    """Bytes waiting to go one way, let out at the line's pace."""

    def __init__(self, bits):
        self.rate = bits / 10.0 if bits else 0.0
        self.queue = bytearray()
        self.budget = 0.0
        self.last = time.monotonic()

    def take(self):
        now = time.monotonic()
        if not self.rate:
            out, self.queue = bytes(self.queue), bytearray()
            return out
        # At most 20 ms of line time saved up while idle.
        self.budget = min(self.budget + (now - self.last) * self.rate, max(16.0, self.rate * 0.02))
        self.last = now
        n = min(int(self.budget), len(self.queue))
        out = bytes(self.queue[:n])
        del self.queue[:n]
        self.budget -= n
        return out

RESET_SECONDS = 0.4


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("link")
    ap.add_argument("commandlog")
    ap.add_argument("--dial", default="CONNECT 9600")
    ap.add_argument("--after", default="")
    ap.add_argument("--peer", default="")
    ap.add_argument("--pace", type=int, default=0)
    ap.add_argument("--drop-after", type=int, default=0)
    ap.add_argument("--flood", type=int, default=0)
    ap.add_argument("--vanish-on", default="")
    ap.add_argument("--dtr-log", default="")
    args = ap.parse_args()

    def open_device():
        master, slave = os.openpty()
        tty.setraw(slave)
        name = os.ttyname(slave)
        os.close(slave)
        if os.path.lexists(args.link):
            os.unlink(args.link)
        os.symlink(name, args.link)
        return master, name

    master, name = open_device()
    log = open(args.commandlog, "a", buffering=1)
    print(name, flush=True)
    peer = None
    to_peer = Paced(args.pace)
    to_port = Paced(args.pace)
    moved = 0
    dropped = False

    line = b""
    resetting_until = 0.0
    reset_pending = False
    online = False
    noise = False
    rng = random.Random(7)

    def send(data):
        try:
            while data:
                data = data[os.write(master, data):]
        except OSError:
            pass

    dtr = open(args.dtr_log, "a", buffering=1) if args.dtr_log else None

    def wait_for_open():
        # The port is closed: the master reports a hang-up until the port
        # opens again. Looked at every few milliseconds, so the times are
        # that close to the real ones.
        if dtr:
            dtr.write("down %.6f\n" % time.monotonic())
        watch = select.poll()
        watch.register(master, select.POLLIN)
        while any(ev & select.POLLHUP for _, ev in watch.poll(0)):
            time.sleep(0.002)
        if dtr:
            dtr.write("up %.6f\n" % time.monotonic())

    def hang_up_far_side():
        # The far side is gone: the carrier drops, the device hangs up.
        nonlocal master, peer, online
        if peer is not None:
            peer.close()
            peer = None
        to_peer.queue.clear()
        to_port.queue.clear()
        online = False
        log.write("HANGUP\n")
        old = master
        master, _ = open_device()
        os.close(old)

    while True:
        if peer is not None:
            out = to_peer.take()
            if out:
                try:
                    peer.sendall(out)
                except OSError:
                    hang_up_far_side()
                    continue
            out = to_port.take()
            if out:
                send(out)
            waiting = [master, peer] if peer is not None else [master]
            pending = to_peer.queue or to_port.queue
            ready, _, _ = select.select(waiting, [], [], 0.002 if pending else 0.2)
            if peer is not None and peer in ready:
                data = peer.recv(65536)
                if not data:
                    hang_up_far_side()
                    continue
                to_port.queue += data
                moved += len(data)
            if master not in ready:
                continue
            try:
                data = os.read(master, 65536)
            except OSError:
                # Our side closed the port (DTR dropped): the modem hangs up.
                peer.close()
                peer = None
                online = False
                line = b""
                wait_for_open()
                continue
            to_peer.queue += data
            moved += len(data)
            if args.drop_after and not dropped and moved > args.drop_after:
                dropped = True
                hang_up_far_side()
            continue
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
            wait_for_open()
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
            upper = command.upper()
            if args.vanish_on and upper.startswith(args.vanish_on.upper()):
                log.write("VANISHED\n")
                os.close(master)
                return 0
            send(command.encode("latin-1") + b"\r")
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
                        send(b"x" * args.flood)
                        if args.peer:
                            host, port = args.peer.rsplit(":", 1)
                            peer = socket.create_connection((host, int(port)))
                            peer.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                            moved = 0
                            break
            elif upper.startswith("ATZ"):
                resetting_until = time.monotonic() + RESET_SECONDS
                reset_pending = True
            else:
                send(b"\r\nOK\r\n")


if __name__ == "__main__":
    sys.exit(main())
