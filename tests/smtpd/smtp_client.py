#!/usr/bin/env python3
"""Sends one message to Dropgate with Python's smtplib, the way an office
client would: EHLO is refused (502), so smtplib falls back to HELO.
Usage: smtp_client.py PORT BODYFILE SENDER RCPT...; prints the replies."""
import smtplib
import sys

port, body_file, sender, rcpts = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4:]
body = open(body_file, "rb").read()
with smtplib.SMTP("127.0.0.1", port, timeout=30) as client:
    code, _ = client.ehlo()
    print("EHLO", code)
    code, _ = client.helo("client.example")
    print("HELO", code)
    refused = client.sendmail(sender, rcpts, body)
    print("REFUSED", len(refused))
    code, text = client.noop()
    print("NOOP", code)
