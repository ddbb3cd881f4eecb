#!/usr/bin/env python3
"""Offers recipients to Dropgate with Python's smtplib from a given local
address, as a client elsewhere on the network would.
Usage: smtp_rcpt.py PORT SOURCE SENDER RCPT...; prints "RCPT <address>
<code> <text>" for each, then "DATA <code>" when one was taken."""
import smtplib
import sys

port, source, sender, rcpts = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4:]
with smtplib.SMTP("127.0.0.1", port, timeout=30, source_address=(source, 0)) as client:
    client.helo("client.example")
    client.mail(sender)
    taken = 0
    for rcpt in rcpts:
        code, text = client.rcpt(rcpt)
        print("RCPT", rcpt, code, text.decode())
        taken += code == 250
    if taken:
        code, _ = client.data(b"Subject: relay\r\n\r\nhi\r\n")
        print("DATA", code)
