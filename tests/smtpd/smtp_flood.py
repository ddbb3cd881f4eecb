#!/usr/bin/env python3
"""Keeps THREADS clients sending messages to Dropgate until the server goes
away. Each message carries a tag line "X-Tag: t-n" and a body of SIZE
bytes made from its tag, so a stored copy can be checked byte for byte.
Prints "OK t-n" as soon as a message got its 250. Usage: PORT THREADS SIZE"""
import smtplib
import sys
import threading

port, threads, size = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
lock = threading.Lock()


def body_of(tag):
    line = (tag + " ") * 10
    text = "X-Tag: %s\r\nSubject: flood\r\n\r\n" % tag
    while len(text) < size:
        text += line[:70] + "\r\n"
    return text.encode()


def client(t):
    n = 0
    while True:
        try:
            with smtplib.SMTP("127.0.0.1", port, timeout=20) as s:
                s.helo("flood")
                while True:
                    tag = "%d-%d" % (t, n)
                    n += 1
                    s.sendmail("flood@nowhere.example", ["u%d@x.example" % t], body_of(tag))
                    with lock:
                        print("OK", tag, flush=True)
        except Exception:
            return


workers = [threading.Thread(target=client, args=(t,)) for t in range(threads)]
for w in workers:
    w.start()
for w in workers:
    w.join()
