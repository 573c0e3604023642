#!/usr/bin/python3
"""Record services of the device seen from outside, for records_peer.test.sh.

    records_peer.py MODE --iface IF --scenario DEVICE.json --device-ip IP

MODE is one of
    records     on a connected AR: the own records written in the parameterisation phase and read back
                (0x2000, 0x2010, 0x2014, 0x201A-0x201C); then the expected and real identification
                (0x8000, 0xC000, 0xE000, 0x8001, 0xC001, 0xE001, 0xF000) against the Connect and the
                scenario, APIData (0xF821), AutoConfiguration (0xF850), the IO data objects of the
                cyclic data (0x8028 of an input, 0x8029 of an output with the data sent), IsochronousModeData
                refused without init flag 0x100 (0x8030); ARData (0xF820) while a device-access AR of
                startup mode advanced (ARProperties bit 30) runs beside it (two ARs, form 1.1); then the
                outputs stop until the watchdog ends the AR, and a new device-access AR reads LogBookData
                (0xF830): the ended AR's ARUUID with the RTA-ERR's status
    isochronous the device with init flag 0x100 answers 0x8030 of a submodule with isochronous values from
                the scenario (block 0x0204) and an empty answer for one without
    profienergy Start_Pause to the module's own PROFIenergy entity (slot 0, subslot 1, submodule ident 2)
                whose host answers it (the scenario's host record handler): the host's answer comes back
                unchanged, the mode it names raises a Status alarm (USI 0x8310) and 0xE031 reports it
    ethercat    user records of the EtherCAT slave behind slot 1 (the scenario's "etherCatSlaves"): 0x3000,
                0x3005 and 0x4801 answer the slave's objects 0x8000, 0x8005 and 0xF801 (entry count first, then the
                object), cut to the RecordDataLength asked for; an object the slave does not have is refused
                with DE 80 A0 0C (the slave's ZEM result), one it aborts with the abort code's bytes
    tunnel      a station of DeviceID 0x002D whose slot 3 is a gateway submodule: its records go through the
                gateway tunnel (0xF823) to the host's record handler, which answers I&M0 and a user record
                and keeps a written one; another slot's user record goes to the host as usual

Exit status as controller.py's.
"""
import argparse
import os
import struct
import sys
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import controller as ctl  # noqa: E402
from controller_modes import run  # noqa: E402
from scapy.contrib import pnio_rpc as pn  # noqa: E402

OK = b"\0\0\0\0"


def read_ok(c, slot, subslot, index, step):
    status, data = c.read_record(slot, subslot, index, step)
    ctl.check(status == OK, "%s (0x%04X): status %s" % (step, index, ctl.hexs(status)))
    return data


def one_block(data, btype, step):
    blocks = ctl.walk_blocks(data)
    ctl.check(len(blocks) == 1 and blocks[0][0] == btype,
              "%s: blocks %s, 0x%04X expected" % (step, ["0x%04X" % b[0] for b in blocks], btype))
    return blocks[0]


def identification(body):
    """(api, slot, subslot, module ident, submodule ident) of an identification block 1.1."""
    out = []
    napis, = struct.unpack_from(">H", body, 0)
    off = 2
    for _ in range(napis):
        api, nslots = struct.unpack_from(">IH", body, off)
        off += 6
        for _ in range(nslots):
            slot, mident, nsubs = struct.unpack_from(">HIH", body, off)
            off += 8
            for _ in range(nsubs):
                subslot, sident = struct.unpack_from(">HI", body, off)
                off += 6
                out.append((api, slot, subslot, mident, sident))
    ctl.check(off == len(body), "identification block: %d bytes left over" % (len(body) - off))
    return out


class OtherAr:
    """Record calls and Release over another AR of the same controller (its ARUUID and session)."""

    def __init__(self, c, ar, session):
        self.c, self.ar, self.session = c, ar, session

    def __enter__(self):
        self.saved = (self.c.ar, self.c.session)
        self.c.ar, self.c.session = self.ar, self.session
        return self.c

    def __exit__(self, *exc):
        self.c.ar, self.c.session = self.saved


def connect_device_access(c, advanced):
    """A device-access AR (ARType 0x0006, ARProperties bit 8; bit 30 with advanced): ARBlockReq only."""
    ar = uuid.uuid4()
    block = pn.ARBlockReq(ARType=6, ARUUID=str(ar), SessionKey=7, CMInitiatorMacAdd=c.own_mac,
                          CMInitiatorObjectUUID=str(ctl.CONTROLLER_OBJECT), ARProperties_State=1,
                          ARProperties_ParametrizationServer=1, ARProperties_DeviceAccess=1,
                          ARProperties_StartupMode=1 if advanced else 0, CMInitiatorActivityTimeoutFactor=100,
                          CMInitiatorUDPRTPort=0x8892, CMInitiatorStationName=b"kvx-peer-supervisor")
    status, data = c.call(0, [block], "Connect of a device-access AR")
    ctl.check(status == OK, "device-access Connect: status %s" % ctl.hexs(status))
    res = ctl.walk_blocks(data)
    # Startup mode advanced adds the ARServerBlock.
    want = [0x8101, 0x8106] if advanced else [0x8101]
    ctl.check([b[0] for b in res] == want, "device-access Connect: blocks %s, %s expected" %
              (["0x%04X" % b[0] for b in res], ["0x%04X" % b for b in want]))
    ctl.check(uuid.UUID(bytes=res[0][2][2:18]) == ar, "device-access ARBlockRes names another AR")
    return ar, 7


def mode_records(c, args):
    c.connect()
    subs = [s for s in c.dev.subs if s.module_ident]
    io_in = next(s for s in subs if s.inlen and not s.outlen)
    io_out = next(s for s in subs if s.outlen and not s.inlen)

    # Own records in the parameterisation phase, read back.
    for index, written, read in ((0x2000, "00000007", "00000007"), (0x2014, "0000000112345678", "0000000112345678"),
                                 (0x201A, "0200", "0200"), (0x201B, "0102ffff", "0102000000000000"),
                                 (0x201C, "0000111122223333", "00001111222233330000")):
        status, st = c.write_record(io_in.slot, io_in.subslot, index, bytes.fromhex(written), "write 0x%04X" % index)
        ctl.check(status == OK and st == OK, "write 0x%04X: %s / %s" % (index, ctl.hexs(status), ctl.hexs(st)))
        data = read_ok(c, io_in.slot, io_in.subslot, index, "read own record")
        ctl.check(data == bytes.fromhex(read), "0x%04X reads %s, %s expected" % (index, data.hex(), read))
    status, st = c.write_record(0, 1, 0x2010, bytes.fromhex("0208"), "write 0x2010")
    ctl.check(status == OK and st == OK, "write 0x2010: %s / %s" % (ctl.hexs(status), ctl.hexs(st)))
    data = read_ok(c, 0, 1, 0x2010, "read 0x2010")
    ctl.check(data == bytes.fromhex("0208") + bytes(62), "0x2010 reads %s" % data.hex())
    ctl.log("  own records 0x2000 (00 00 00 07), 0x2010, 0x2014, 0x201A-0x201C written and read back")

    c.prm_end_and_ready()
    c.pump(1.0)

    # Identification against the Connect (every submodule expected) and the scenario.
    real = sorted((s.api, s.slot, s.subslot, s.module_ident, s.ident) for s in subs)
    for index in (0xE000, 0xE001, 0xF000):
        got = identification(one_block(read_ok(c, 0, 1, index, "identification"), 0x0012 if index == 0xE000
                                       else 0x0013, "0x%04X" % index)[2])
        ctl.check(sorted(got) == real, "0x%04X lists %s" % (index, got))
    for index, btype in ((0x8000, 0x0012), (0x8001, 0x0013)):
        got = identification(one_block(read_ok(c, io_in.slot, io_in.subslot, index, "identification"), btype,
                                       "0x%04X" % index)[2])
        ctl.check(got == [(io_in.api, io_in.slot, io_in.subslot, io_in.module_ident, io_in.ident)],
                  "0x%04X lists %s" % (index, got))
    for index, btype in ((0xC000, 0x0012), (0xC001, 0x0013)):
        got = identification(one_block(read_ok(c, 0, 1, index, "identification"), btype, "0x%04X" % index)[2])
        ctl.check(sorted(got) == [r for r in real if r[1] == 0], "0x%04X lists %s" % (index, got))
    body = one_block(read_ok(c, 0, 1, 0xF821, "APIData"), 0x001A, "APIData")[2]
    ctl.check(body == struct.pack(">HI", 1, 0), "APIData %s" % body.hex())
    ctl.log("  identification: 0xE000, 0xE001, 0xF000, 0x8000/0x8001, 0xC000/0xC001 list the %d submodules; "
            "APIData API 0" % len(real))

    data = read_ok(c, 0, 1, 0xF850, "AutoConfiguration")
    ctl.check(struct.unpack_from(">H", data, 0)[0] == 0x0700 and struct.unpack_from(">H", data, 2)[0] ==
              len(data) - 4, "AutoConfiguration header %s" % data[:6].hex())
    ctl.log("  AutoConfiguration: block 0x0700 of %d bytes" % len(data))

    # IO data objects against the cyclic data.
    data = read_ok(c, io_in.slot, io_in.subslot, 0x8028, "RecordInputDataObjectElement")
    ctl.check(data[:12] == struct.pack(">HHBBBBBBH", 0x0015, 8 + io_in.inlen, 1, 0, 1, 0x80, 1, 0x80, io_in.inlen) and
              len(data) == 12 + io_in.inlen, "0x8028 of %s: %s" % (io_in.name(), data.hex()))
    data = read_ok(c, io_out.slot, io_out.subslot, 0x8029, "RecordOutputDataObjectElement")
    n = io_out.outlen
    # Header, SubstituteActiveFlag 0, LengthIOCS, LengthIOPS, LengthData, IOCS, data, IOPS, then the
    # SubstituteValue block: SubstitutionMode 0, IOCS, data, IOPS.
    ctl.check(len(data) == 24 + 2 * n and struct.unpack_from(">HHBBHBBH", data, 0) ==
              (0x0016, len(data) - 4, 1, 0, 0, 1, 1, n) and data[12] == 0x80 and data[13 + n] == 0x80,
              "0x8029 of %s: %s" % (io_out.name(), data.hex()))
    # The data is the submodule's output image as the last good frame left it (the scenario gives the
    # submodules no image offsets of their own, so the outputs share one place): it is taken, not zeros.
    sent = data[13:13 + n]
    ctl.check(any(sent), "0x8029 of a running AR with good outputs carries zero data")
    sub = data[14 + n:]
    ctl.check(struct.unpack_from(">HHBBHB", sub, 0) == (0x0014, 6 + n, 1, 0, 0, 0x80) and sub[9:9 + n] == sent and
              sub[9 + n] == 0x80, "0x8029 SubstituteValue %s" % sub.hex())
    ctl.log("  0x8028 of %s: %d input bytes; 0x8029 of %s: the outputs taken (%s)" %
            (io_in.name(), io_in.inlen, io_out.name(), sent.hex()))

    status, data = c.read_record(io_in.slot, io_in.subslot, 0x8030, "IsochronousModeData")
    ctl.check(status == bytes.fromhex("de80b000"), "0x8030 without init flag 0x100: %s" % ctl.hexs(status))
    ctl.log("  0x8030 refused with %s (no init flag 0x100)" % ctl.hexs(status))

    # ARData with a device-access AR of startup mode advanced beside the AR: both listed, form 1.1.
    da, da_session = connect_device_access(c, advanced=True)
    blocks = ctl.walk_blocks(read_ok(c, 0, 1, 0xF820, "ARData"))
    ctl.check(blocks[0][0] == 0x0018 and blocks[0][1] == (1, 1), "ARData block 0x%04X version %s" %
              (blocks[0][0], blocks[0][1]))
    body = blocks[0][2]
    ctl.check(struct.unpack_from(">H", body, 0)[0] == 2, "ARData lists %d ARs" % struct.unpack_from(">H", body, 0))
    whole = blocks[0][3]
    for ar in (c.ar, da):
        ctl.check(ar.bytes in whole, "ARData does not list AR %s" % ar)
    ctl.log("  ARData 1.1 lists both ARs, the IOCAR and the device-access AR")
    with OtherAr(c, da, da_session):
        c.control(0x0114, "ControlCommand_Release", 1, "Release of the device-access AR")
    ctl.log("  device-access AR released")

    # The AR ends by the watchdog; a new device-access AR reads its RTA-ERR in LogBookData.
    ended = c.ar
    c.sending = False
    if not c.pump((ctl.WATCHDOG + 3) * ctl.CYCLE_S + 2.0, lambda: c.rta_errs):
        raise ctl.NoAnswer("RTA-ERR after the watchdog time")
    status = c.rta_errs[0][4]
    da, da_session = connect_device_access(c, advanced=False)
    with OtherAr(c, da, da_session):
        blocks = ctl.walk_blocks(read_ok(c, 0, 1, 0xF830, "LogBookData"))
        ctl.check(blocks[0][0] == 0x0019, "LogBookData block 0x%04X" % blocks[0][0])
        body = blocks[0][2]
        # ActualLocalTimeStamp, NumberOfLogEntries, then 32-byte entries: time stamp, ARUUID, PNIOStatus,
        # EntryDetail.
        count, = struct.unpack_from(">H", body, 8)
        entries = [body[10 + 32 * i:10 + 32 * (i + 1)] for i in range(count)]
        ctl.check(count >= 1 and len(body) == 10 + 32 * count, "LogBookData: %d entries in %d bytes" %
                  (count, len(body)))
        ctl.check(any(e[8:24] == ended.bytes and e[24:28] == status for e in entries),
                  "LogBookData has no entry of AR %s with %s: %s" % (ended, ctl.hexs(status), body.hex()))
        c.control(0x0114, "ControlCommand_Release", 1, "Release of the second device-access AR")
    ctl.log("  LogBookData: the ended AR with %s" % ctl.hexs(status))


def mode_isochronous(c, args):
    c.connect()
    c.prm_end_and_ready()
    c.pump(0.5)
    iso = [s for s in c.dev.subs if s.iso]
    ctl.check(len(iso) == 1, "the scenario has %d submodules with isochronous values" % len(iso))
    s = iso[0]
    v = s.iso
    data = read_ok(c, s.slot, s.subslot, 0x8030, "IsochronousModeData")
    t = v["timeBase"]
    cycle = min(ctl.SEND_CLOCK * ctl.REDUCTION * 31250 // 1000, v["factorA"] * v["factorB"] * 31250 // 1000)
    in_valid, out_valid = v["inputOffset"] * 1000, v["outputOffset"] * 1000
    want = struct.pack(">HHBBHHHHHIIII", 0x0204, 28, 1, 0, 0, s.slot, s.subslot, 1, cycle & 0xFFFF,
                       v["inputCount"] * t + (in_valid // t + 1) * t, v["outputCount"] * t + (out_valid // t + 1) * t,
                       in_valid, out_valid)
    ctl.check(data == want, "0x8030 of %s: %s, %s expected" % (s.name(), data.hex(), want.hex()))
    ctl.log("  0x8030 of %s: %s" % (s.name(), data.hex()))
    other = next(x for x in c.dev.subs if x.module_ident and not x.iso and x.slot)
    status, data = c.read_record(other.slot, other.subslot, 0x8030, "IsochronousModeData without values")
    ctl.check(status == OK and not data, "0x8030 of %s: %s %s" % (other.name(), ctl.hexs(status), data))
    ctl.log("  0x8030 of %s: empty (no isochronous values)" % other.name())
    c.release()


# The host's scripted answer to every PROFIenergy command of the own entity: Start_Pause answered with
# Status 1, DSI 1 and PE_Mode_ID 1 (records_peer.test.sh puts it into the scenario).
PE_HOST_ANSWER = bytes.fromhex("08010008010001210101" "0100")


def pe_command(service, modifier, data):
    return struct.pack(">HHBBBBBBI", 0x0800, 10, 1, 0, service, 0x21, modifier, 1, data)


def mode_profienergy(c, args):
    c.connect()
    c.prm_end_and_ready()
    c.pump(0.5)
    status, st = c.write_record(0, 1, 0x80A0, pe_command(1, 0, 41000), "write Start_Pause")
    ctl.check(status == OK and st == OK, "write Start_Pause: %s / %s" % (ctl.hexs(status), ctl.hexs(st)))
    data = read_ok(c, 0, 1, 0x80A0, "read Start_Pause")
    ctl.check(data == PE_HOST_ANSWER, "Start_Pause answer %s, the host's %s expected" % (data.hex(),
                                                                                       PE_HOST_ANSWER.hex()))
    ctl.log("  Start_Pause: the host's answer returned unchanged (%s)" % data.hex())

    # The mode the host named: a Status alarm with USI 0x8310 for the entity, and the entity records.
    def status_alarm():
        return [a for a in c.alarms if len(a[2]) >= 28 and struct.unpack_from(">HHHH", a[2], 6)[0] == 0x0005]
    if not c.pump(5.0, status_alarm):
        raise ctl.NoAnswer("the PROFIenergy Status alarm")
    var = status_alarm()[0][2]
    slot, subslot = struct.unpack_from(">HH", var, 12)
    usi, = struct.unpack_from(">H", var, 26)
    ctl.check((slot, subslot, usi) == (0, 1, 0x8310), "Status alarm for %d/0x%X with USI 0x%04X" %
              (slot, subslot, usi))
    ctl.log("  Status alarm for 0/0x1 with USI 0x8310")
    body = one_block(read_ok(c, 0, 1, 0xE031, "PE_EntityStatusData of the AR"), 0x0811, "0xE031")[2]
    ctl.check(body == struct.pack(">HIHHHHBB", 1, 0, 1, 0, 1, 1, 1, 0), "0xE031: %s, mode 1 of 0/1 expected" %
              body.hex())
    ctl.log("  0xE031: PE_Mode_ID 1")
    # 0x80AF reports the real submodule, whose mode only a device-access AR's commands change.
    body = one_block(read_ok(c, 0, 1, 0x80AF, "PE_EntityStatusData of the subslot"), 0x0811, "0x80AF")[2]
    ctl.check(body == struct.pack(">HIHHHHBB", 1, 0, 1, 0, 1, 1, 0xFF, 0), "0x80AF: %s" % body.hex())
    c.pump(0.5)
    c.release()


# The slave objects of records_peer.test.sh's EtherCAT scenario (slave behind slot 1): record index,
# RecordDataLength asked for, status, data.
ETHERCAT_READS = (
    (0x3000, 4096, OK, bytes.fromhex("c0ffee")),
    (0x3005, 4096, OK, bytes.fromhex("112233")),
    (0x3005, 2, OK, bytes.fromhex("1122")),
    (0x4801, 4096, OK, bytes.fromhex("a1a2a3a4")),
    (0x3007, 4096, bytes.fromhex("de80a00c"), None),  # no such object: ZEM result 0x70C
    (0x3006, 4096, bytes.fromhex("de800602"), None),  # SDO abort 0x06020000
)


def mode_ethercat(c, args):
    c.connect()
    c.prm_end_and_ready()
    c.pump(0.5)
    for index, length, want, data in ETHERCAT_READS:
        status, got = c.read_record(1, 1, index, "read 0x%04X of the slave" % index, length)
        ctl.check(status == want, "0x%04X (%d bytes): status %s, %s expected" % (index, length, ctl.hexs(status),
                                                                                ctl.hexs(want)))
        ctl.check(got == data, "0x%04X (%d bytes) reads %s, %s expected" % (index, length, got and got.hex(),
                                                                            data and data.hex()))
        ctl.log("  0x%04X (%d bytes): %s %s" % (index, length, ctl.hexs(status), got.hex() if got else ""))
    c.pump(0.5)
    c.release()


# The host's I&M0 of records_peer.test.sh's gateway submodule (slot 3): block 0x0020, vendor 0x1234,
# order id, serial number, hardware revision 2, software revision V1.2.3, I&M0-4 supported.
TUNNEL_IM0 = (struct.pack(">HHBBH", 0x0020, 56, 1, 0, 0x1234) + b"GW-ORDER-0045".ljust(20) + b"GW-SN-7".ljust(16) +
              struct.pack(">HcBBBHHHBBH", 2, b"V", 1, 2, 3, 0, 0, 0, 1, 1, 0x001E))


def mode_tunnel(c, args):
    c.connect()
    c.prm_end_and_ready()
    c.pump(0.5)
    data = read_ok(c, 3, 1, 0xAFF0, "I&M0 through the tunnel")
    ctl.check(data == TUNNEL_IM0, "I&M0 of slot 3: %s, the host's %s expected" % (data.hex(), TUNNEL_IM0.hex()))
    data = read_ok(c, 3, 1, 0x0100, "user record through the tunnel")
    ctl.check(data == bytes.fromhex("0a0b0c"), "0x0100 of slot 3: %s" % data.hex())
    ctl.log("  slot 3: I&M0 and 0x0100 answered by the tunnel's peer")
    status, st = c.write_record(3, 1, 0x0200, bytes.fromhex("010203"), "write through the tunnel")
    ctl.check(status == OK and st == OK, "write 0x0200: %s / %s" % (ctl.hexs(status), ctl.hexs(st)))
    data = read_ok(c, 3, 1, 0x0200, "read back through the tunnel")
    ctl.check(data == bytes.fromhex("010203"), "0x0200 of slot 3 reads %s" % data.hex())
    ctl.log("  slot 3: 0x0200 written and read back through the tunnel")
    # Slot 1 is no gateway submodule: its I&M0 is the device's own, its user record the host's.
    data = read_ok(c, 1, 1, 0xAFF0, "I&M0 of slot 1")
    ctl.check(data != TUNNEL_IM0 and data[:2] == b"\x00\x20", "I&M0 of slot 1: %s" % data.hex())
    data = read_ok(c, 1, 1, 0x0100, "user record of slot 1")
    ctl.check(data == bytes.fromhex("0d0e"), "0x0100 of slot 1: %s" % data.hex())
    ctl.log("  slot 1: the device's own I&M0, the host's user record")
    c.pump(0.5)
    c.release()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("mode", choices=["records", "isochronous", "profienergy", "ethercat", "tunnel"])
    p.add_argument("--iface", required=True)
    p.add_argument("--scenario", required=True)
    p.add_argument("--device-ip", required=True)
    p.add_argument("--seconds", type=float, default=5.0)
    args = p.parse_args()
    # The isochronous values of each submodule, as the scenario gives them.
    import json
    comp = json.load(open(args.scenario))["components"][0]
    values = {}
    for m in comp["stations"][0]["devices"][0]["modules"]:
        for sm in m["submodules"]:
            if "isochronous" in sm:
                v = dict.fromkeys(("factorA", "factorB", "timeBase", "inputCount", "outputCount", "inputOffset",
                                   "outputOffset"), 0)
                v.update(sm["isochronous"])
                values[(ctl.num(m["slot"]), ctl.num(sm.get("subslot", 1)))] = v
    original = ctl.Device.layout

    def layout(dev):
        for s in dev.subs:
            s.iso = values.get((s.slot, s.subslot))
        original(dev)
    ctl.Device.layout = layout
    modes = {"records": mode_records, "isochronous": mode_isochronous, "profienergy": mode_profienergy,
             "ethercat": mode_ethercat, "tunnel": mode_tunnel}
    return run(modes[args.mode], args)


if __name__ == "__main__":
    sys.exit(main())
