#!/usr/bin/env python3
"""Several clients finish their messages at the same moment: each sends a
message but its final ".", then every "." goes out at once. At the first
"250" the server is killed (SIGKILL); each client prints "OK n" for a
message that got its "250". Usage: PORT CLIENTS SIZE SERVER_PID"""
import os
import select
import signal
import socket
import sys

port, clients, size, pid = (int(a) for a in sys.argv[1:5])


def body_of(n):
    line = ("%d " % n) * 10
    text = "X-Tag: %d\r\nSubject: burst\r\n\r\n" % n
    while len(text) < size:
        text += line[:70] + "\r\n"
    return text.encode()


def reply(f):
    line = f.readline()
    while line[3:4] == b"-":
        line = f.readline()
    return line


socks = []
for n in range(clients):
    s = socket.create_connection(("127.0.0.1", port), timeout=20)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    f = s.makefile("rb")
    reply(f)
    s.sendall(b"HELO burst\r\nMAIL FROM:<burst@nowhere.example>\r\nRCPT TO:<u%d@x.example>\r\nDATA\r\n" % n)
    for _ in range(4):
        reply(f)
    s.sendall(body_of(n))
    socks.append((n, s, f))
for _, s, _ in socks:
    s.sendall(b".\r\n")
killed = False
waiting = {s.fileno(): (n, s, f) for n, s, f in socks}
while waiting:
    ready, _, _ = select.select(list(waiting), [], [], 20)
    if not ready:
        break
    for fd in ready:
        n, s, f = waiting.pop(fd)
        try:
            line = reply(f)
        except OSError:
            line = b""
        if line.startswith(b"250"):
            if not killed:
                os.kill(pid, signal.SIGKILL)
                killed = True
            print("OK", n, flush=True)
print("END", flush=True)
