#!/usr/bin/python3
"""The device's parameter file seen from outside, for parameter_file.test.sh.

    parameter_file.py save    --iface IF --scenario DEVICE.json --device-ip IP
    parameter_file.py restore --iface IF --scenario DEVICE.json --device-ip IP
    parameter_file.py defaults --iface IF --scenario DEVICE.json --device-ip IP
    parameter_file.py golden --out FILE [--persisted HEX --extra HEX --multicast HEX]

save      connects (controller.py's controller), writes PDPortDataCheck (CheckPeers, CheckMAUType,
          CheckLinkState) and PDPortDataAdjust (PeerToPeerBoundary, DCPBoundary) to the device's first
          port, ends the parameterisation (the device saves its file) and releases the AR
restore   connects and reads both records back before anything is written: they equal what save wrote
defaults  connects and reads both records: they hold none of what save wrote
golden    writes the file the device should have saved after save, laid out here from the file's item
          table (version 1010), independent of the module's writer

Exit status as controller.py's.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import controller as ctl  # noqa: E402
from controller_modes import first_port, main as run_mode  # noqa: E402

PEER_PORT = b"port-002"
PEER_STATION = b"kvx-param-peer"
CHECK_MAU = 16          # 100BASE-TX full duplex
CHECK_LINK = 1          # up
PEER_TO_PEER = 1        # no LLDP beyond the port
DCP_BOUNDARY = 2        # DCP Hello blocked

OK = b"\0\0\0\0"

# I&M1 of the device: kept in the registry, not in the parameter file.
IM1 = ctl.raw(ctl.pn.IM1Block(IMTagFunction=b"param-function".ljust(32), IMTagLocation=b"param-site".ljust(22)))


def sub_block(btype, body):
    b = struct.pack(">HHBB", btype, 0, 1, 0) + body
    b += b"\0" * (-len(b) % 4)
    return b[:2] + struct.pack(">H", len(b) - 4) + b[4:]


def port_record(btype, port, subs):
    body = struct.pack(">HHH", 0, port.slot, port.subslot) + b"".join(subs)
    return struct.pack(">HHBB", btype, 2 + len(body), 1, 0) + body


def check_record(port):
    peers = bytes([1, len(PEER_PORT)]) + PEER_PORT + bytes([len(PEER_STATION)]) + PEER_STATION
    return port_record(0x0200, port, [
        sub_block(0x020A, peers),
        sub_block(0x020C, struct.pack(">H", CHECK_MAU)),
        sub_block(0x021C, struct.pack(">H", CHECK_LINK)),
    ])


def adjust_record(port):
    return port_record(0x0202, port, [
        sub_block(0x0224, struct.pack(">HII", 0, PEER_TO_PEER, 0)),
        sub_block(0x0225, struct.pack(">HII", 0, DCP_BOUNDARY, 0)),
    ])



def mode_save(c, args):
    port = first_port(c.dev)
    c.connect()
    for index, rec, name in ((0x802B, check_record(port), "PDPortDataCheck"),
                             (0x802F, adjust_record(port), "PDPortDataAdjust")):
        status, st = c.write_record(port.slot, port.subslot, index, rec, "write " + name)
        ctl.check(status == OK and st == OK, "write %s: status %s / %s" % (name, ctl.hexs(status), ctl.hexs(st)))
        ctl.log("  %s written: %s" % (name, rec.hex()))
    status, st = c.write_record(0, 1, 0xAFF1, IM1, "write I&M1")
    ctl.check(status == OK and st == OK, "write I&M1: status %s / %s" % (ctl.hexs(status), ctl.hexs(st)))
    c.prm_end_and_ready()
    c.pump(1.0)
    c.release()


def read_back(c, restored):
    """Both records before anything is written: as save wrote them (restored) or without them."""
    port = first_port(c.dev)
    c.connect()
    for index, rec, name in ((0x802B, check_record(port), "PDPortDataCheck"),
                             (0x802F, adjust_record(port), "PDPortDataAdjust")):
        status, data = c.read_record(port.slot, port.subslot, index, "read " + name)
        ctl.check(status == OK, "read %s: status %s" % (name, ctl.hexs(status)))
        if restored:
            ctl.check(data == rec, "%s after the restart: %s, %s expected" % (name, data.hex(), rec.hex()))
            ctl.log("  %s after the restart as written" % name)
        else:
            ctl.check(data != rec, "%s kept the refused file's values" % name)
            ctl.log("  %s: %s" % (name, data.hex() if data else "empty"))


def mode_restore(c, args):
    read_back(c, True)
    c.release()


def mode_defaults(c, args):
    read_back(c, False)
    status, data = c.read_record(0, 1, 0xAFF1, "read I&M1")
    ctl.check(status == OK and data == IM1, "I&M1 from the registry: %s" % (data.hex() if data else ctl.hexs(status)))
    ctl.log("  I&M1 from the registry as written")
    c.release()


# --- the file, from its item table ------------------------------------------------------------------

def golden(persisted, block, extra, multicast, ports):
    """Version 1010, PDev content and option words 0 (no MRP, IR or sync records written), no option
    value; the first port carries what save wrote, the others nothing."""
    f = struct.pack("<IHH", 1010, 0, 0)            # 1-3
    f += struct.pack("<H", multicast)              # 4 multicast options
    f += struct.pack("<i", 0)                      # 5 start offset
    f += struct.pack("<H", 0)                      # 6 terminal options
    for i in range(ports):                         # 14 per port
        if i == 0:
            check, adjust = 0x1 | 0x2 | 0x8, 0x4 | 0x8
            f += struct.pack("<HH", check, adjust)
            f += struct.pack("<H", len(PEER_STATION)) + PEER_STATION
            f += struct.pack("<H", len(PEER_PORT)) + PEER_PORT
            # MAU types are kept in wire order in the stack's objects, and the file holds them as kept.
            f += struct.pack(">H", CHECK_MAU)
            f += struct.pack("<H", CHECK_LINK)
            f += struct.pack("<I", PEER_TO_PEER)
            f += struct.pack("<I", DCP_BOUNDARY)
        else:
            f += struct.pack("<HH", 0, 0)
    f += struct.pack("<I", persisted) + block      # 15-16
    f += struct.pack("<I", extra)                  # 17
    f += struct.pack("<H", 0)                      # 19 terminal word
    f += struct.pack("<H", 0)                      # 20 no terminal image areas
    return f


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "golden":
        import argparse
        p = argparse.ArgumentParser()
        p.add_argument("mode")
        p.add_argument("--out", required=True)
        p.add_argument("--persisted", default="0")
        p.add_argument("--block", default="")
        p.add_argument("--extra", default="0")
        p.add_argument("--multicast", default="0")
        p.add_argument("--ports", type=int, default=1)
        a = p.parse_args()
        block = bytes.fromhex(a.block) if a.block else bytes(64)
        assert len(block) == 64
        with open(a.out, "wb") as out:
            out.write(golden(int(a.persisted, 0), block, int(a.extra, 0), int(a.multicast, 0), a.ports))
        return 0
    return run_mode({"save": mode_save, "restore": mode_restore, "defaults": mode_defaults})


if __name__ == "__main__":
    sys.exit(main())
