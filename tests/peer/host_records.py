#!/usr/bin/python3
"""Records the device serves with its host, seen from outside, for host_records.test.sh.

    host_records.py --iface IF --scenario DEVICE.json --device-ip IP

On a connected AR: a user record the host's record handler answers (0x0100), one it never answers
(0x0102: DE 80 A0 00 after 500 ms), a user record written and read back through the host (0x0200),
asset management 0xF880 (the module's own 336 bytes and the host's entry), PROFIenergy commands of the
module's own entity (slot 0, subslot 1, submodule ident 2) answered from the mode table since the host
refuses them (Start_Pause of 41,000 ms selects mode 1, Query_Modes lists two modes, End_Pause), and a
HUX message tunnelled through 0x2800 to the host's record handler, whose answer the next 0x2800 read
returns.

Exit status as controller.py's.
"""
import argparse
import os
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import controller as ctl  # noqa: E402
from controller_modes import run  # noqa: E402

OK = b"\0\0\0\0"
HOST_PORT = 500        # the scenario's initWord
COMPONENT_PORT = 852   # the component's ZEM port
NET_ID = bytes([192, 168, 0, 1, 3, 1])     # the component's net id (its companion route)
ROUTER_NET_ID = bytes([192, 168, 0, 1, 1, 1])  # the simulated router's, where the host's handler also is


def pe_command(service, modifier, data=0, ref=0x21):
    return struct.pack(">HHBBBBBBI", 0x0800, 10, 1, 0, service, ref, modifier, 1, data)


def mode_host_records(c, args):
    c.connect()
    c.prm_end_and_ready()
    c.pump(0.5)

    status, data = c.read_record(1, 1, 0x0100, "read user record 0x0100")
    ctl.check(status == OK, "0x0100: status %s" % ctl.hexs(status))
    ctl.check(data == bytes.fromhex("0a0b0c0d0e"), "0x0100: %s, the host's bytes expected" % data.hex())
    ctl.log("  0x0100: the host's %d bytes" % len(data))

    t0 = time.monotonic()
    status, data = c.read_record(1, 1, 0x0102, "read user record 0x0102")
    waited = time.monotonic() - t0
    ctl.check(status == bytes.fromhex("de80a000"), "0x0102: status %s, DE 80 A0 00 expected" % ctl.hexs(status))
    ctl.check(waited >= 0.45, "0x0102 answered after %.3f s, before the host's 500 ms" % waited)
    ctl.log("  0x0102 (the host stays silent): %s after %.2f s" % (ctl.hexs(status), waited))

    record = bytes(range(1, 24))
    status, st = c.write_record(1, 1, 0x0200, record, "write user record 0x0200")
    ctl.check(status == OK and st == OK, "write 0x0200: status %s / %s" % (ctl.hexs(status), ctl.hexs(st)))
    status, data = c.read_record(1, 1, 0x0200, "read user record 0x0200")
    ctl.check(status == OK and data == record, "0x0200 read back: %s" % (data.hex() if data else ctl.hexs(status)))
    ctl.log("  0x0200 written to the host and read back")

    status, data = c.read_record(0, 1, 0xF880, "read asset management")
    ctl.check(status == OK, "0xF880: status %s" % ctl.hexs(status))
    btype, blen, _, _, count = struct.unpack_from(">HHBBH", data, 0)
    ctl.check(btype == 0x0035 and blen == len(data) - 4, "0xF880 block 0x%04X length %d of %d bytes" %
              (btype, blen, len(data)))
    ctl.check(count == 2 and len(data) == 336 + 328, "0xF880: %d entries in %d bytes" % (count, len(data)))
    ctl.check(struct.unpack_from(">H", data, 336)[0] == 0x0036, "0xF880: the host's entry follows the own one")
    ctl.log("  0xF880: the own entry and the host's, %d bytes" % len(data))

    # PROFIenergy of the own entity: the host refuses, the mode table answers.
    def pe(service, modifier, value, step):
        status, st = c.write_record(0, 1, 0x80A0, pe_command(service, modifier, value), "write " + step)
        ctl.check(status == OK and st == OK, "write %s: status %s / %s" % (step, ctl.hexs(status), ctl.hexs(st)))
        status, data = c.read_record(0, 1, 0x80A0, "read " + step)
        ctl.check(status == OK, "read %s: status %s" % (step, ctl.hexs(status)))
        ctl.check(struct.unpack_from(">H", data, 0)[0] == 0x0801 and data[6] == service and data[8] == 1,
                  "%s answer %s" % (step, data.hex()))
        return data

    data = pe(1, 0, 41000, "Start_Pause")
    ctl.check(len(data) == 12 and data[10] == 1, "Start_Pause 41000 ms: %s, mode 1 expected" % data.hex())
    data = pe(3, 1, 0, "Query_Modes")
    ctl.check(len(data) == 14 and data[10:13] == bytes([2, 0xFF, 1]), "Query_Modes: %s" % data.hex())
    data = pe(4, 0, 0, "PEM_Status")
    ctl.check(len(data) == 32 and data[10:12] == bytes([1, 1]), "PEM_Status: %s" % data.hex())
    data = pe(2, 0, 0, "End_Pause")
    ctl.check(len(data) == 14 and struct.unpack_from(">I", data, 10)[0] == 1000, "End_Pause: %s" % data.hex())
    ctl.log("  PROFIenergy: Start_Pause gives mode 1, two modes, PEM_Status, End_Pause")

    # A ZEM read of the host's user record 0x0100, tunnelled; its answer comes back through 0x2800.
    invoke = 0x123D0042
    body = struct.pack("<III", 0x80000100, 0x00010001, 5)
    msg = ROUTER_NET_ID + struct.pack("<H", HOST_PORT) + NET_ID + struct.pack("<HHHIII", COMPONENT_PORT, 2, 4, len(body),
                                                                         0, invoke) + body
    status, st = c.write_record(0, 1, 0x2800, msg, "write 0x2800")
    ctl.check(status == OK and st == OK, "write 0x2800: status %s / %s" % (ctl.hexs(status), ctl.hexs(st)))
    status, data = c.read_record(0, 1, 0x2800, "read 0x2800")
    ctl.check(status == OK, "read 0x2800: status %s" % ctl.hexs(status))
    ctl.check(len(data) >= 40, "0x2800 answer of %d bytes" % len(data))
    cmd, flags, length, error, inv = struct.unpack_from("<HHIII", data, 16)
    ctl.check(inv == invoke and flags & 1 and length == len(data) - 32, "0x2800 answer header %s" % data[:32].hex())
    result, cb = struct.unpack_from("<II", data, 32)
    ctl.check(result == 0 and data[40:40 + cb] == bytes.fromhex("0a0b0c0d0e"), "0x2800 answer %s" % data[32:].hex())
    ctl.log("  0x2800: a tunnelled ZEM read answered through the tunnel")

    # A message for the system service is refused.
    refused = msg[:6] + struct.pack("<H", 10000) + msg[8:]
    status, st = c.write_record(0, 1, 0x2800, refused, "write 0x2800 to port 10000")
    ctl.check(st == bytes.fromhex("df80b600"), "0x2800 to port 10000: %s" % ctl.hexs(st))
    ctl.log("  0x2800 to the system service refused with %s" % ctl.hexs(st))
    c.release()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--iface", required=True)
    p.add_argument("--scenario", required=True)
    p.add_argument("--device-ip", required=True)
    p.add_argument("--seconds", type=float, default=5.0)
    args = p.parse_args()
    args.mode = "host-records"
    return run(mode_host_records, args)


if __name__ == "__main__":
    sys.exit(main())
