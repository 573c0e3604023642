#!/usr/bin/python3
"""The device's parameter file seen from outside, for parameter_file.test.sh.

    parameter_file.py save    --iface IF --scenario DEVICE.json --device-ip IP
    parameter_file.py restore --iface IF --scenario DEVICE.json --device-ip IP
    parameter_file.py defaults --iface IF --scenario DEVICE.json --device-ip IP
    parameter_file.py rtc3-save --iface IF --scenario DEVICE.json --device-ip IP
    parameter_file.py rtc3-restore --iface IF --scenario DEVICE.json --device-ip IP
    parameter_file.py reset --iface IF --scenario DEVICE.json --device-ip IP
    parameter_file.py golden --out FILE [--persisted HEX --extra HEX --multicast HEX]

save      connects (controller.py's controller), writes PDPortDataCheck (CheckPeers, CheckMAUType,
          CheckLinkState) and PDPortDataAdjust (PeerToPeerBoundary, DCPBoundary) to the device's first
          port, ends the parameterisation (the device saves its file) and releases the AR
restore   connects and reads both records back before anything is written: they equal what save wrote
defaults  connects and reads both records: they hold none of what save wrote
rtc3-save    an RT class 3 AR writes PDSyncData and PDIRData (controller.py's) and the port records
             of save, and ends the parameterisation: the device saves its file
rtc3-restore reads them back before anything is written: the port records and PDSyncData as
             written; PDIRData with the interface's IR data UUID, bridge delay, the port's delays and
             begin/end data as written (the frames were those of the AR that wrote them, which is gone)
reset        resets the device to factory by DCP (mode 8), gives it its name and address back by DCP
             and reads PDSyncData, PDIRData, PDPortDataCheck and PDPortDataAdjust: all empty
golden    writes the file the device should have saved after save, laid out here from the file's item
          table (version 1010), independent of the module's writer

Exit status as controller.py's.
"""
import os
import select
import socket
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


def sub_blocks(record):
    """The sub-blocks behind a PDev record's 12-byte head: {type: whole block}."""
    out, at = {}, 12
    while at + 4 <= len(record):
        btype, blen = struct.unpack_from(">HH", record, at)
        out[btype] = record[at:at + 4 + blen]
        at += 4 + blen
    return out


def ir_without_frames(written):
    """PDIRData as a device reads it back once the AR that wrote it is gone: global data 1.1 (the frame
    data properties went with the AR), no frames, begin/end data as written."""
    glob = written[0x0206]
    uuid_, bridge, ports = glob[8:24], struct.unpack_from(">I", glob, 24)[0], struct.unpack_from(">I", glob, 28)[0]
    delays = b"".join(glob[32 + 16 * i:32 + 16 * i + 8] for i in range(ports))
    body = (ctl.block(0x0206, 1, bytes(2) + uuid_ + struct.pack(">II", bridge, ports) + delays) +
            ctl.block(0x0207, 0, bytes(2)) + written[0x0208])
    return ctl.block(0x0205, 1, bytes(2) + struct.pack(">HH", 0, 0x8000) + body)


RTC3_FIDS = (0x0100, 0x0101)


def mode_rtc3_save(c, args):
    c.connect(ar_type=0x0010, rt_class=3, input_fid=RTC3_FIDS[0], output_fid=RTC3_FIDS[1])
    c.sending = False  # no RT class 3 frames from a veth
    port = first_port(c.dev)
    for slot, subslot, index, rec, name in ((0, 0x8000, 0x802D, ctl.sync_data_record(), "PDSyncData"),
                                            (0, 0x8000, 0x802C, ctl.ir_data_record(*RTC3_FIDS), "PDIRData"),
                                            (port.slot, port.subslot, 0x802B, check_record(port), "PDPortDataCheck"),
                                            (port.slot, port.subslot, 0x802F, adjust_record(port),
                                             "PDPortDataAdjust")):
        status, st = c.write_record(slot, subslot, index, rec, "write " + name)
        ctl.check(status == OK and st == OK, "write %s: status %s / %s" % (name, ctl.hexs(status), ctl.hexs(st)))
        ctl.log("  %s written: %s" % (name, rec.hex()))
    # PrmEnd: the PDev changed, the device saves it. An RT class 3 AR then waits for the sync.
    c.control(0x0110, "ControlCommand_PrmEnd", 4, "PrmEnd")
    c.pump(1.0)
    c.release()


def mode_rtc3_restore(c, args):
    read_back(c, True)
    c.sending = False
    sync = ctl.sync_data_record()
    status, data = c.read_record(0, 0x8000, 0x802D, "read PDSyncData")
    ctl.check(status == OK and data == sync, "PDSyncData after the restart: %s, %s expected" %
              (data.hex() if data else ctl.hexs(status), sync.hex()))
    ctl.log("  PDSyncData after the restart as written")
    ir = ir_without_frames(sub_blocks(ctl.ir_data_record(*RTC3_FIDS)))
    status, data = c.read_record(0, 0x8000, 0x802C, "read PDIRData")
    ctl.check(status == OK and data == ir, "PDIRData after the restart: %s, %s expected" %
              (data.hex() if data else ctl.hexs(status), ir.hex()))
    ctl.log("  PDIRData after the restart: IR data UUID, delays and begin/end data as written")
    status, data = c.read_record(0, 0x8000, 0xF831, "read PDevData")
    ctl.check(status == OK and data is not None and data[8:] == ir + sync,
              "PDevData after the restart: %s" % (data.hex() if data else ctl.hexs(status)))
    ctl.log("  PDevData holds both")
    c.release()


def dcp_set(c, blocks, what):
    """A DCP Set to the device; answers the BlockError of each result block."""
    xid = int(c.now() * 1000) & 0xFFFFFFFF
    data = b"".join(blocks)
    frame = (bytes(c.dev.mac) + c.own_mac_b + struct.pack(">HH", 0x8892, 0xFEFD) +
             struct.pack(">BBIHH", 4, 0, xid, 0, len(data)) + data)
    c.rt.send(frame.ljust(60, b"\0"))
    end = c.now() + 3.0
    while c.now() < end:
        r, _, _ = select.select([c.rt], [], [], 0.1)
        if not r:
            continue
        f, addr = c.rt.recvfrom(2048)
        if f[6:12] != bytes(c.dev.mac) or struct.unpack_from(">HH", f, 12) != (0x8892, 0xFEFD):
            continue
        service, stype, rxid, _, length = struct.unpack_from(">BBIHH", f, 16)
        if service != 4 or stype != 1 or rxid != xid:
            continue
        body, errors, at = f[26:26 + length], [], 0
        while at + 4 <= len(body):
            opt, sub, blen = struct.unpack_from(">BBH", body, at)
            if opt == 5 and sub == 4 and blen >= 3:
                errors.append(body[at + 6])
            at += 4 + blen + (blen & 1)
        ctl.log("  DCP Set %s: BlockErrors %s" % (what, errors))
        return errors
    raise ctl.NoAnswer("DCP Set " + what)


def dcp_block(option, suboption, data):
    b = struct.pack(">BBH", option, suboption, len(data)) + data
    return b + (b"\0" if len(data) & 1 else b"")


def mode_reset(c, args):
    # What the restarted device holds first: the records of rtc3-save.
    c.connect()
    c.sending = False
    status, data = c.read_record(0, 0x8000, 0x802D, "read PDSyncData")
    ctl.check(status == OK and data == ctl.sync_data_record(), "PDSyncData before the reset: %s" %
              (data.hex() if data else ctl.hexs(status)))
    c.release()
    c.pump(0.5)  # the device frees the AR; a Set is refused while one runs
    c.ar, c.session, c.activity, c.seq, c.server_boot = ctl.uuid.uuid4(), c.session + 1, ctl.uuid.uuid4(), 0, 0
    errors = dcp_set(c, [dcp_block(5, 6, struct.pack(">H", 8))], "reset to factory (mode 8)")
    ctl.check(errors == [0], "reset to factory answered %s" % errors)
    ip = socket.inet_aton(c.dev.ip)
    mask, gateway = socket.inet_aton("255.255.255.0"), bytes(4)
    errors = dcp_set(c, [dcp_block(2, 2, struct.pack(">H", 1) + c.dev.name.encode()),
                         dcp_block(1, 2, struct.pack(">H", 1) + ip + mask + gateway)], "name and address")
    ctl.check(errors == [0, 0], "name and address answered %s" % errors)
    c.connect()
    c.sending = False
    port = first_port(c.dev)
    for slot, subslot, index, name in ((0, 0x8000, 0x802D, "PDSyncData"), (0, 0x8000, 0x802C, "PDIRData"),
                                       (port.slot, port.subslot, 0x802B, "PDPortDataCheck"),
                                       (port.slot, port.subslot, 0x802F, "PDPortDataAdjust")):
        status, data = c.read_record(slot, subslot, index, "read " + name)
        ctl.check(status == OK and not data, "%s after the reset: %s" % (name, data.hex() if data else ctl.hexs(status)))
        ctl.log("  %s after the reset: empty" % name)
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
    return run_mode({"save": mode_save, "restore": mode_restore, "defaults": mode_defaults, "rtc3-save": mode_rtc3_save,
                     "rtc3-restore": mode_rtc3_restore, "reset": mode_reset})


if __name__ == "__main__":
    sys.exit(main())
