#!/usr/bin/python3
"""A port's MAU type moved through the MII path, seen from outside, for phy_link.test.sh.

    phy_link.py adjust --mau N --iface IF --scenario DEVICE.json --device-ip IP
    phy_link.py real --expect N --iface IF --scenario DEVICE.json --device-ip IP

adjust  connects, writes PDPortDataAdjust with AdjustMAUType N to the first port (N = 0: no record, so
        that the PrmEnd takes the port back to auto-negotiation), ends the parameterisation and gives the
        device time to apply it; the AR may end when the link changes under it
real    connects and reads PDPortDataReal of the first port: its MAUType must be N

Exit status as controller.py's.
"""
import argparse
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import controller as ctl  # noqa: E402
from controller_modes import first_port, run  # noqa: E402

OK = b"\0\0\0\0"



def adjust_mau(port, mau):
    sub = struct.pack(">HHBBHHH", 0x020E, 8, 1, 0, 0, mau, 0)
    body = struct.pack(">HHH", 0, port.slot, port.subslot) + sub
    return struct.pack(">HHBB", 0x0202, 2 + len(body), 1, 0) + body


def real_mau(data):
    """MAUType of a PDPortDataReal block: behind the own port name and the peers, padded to 4."""
    btype, = struct.unpack_from(">H", data, 0)
    ctl.check(btype == 0x020F, "PDPortDataReal block 0x%04X" % btype)
    off = 12
    off += 1 + data[off]                   # own port name
    peers = data[off]
    off += 1
    off += -off % 4
    for _ in range(peers):
        off += 1 + data[off]               # peer port name
        off += 1 + data[off]               # peer chassis id
        off += -off % 4
        off += 4 + 8 + 6                   # LineDelay, MAC, ...
        off += -off % 4
    ctl.check(peers == 0, "PDPortDataReal with %d peers (a veth has none)" % peers)
    return struct.unpack_from(">H", data, off)[0]


def mode_adjust(c, args):
    port = first_port(c.dev)
    c.connect()
    if args.mau:
        status, st = c.write_record(port.slot, port.subslot, 0x802F, adjust_mau(port, args.mau),
                                    "write PDPortDataAdjust")
        ctl.check(status == OK and st == OK, "write AdjustMAUType: status %s / %s" % (ctl.hexs(status), ctl.hexs(st)))
        ctl.log("  AdjustMAUType %d written" % args.mau)
    try:
        c.prm_end_and_ready()
    except ctl.NoAnswer:
        # A MAU type that costs the link ends the AR at once (RTA-ERR CF 81 FD 1B).
        ctl.check(c.rta_errs and c.rta_errs[0][4][2:4] == b"\xfd\x1b", "no ApplicationReady and no RTA-ERR FD 1B")
        ctl.log("  the AR ended with the link change")
    c.pump(2.0)
    if c.rta_errs:
        return
    try:
        c.release()
    except (ctl.Fail, ctl.NoAnswer) as e:
        ctl.log("  no release: %s" % e)


def mode_real(c, args):
    port = first_port(c.dev)
    c.connect()
    status, data = c.read_record(port.slot, port.subslot, 0x802A, "read PDPortDataReal")
    ctl.check(status == OK, "read PDPortDataReal: status %s" % ctl.hexs(status))
    mau = real_mau(data)
    ctl.check(mau == args.expect, "PDPortDataReal MAUType %d, %d expected" % (mau, args.expect))
    ctl.log("  PDPortDataReal: MAUType %d" % mau)
    c.release()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("mode", choices=["adjust", "real"])
    p.add_argument("--mau", type=int, default=0)
    p.add_argument("--expect", type=int, default=0)
    p.add_argument("--iface", required=True)
    p.add_argument("--scenario", required=True)
    p.add_argument("--device-ip", required=True)
    p.add_argument("--seconds", type=float, default=5.0)
    args = p.parse_args()
    return run({"adjust": mode_adjust, "real": mode_real}[args.mode], args)


if __name__ == "__main__":
    sys.exit(main())
