"""A hostile UUCP neighbour on 127.0.0.1: a small g-protocol far end that
the real main program calls, and that each time misbehaves in one way.

Each accepted connection takes the next behaviour from a queue. The far end
logs the caller in, greets as "beta", opens the g protocol, takes the
caller's "H" and then, as the behaviour says, floods, drips, sends a file
without end or sends a job of its own."""
import random
import socket
import threading
import time

DLE = 0x10


def checksum(data):
    s, x, rem = 0xFFFF, 0, len(data)
    for b in data:
        t = ((s << 1) | (s >> 15)) & 0xFFFF
        s = (t + b) & 0xFFFF
        x = (x + (s ^ rem)) & 0xFFFF
        if s <= t:
            s ^= x
        rem -= 1
    return s


def header(k, check, c):
    c0, c1 = check & 0xFF, check >> 8
    return bytes([DLE, k, c0, c1, c, k ^ c0 ^ c1 ^ c])


def control(xxx, yyy):
    c = (xxx << 3) | yyy
    return header(9, (0xAAAA - c) & 0xFFFF, c)


def data_packet(k, seq, ack, data, short=False):
    c = ((3 if short else 2) << 6) | (seq << 3) | ack
    return header(k, (0xAAAA - (checksum(data) ^ c)) & 0xFFFF, c) + data


def short_block(payload, size):
    unused = size - len(payload)
    head = bytes([unused]) if unused <= 127 else bytes([(unused & 0x7F) | 0x80, unused >> 7])
    return (head + payload).ljust(size, b"\0")


CLOSE, RJ, RR, INITC, INITB, INITA = 1, 2, 4, 5, 6, 7
SIZE_CODE = 5  # 1024-byte packets
SIZE = 32 << SIZE_CODE
K = SIZE_CODE + 1


class Gone(Exception):
    """The caller closed the line or sent CLOSE."""


class FarEnd:
    def __init__(self, sock):
        self.sock = sock
        self.buf = b""
        self.seq = 0        # last sequence number we sent
        self.acked = 0      # last of ours the caller acknowledged
        self.received = 0   # last of the caller's taken in order
        self.inbox = []     # the caller's data packets, in order
        self.closed = False

    # ---- bytes -------------------------------------------------------
    def read_more(self, timeout):
        self.sock.settimeout(timeout)
        try:
            chunk = self.sock.recv(65536)
        except socket.timeout:
            return False
        except OSError:
            raise Gone()
        if not chunk:
            raise Gone()
        self.buf += chunk
        return True

    def send(self, data):
        try:
            self.sock.sendall(data)
        except OSError:
            raise Gone()

    def handshake_string(self, timeout=30):
        deadline = time.monotonic() + timeout
        while True:
            nul = self.buf.find(b"\0")
            if nul >= 0:
                text, self.buf = self.buf[:nul], self.buf[nul + 1:]
                dle = text.find(bytes([DLE]))
                if dle >= 0:
                    return text[dle + 1:]
                continue
            if time.monotonic() > deadline:
                raise Gone()
            self.read_more(1)

    # ---- packets -----------------------------------------------------
    def take_packets(self):
        """Handles every whole packet in the buffer."""
        while True:
            dle = self.buf.find(bytes([DLE]))
            if dle < 0:
                self.buf = b""
                return
            self.buf = self.buf[dle:]
            if len(self.buf) < 6:
                return
            k, c0, c1, c, x = self.buf[1:6]
            if k ^ c0 ^ c1 ^ c != x or k == 0 or k > 9:
                self.buf = self.buf[1:]
                continue
            xxx, yyy = (c >> 3) & 7, c & 7
            if k == 9:
                self.buf = self.buf[6:]
                if c >> 6 != 0:
                    continue
                if xxx == CLOSE:
                    self.closed = True
                    raise Gone()
                if xxx in (RR, RJ):
                    self.acked = yyy
                elif xxx in (INITA, INITB, INITC):
                    self.send(control(xxx, SIZE_CODE if xxx == INITB else 3) + b"\0")
                continue
            size = 32 << (k - 1)
            if len(self.buf) < 6 + size:
                return
            data, self.buf = self.buf[6:6 + size], self.buf[6 + size:]
            self.acked = yyy
            if xxx == (self.received + 1) % 8:
                self.received = xxx
                self.inbox.append((c >> 6 == 3, data))
            self.send(control(RR, self.received) + b"\0")

    def pump(self, timeout):
        self.take_packets()  # what came with an earlier read
        if self.read_more(timeout):
            self.take_packets()

    def send_data(self, data, short=False):
        """Sends one packet and waits until it is acknowledged (window 1)."""
        self.seq = (self.seq + 1) % 8
        packet = data_packet(K, self.seq, self.received, data.ljust(SIZE, b"\0"), short) + b"\0"
        self.send(packet)
        deadline = time.monotonic() + 5
        while self.acked != self.seq:
            if time.monotonic() > deadline:
                self.send(packet)
                deadline = time.monotonic() + 5
            self.pump(0.5)

    def command(self, text):
        self.send_data(text.encode() + b"\0")

    def next_command(self, timeout=30):
        deadline = time.monotonic() + timeout
        while not self.inbox:
            if time.monotonic() > deadline:
                raise Gone()
            self.pump(0.5)
        short, data = self.inbox.pop(0)
        return data.split(b"\0", 1)[0].decode("latin-1")

    def send_file(self, content):
        for at in range(0, len(content), SIZE - 2):
            self.send_data(short_block(content[at:at + SIZE - 2], SIZE), short=True)
        self.send_data(short_block(b"", SIZE), short=True)

    # ---- session -----------------------------------------------------
    def login_and_open(self, before_login=b""):
        if before_login:
            self.send(before_login)
        self.send(b"login:")
        while b"\r" not in self.buf:
            self.read_more(30)
        self.buf = b""
        self.send(bytes([DLE]) + b"Shere=beta\0")
        if not self.handshake_string().startswith(b"S"):
            raise Gone()
        self.send(bytes([DLE]) + b"ROK\0" + bytes([DLE]) + b"Pg\0")
        if self.handshake_string() != b"Ug":
            raise Gone()
        # The INIT packets are answered as they come; the caller's "H" ends them.
        if self.next_command() != "H":
            raise Gone()


def flood(sock, total):
    block = bytes(range(256)) * 4096  # 1 MiB of every byte value, DLEs included
    sent = 0
    try:
        while sent < total:
            sock.sendall(block)
            sent += len(block)
    except OSError:
        pass
    return sent


class HostilePeer:
    """Listens on 127.0.0.1; `queue` holds one behaviour per call."""

    def __init__(self):
        self.server = socket.socket()
        self.server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        # A host record keeps the port in 16 signed bits.
        for port in random.sample(range(20000, 32768), 200):
            try:
                self.server.bind(("127.0.0.1", port))
                break
            except OSError:
                continue
        self.server.listen(4)
        self.port = self.server.getsockname()[1]
        self.queue = []
        self.done = []  # (behaviour name, what it saw)
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                sock, _ = self.server.accept()
            except OSError:
                return
            behaviour = self.queue.pop(0) if self.queue else None
            note = "nothing to do"
            try:
                if behaviour:
                    note = behaviour(FarEnd(sock))
            except Gone:
                note = "caller gone"
            except Exception as e:  # a fault of the far end must not hang the test
                note = "far end fault: %r" % e
            finally:
                sock.close()
            self.done.append(((behaviour.__name__ if behaviour else None), note))

    def close(self):
        self.server.close()


# ---- behaviours -----------------------------------------------------------

def flood_before_login(size):
    def flood_before_login(end):
        flood(end.sock, size)
        end.send(b"login:")
        while b"\r" not in end.buf:
            end.read_more(60)
        return "logged in after the flood"
    return flood_before_login


def flood_after_hangup(size):
    def flood_after_hangup(end):
        end.login_and_open()
        end.command("HY")
        if end.next_command() != "HY":
            return "no HY"
        while b"OOOOOO" not in end.buf:
            end.read_more(30)
        return "flooded %d bytes" % flood(end.sock, size)
    return flood_after_hangup


def drip(end):
    end.login_and_open()
    end.command("HN")
    end.command("S D.betaB0001 D.betaB0001 uucp - D.betaB0001 0666")
    if not end.next_command().startswith("SY"):
        return "no SY"
    while True:
        deadline = time.monotonic() + 2
        while time.monotonic() < deadline:
            end.pump(max(0.01, deadline - time.monotonic()))
        end.send_data(short_block(b"x", SIZE), short=True)


def endless_file(end):
    end.login_and_open()
    end.command("HN")
    end.command("S D.betaB0002 D.betaB0002 uucp - D.betaB0002 0666")
    if not end.next_command().startswith("SY"):
        return "no SY"
    block = (b"endless line of mail text\n" * 40)[:SIZE]
    while True:
        end.send_data(block)


def stop_mid_command(end):
    end.login_and_open()
    end.command("HN")
    # The first packet of an "S" command, without its NUL; then silence.
    end.send_data(b"S D.betaB0004 D.betaB0004 uucp - D.betaB0004 0666 ".ljust(SIZE, b"x"))
    stopped = time.monotonic()
    while time.monotonic() - stopped < 60:
        try:
            if not end.read_more(1):
                continue
        except Gone:
            break
    return "silent for %.0f s" % (time.monotonic() - stopped)


def job_for_many(recipients, data):
    def job_for_many(end):
        end.login_and_open()
        end.command("HN")
        execute = ("U uucp beta\nF D.betaB0003\nI D.betaB0003\nC rmail " + " ".join(recipients) + "\n").encode()
        for command, content in (("S D.betaB0003 D.betaB0003 uucp - D.betaB0003 0666", data),
                                 ("S D.betaX0003 X.betaX0003 uucp - D.betaX0003 0666", execute)):
            end.command(command)
            if not end.next_command().startswith("SY"):
                return "no SY"
            end.send_file(content)
            if not end.next_command().startswith("CY"):
                return "no CY"
        end.command("H")
        if end.next_command() != "HY":
            return "no HY"
        try:
            end.command("HY")
            while True:
                end.pump(1)
        except Gone:
            return "job sent" if end.closed else "no CLOSE"
    return job_for_many
