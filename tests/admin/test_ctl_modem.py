"""ravenpostctl and the modem: the profiles of MODEMS.DAT, a host's modem
fields from a profile and from options (checked in the bytes of
HOSTS.DB2), and the serial port's device setting."""
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_ctl  # noqa: E402  (takes the ravenpostctl path from the arguments)


def field(record, offset, size):
    return record[offset:offset + size].decode("latin-1")


class ModemCtlTest(unittest.TestCase):
    setUp = test_ctl.CtlTest.setUp
    tearDown = test_ctl.CtlTest.tearDown
    run_ctl = test_ctl.CtlTest.run_ctl
    ok = test_ctl.CtlTest.ok
    stored = test_ctl.CtlTest.stored
    refused = test_ctl.CtlTest.refused

    def host_record(self, n):
        with open(os.path.join(self.dir, "HOSTS.DB2"), "rb") as f:
            f.seek((n - 1) * 2292)
            return f.read(2292)

    def test_modems_lists_every_profile_by_make(self):
        lines = self.ok("modems").splitlines()
        self.assertIn("Generic/Hayes compatible 2400", [l[:48].rstrip() for l in lines])
        # Makes in list order, each model under its own make.
        makes = [l.split("/")[0] for l in lines]
        self.assertEqual(makes, sorted(makes, key=str.lower))
        # A profile whose strings switch the modem to hardware flow control
        # says so: the port is opened with RTS/CTS for it.
        self.assertIn("U.S. Robotics/Sportster 56K                       115200 bit/s  RTS/CTS", lines)
        self.assertIn("Generic/V.90 56000                                115200 bit/s", lines)
        self.assertEqual(sum(l.endswith("  RTS/CTS") for l in lines), 11)
        zyxel = self.ok("modems", "zyxel").splitlines()
        self.assertEqual([l.split("  ")[0] for l in zyxel], ["ZyXEL/Omni 288S", "ZyXEL/U-1496E"])
        self.refused("No make 'Acme' in MODEMS.DAT", "modems", "Acme")

    def test_profiles_of_the_installation_folder_come_first(self):
        path = os.path.join(self.dir, "MODEMS.DAT")
        record = (struct.pack("<hii", 0, 0, 1) + b"Acme".ljust(25) + b"Dial 1".ljust(40) + b"ATX^M".ljust(128)
                  + b" " * (30 + 50 + 30 + 30 + 30 + 30) + struct.pack("<i", 2400) + b" " * 40)
        with open(path, "wb") as f:
            f.write(struct.pack("<i", 1) + record)
        self.assertEqual(self.ok("modems").splitlines(), ["Acme/Dial 1".ljust(48) + "  2400 bit/s"])
        # A damaged file is an error, for the list and for a host.
        with open(path, "wb") as f:
            f.write(struct.pack("<i", 2) + record)
        self.refused("MODEMS.DAT is damaged: it counts 2 records but holds 1", "modems")
        self.refused("MODEMS.DAT is damaged", "host", "edit", "Main", "--modem", "Acme/Dial 1")

    def test_control_bytes_are_shown_escaped_and_a_full_file_is_listed(self):
        path = os.path.join(self.dir, "MODEMS.DAT")

        def record(make, model, following=0):
            return (struct.pack("<hii", 0, following, 1) + make.ljust(25) + model.ljust(40) + b"ATX^M".ljust(128)
                    + b" " * (30 + 50 + 30 + 30 + 30 + 30) + struct.pack("<i", 2400) + b" " * 40)

        # A terminal escape and a carriage return in a profile's names.
        with open(path, "wb") as f:
            f.write(struct.pack("<i", 1) + record(b"Ac\x1b[2Jme", b"Dial\r1\x07"))
        out = self.run_ctl("modems").stdout
        self.assertEqual(out, b"Ac\\x1B[2Jme/Dial\\r1\\x07".ljust(48) + b"  2400 bit/s\n")
        # The same names taken into a host and listed with it.
        self.ok("host", "edit", "Main", "--connect", "modem", "--modem", "Ac\x1b[2Jme/Dial\r1\x07")
        listed = self.run_ctl("host", "list").stdout
        self.assertIn(b"(Ac\\x1B[2Jme/Dial\\r1\\x07)", listed)
        self.assertFalse(any(b < 32 and b != 10 for b in listed), listed)

        # The largest file a make can fill is listed in one pass per make.
        count = 10000
        with open(path, "wb") as f:
            f.write(struct.pack("<i", count))
            for i in range(count):
                f.write(record(b"Bulk", b"M%05d" % (count - i), i + 2 if i + 1 < count else 0))
        lines = self.ok("modems").splitlines()
        self.assertEqual(len(lines), count)
        self.assertEqual(lines[0], "Bulk/M00001".ljust(48) + "  2400 bit/s")
        self.assertEqual(lines[-1].split()[0], "Bulk/M%05d" % count)

    def test_profile_and_options_fill_the_modem_fields(self):
        self.ok("host", "add", "--setup", "Dial", "--domain", "dial.example", "--remote", "gamma",
                "--connect", "modem", "--modem", "U.S. Robotics/Sportster 33.6", "--com-port", "3",
                "--phone", "555 0100", "--dial-timeout", "45")
        r = self.host_record(2)
        self.assertEqual(struct.unpack("<h", r[640:642])[0], 0)  # ConnectUsing: modem
        self.assertEqual(field(r, 1520, 60).rstrip(), "555 0100")
        # Make and model with their list positions (U.S. Robotics is the
        # fourth make, Sportster 33.6 its third model; positions count from 0).
        self.assertEqual(struct.unpack("<hh", r[1580:1584]), (3, 2))
        self.assertEqual(field(r, 1584, 30), "U.S. Robotics".ljust(30))
        self.assertEqual(field(r, 1614, 30), "Sportster 33.6".ljust(30))
        self.assertEqual(field(r, 1644, 30), "ATZ^M".ljust(30))
        self.assertEqual(field(r, 1674, 60), "AT&F1E1V1Q0X4&C1&D2^M".ljust(60))
        # Fields the profile leaves empty get the defaults.
        for offset, text in ((1734, "AT"), (1764, "BUSY"), (1794, "CONNECT"), (1824, "ATDT"),
                             (1854, "ATH0^M"), (1884, "ATA^M")):
            self.assertEqual(field(r, offset, 30), text.ljust(30), offset)
        self.assertEqual(struct.unpack("<h", r[1914:1916])[0], 2)        # COM3
        self.assertEqual(struct.unpack("<i", r[1916:1920])[0], 115200)   # the profile's speed
        self.assertEqual(struct.unpack("<hhhh", r[1920:1928]), (7, 0, 0, 0))  # 115200,N,8,1
        self.assertEqual(struct.unpack("<i", r[1992:1996])[0], 45)
        self.assertIn("modem COM3 555 0100  (U.S. Robotics/Sportster 33.6)", self.ok("host", "list"))

        # Single fields over the profile.
        self.ok("host", "edit", "Dial", "--speed", "9600", "--parity", "even", "--data-bits", "7",
                "--stop-bits", "2", "--init", "AT&F^MATS0=0^M", "--dial-prefix", "ATDP",
                "--busy-response", "LINE BUSY", "--connect-response", "CARRIER", "--tapi-device", "COM3",
                "--tapi-location", "Default location")
        r = self.host_record(2)
        self.assertEqual(struct.unpack("<hhhh", r[1920:1928]), (3, 1, 1, 1))
        self.assertEqual(field(r, 1674, 60).rstrip(), "AT&F^MATS0=0^M")
        self.assertEqual(field(r, 1824, 30).rstrip(), "ATDP")
        self.assertEqual(field(r, 1764, 30).rstrip(), "LINE BUSY")
        self.assertEqual(field(r, 1794, 30).rstrip(), "CARRIER")
        self.assertEqual(field(r, 1928, 30).rstrip(), "Default location")
        self.assertEqual(field(r, 1960, 30).rstrip(), "COM3")
        self.assertEqual(field(r, 1584, 30).rstrip(), "U.S. Robotics")  # the profile stays

    def test_bad_modem_options_are_refused_and_store_nothing(self):
        before = self.host_record(1)
        cases = [
            ("No modem 'Generic/Telex' in MODEMS.DAT", "--modem", "Generic/Telex"),
            ("--com-port takes 1 to 16", "--com-port", "17"),
            ("--speed takes 1200, 2400", "--speed", "300"),
            ("--parity takes none, even or odd", "--parity", "mark"),
            ("--data-bits takes 8 or 7", "--data-bits", "6"),
            ("--init is longer than 60 characters", "--init", "AT" * 31),
            ("--phone may not hold control characters", "--phone", "555\rATH"),
            ("--init may not hold control characters", "--init", "ATZ\r\nATDT0"),
        ]
        for message, *options in cases:
            self.refused(message, "host", "edit", "Main", *options)
        self.assertEqual(self.host_record(1), before)

    def test_serial_device_settings_by_bare_name(self):
        self.assertEqual(self.ok("get", "ComDevice2").strip(), "/dev/ttyS1")
        self.ok("set", "ComDevice1", "/dev/ttyUSB0")
        self.assertEqual(self.ok("get", "comdevice1").strip(), "/dev/ttyUSB0")
        self.assertEqual(self.ok("get", "Ports/ComDevice1").strip(), "/dev/ttyUSB0")
        with open(os.path.join(self.dir, "registry.ini"), encoding="latin-1") as f:
            store = f.read()
        self.assertIn("ComDevice1=/dev/ttyUSB0", store)
        self.assertIn("ComDevice16", self.ok("get", "--help"))


if __name__ == "__main__":
    unittest.main()
