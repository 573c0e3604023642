#!/usr/bin/python3
"""Hostile and malformed requests against the device while an AR runs, for controller.test.sh.

    device_hostile.py hostile --iface IF --scenario DEVICE.json --device-ip IP

The controller of controller.py connects an AR and keeps it in data exchange. Then each row of a table
sends its request (DCP frames and RPC datagrams built byte by byte, so that they can be as wrong as a
hostile peer makes them) and checks the device's answer, and after each row the station's state is
checked to be as before: NameOfStation and IP suite by a DCP Get, the running AR by its input frames
(still arriving, provider running, no RTA-ERR) and a record read through it. Last, a device-access AR
with a one-second idle time is kept by its reads and ends once they stop.

Exit status as controller.py's.
"""
import os
import struct
import sys
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import controller as ctl  # noqa: E402
from controller_modes import main  # noqa: E402
from scapy.contrib import pnio_rpc as pn  # noqa: E402
from scapy.all import raw  # noqa: E402

OK = b"\0\0\0\0"
SILENCE = 0.5  # how long a request that must stay unanswered is watched
ETH_P_PNIO = 0x8892
PEER_DCP_XID = 0x48570000


# --- DCP ---------------------------------------------------------------------------------------------


class Dcp:
    def __init__(self, c):
        self.c = c
        self.xid = PEER_DCP_XID

    def send(self, dst, pdu):
        """pdu: FrameID onwards, with the Xid at its bytes 4-7; padded to the 60-byte minimum."""
        frame = dst + self.c.own_mac_b + struct.pack(">H", ETH_P_PNIO) + pdu
        self.c.rt.send(frame.ljust(60, b"\0"))

    def request(self, frame_id, service, blocks, data_length=None):
        self.xid += 1
        n = len(blocks) if data_length is None else data_length
        return struct.pack(">HBBIHH", frame_id, service, 0, self.xid, 0, n) + blocks

    def answers(self, xid, wait):
        """The device's DCP answers with this Xid within wait seconds (the first ends the wait)."""
        def found():
            return [p for t, fid, p in self.c.dcp if len(p) >= 8 and struct.unpack_from(">I", p, 2)[0] == xid]
        self.c.pump(wait, lambda: bool(found()))
        return found()

    def exchange(self, pdu, dst=None, wait=2.0):
        self.c.dcp.clear()
        xid, = struct.unpack_from(">I", pdu, 4)
        self.send(dst or self.c.dev.mac, pdu)
        return self.answers(xid, wait)

    @staticmethod
    def blocks(answer):
        """{(option, suboption): [block data]} of an answer (from its ServiceID on, as controller.py keeps
        them)."""
        n, = struct.unpack_from(">H", answer, 8)
        data = answer[10:10 + n]
        out = {}
        off = 0
        while off + 4 <= len(data):
            opt, sub, ln = struct.unpack_from(">BBH", data, off)
            out.setdefault((opt, sub), []).append(data[off + 4:off + 4 + ln])
            off += 4 + ln + (ln & 1)
        return out

    def identity(self):
        """NameOfStation and (address, mask, gateway) by a DCP Get."""
        got = self.exchange(self.request(0xFEFD, 3, bytes([2, 2, 1, 2])))
        ctl.check(got, "no answer to the DCP Get of name and IP suite")
        b = self.blocks(got[0])
        name = b[(2, 2)][0][2:].decode(errors="replace")  # after the BlockInfo
        ip = b[(1, 2)][0][2:14]
        return name, tuple(".".join(str(x) for x in ip[i:i + 4]) for i in (0, 4, 8))

    def set_results(self, pdu):
        got = self.exchange(pdu)
        if not got:
            return None
        return [(e[0], e[1], e[2]) for e in self.blocks(got[0]).get((5, 4), [])]


# --- RPC ---------------------------------------------------------------------------------------------


def ndr(blocks, args_max=4096):
    return struct.pack("<IIIII", args_max, len(blocks), args_max, 0, len(blocks)) + blocks


def rpc_send(c, opnum, body, act, ptype=0, flags1=0x20, claim=None, seq=0, fragnum=0):
    """One connectionless RPC PDU of activity act to the device; claim: the fragment length it states."""
    length = len(body) if claim is None else claim
    hdr = c.rpc_header(ptype, flags1, c.dev.object_uuid, ctl.DEVICE_INTERFACE, act, seq, opnum, 0, length, fragnum)
    c.send_udp(hdr + body, (c.dev.ip, ctl.PNIO_PORT))


def rpc_answers(c, act, wait):
    """(packet type, body) of the PDUs the device sent to activity act within wait seconds."""
    def found():
        return [(ptype, body) for t, ptype, a, seq, body in c.stray if a == act]
    c.pump(wait, lambda: bool(found()))
    return found()


def rpc_call(c, opnum, blocks, act=None, seq=0, wait=3.0):
    """A whole call (of a fresh activity unless act); (packet type, PNIO status or the RPC status, response
    data)."""
    act = act or uuid.uuid4()
    rpc_send(c, opnum, ndr(blocks), act, seq=seq)
    got = rpc_answers(c, act, wait)
    if not got:
        raise ctl.NoAnswer("RPC call of opnum %d" % opnum)
    ptype, body = got[0]
    if ptype != 2:
        return ptype, body[:4], b""
    args_len, = struct.unpack_from("<I", body, 4)
    return ptype, struct.pack(">I", struct.unpack_from("<I", body, 0)[0]), body[20:20 + args_len]


def device_access_block(c, ar, factor=100, extra=b""):
    return raw(pn.ARBlockReq(ARType=6, ARUUID=str(ar), SessionKey=9, CMInitiatorMacAdd=c.own_mac,
                             CMInitiatorObjectUUID=str(ctl.CONTROLLER_OBJECT), ARProperties_State=1,
                             ARProperties_ParametrizationServer=1, ARProperties_DeviceAccess=1,
                             CMInitiatorActivityTimeoutFactor=factor, CMInitiatorUDPRTPort=0x8892,
                             CMInitiatorStationName=b"kvx-peer-supervisor")) + extra


def release_block(ar, session):
    return raw(pn.IODControlReq(block_type=0x0114, ARUUID=str(ar), SessionKey=session, ControlCommand_Release=1))


def release_device_access(c, ar, act):
    c.stray.clear()
    ptype, status, _ = rpc_call(c, 1, release_block(ar, 9), act, seq=1)
    ctl.check(ptype == 2 and status == OK, "the device-access AR's Release answered %d %s" % (ptype, ctl.hexs(status)))


def read_block(ar, slot, subslot, index, length=1024, seq=0):
    return raw(pn.IODReadReq(seqNum=seq, ARUUID=str(ar), API=0, slotNumber=slot, subslotNumber=subslot, index=index,
                             recordDataLength=length))


# --- the station's state -----------------------------------------------------------------------------


class State:
    def __init__(self, c, dcp):
        self.c, self.dcp = c, dcp
        self.identity = dcp.identity()

    def check(self, row):
        c = self.c
        ctl.check(self.dcp.identity() == self.identity, "%s: name and IP suite changed to %s" %
                  (row, self.dcp.identity()))
        since = c.now()
        c.pump(4 * ctl.CYCLE_S)
        recent = [f for f in c.inputs if f[0] > since]
        ctl.check(recent and all(f[2] & 0x35 == 0x35 for f in recent),
                  "%s: the AR's input frames stopped or show a stopped provider" % row)
        ctl.check(not c.rta_errs, "%s: the AR was aborted (RTA-ERR %s)" % (row, c.rta_errs and ctl.hexs(c.rta_errs[0][4])))
        status, data = c.read_record(0, 1, 0xAFF0, "%s: I&M0 through the AR" % row)
        ctl.check(status == OK and data and len(data) == 60, "%s: a read through the AR answers %s" %
                  (row, ctl.hexs(status)))


# --- the rows ----------------------------------------------------------------------------------------


def dcp_set(c, dcp, blocks):
    return dcp.set_results(dcp.request(0xFEFD, 4, blocks))


def row_reset(blocks, error):
    def row(c, dcp):
        got = dcp_set(c, dcp, blocks)
        ctl.check(got == [(5, blocks[1], error)], "answer %s, BlockError %d expected" % (got, error))
        return "BlockError %d" % error
    return row


def row_issue_reset(c, dcp):
    # The very request of the report: fe fd 04 00 00 00 77 77 00 00 00 04 05 06 00 00.
    pdu = bytes.fromhex("fefd040000007777000000040506 0000".replace(" ", ""))
    c.dcp.clear()
    dcp.send(c.dev.mac, pdu)
    got = dcp.answers(0x00007777, 2.0)
    ctl.check(got, "no answer")
    res = [(e[0], e[1], e[2]) for e in dcp.blocks(got[0]).get((5, 4), [])]
    ctl.check(res == [(5, 6, 3)], "answer %s, BlockError 3 expected" % res)
    return "BlockError 3"


def row_silent_dcp(pdu_of, dst_of=None):
    def row(c, dcp):
        got = dcp.exchange(pdu_of(dcp), dst_of(c) if dst_of else None, wait=SILENCE)
        ctl.check(not got, "answered: %s" % (got and got[0].hex()))
        return "no answer"
    return row


def row_response_pdu(c, dcp):
    # A Read Implicit of I&M0 sent as a response PDU (type 2): no server serves it, nobody faults it.
    act = uuid.uuid4()
    rpc_send(c, 5, ndr(read_block(uuid.UUID(int=0), 0, 1, 0xAFF0)), act, ptype=2, flags1=0x0A)
    got = rpc_answers(c, act, SILENCE)
    ctl.check(not got, "answered with packet types %s" % [g[0] for g in got])
    return "no answer"


def row_fragment_length(claim):
    def row(c, dcp):
        act = uuid.uuid4()
        body = ndr(read_block(c.ar, 0, 1, 0xAFF0))
        rpc_send(c, 5, body[:60], act, claim=claim)
        got = rpc_answers(c, act, 2.0)
        ctl.check(len(got) == 1 and got[0][0] == 6 and got[0][1][:4] == struct.pack("<I", 0x1C01000B),
                  "answer %s, reject 0x1C01000B expected" % [(g[0], g[1][:4].hex()) for g in got])
        return "reject 0x1C01000B"
    return row


def row_duplicate_ar(with_bad_iocr):
    def row(c, dcp):
        blocks = raw(pn.ARBlockReq(ARType=1, ARUUID=str(c.ar), SessionKey=c.session + 10,
                                   CMInitiatorMacAdd=c.own_mac, CMInitiatorObjectUUID=str(ctl.CONTROLLER_OBJECT),
                                   ARProperties_State=1, ARProperties_ParametrizationServer=1,
                                   CMInitiatorActivityTimeoutFactor=100, CMInitiatorUDPRTPort=0x8892,
                                   CMInitiatorStationName=b"kvx-peer-intruder"))
        if with_bad_iocr:
            iocr = bytearray(raw(ctl.iocr_block(c.dev, 1, 0xC020)))
            struct.pack_into(">H", iocr, 6, 3)  # IOCRType 3
            blocks += bytes(iocr)
        ptype, status, _ = rpc_call(c, 0, blocks)
        ctl.check(ptype == 2 and status == bytes.fromhex("DB813D00"), "answer %d %s, DB 81 3D 00 expected" %
                  (ptype, ctl.hexs(status)))
        return "DB 81 3D 00"
    return row


def row_unknown_block(c, dcp):
    # Blocks of unknown type are skipped: a device-access Connect with block 0x0199 is served.
    ar = uuid.uuid4()
    unknown = struct.pack(">HHBB", 0x0199, 6, 1, 0) + b"\xde\xad\xbe\xef"
    act = uuid.uuid4()
    ptype, status, data = rpc_call(c, 0, device_access_block(c, ar, extra=unknown), act)
    ctl.check(ptype == 2 and status == OK, "answer %d %s, status 0 expected" % (ptype, ctl.hexs(status)))
    ctl.check([b[0] for b in ctl.walk_blocks(data)] == [0x8101], "answer blocks")
    release_device_access(c, ar, act)
    return "served (the block skipped)"


def row_read(slot, subslot, index, want, length=4096, args_max=None):
    def row(c, dcp):
        status, data = c.read_record(slot, subslot, index, "read 0x%04X of %d/%d" % (index, slot, subslot), length,
                                     args_max)
        if want == OK:
            ctl.check(status == OK and len(data) == 60, "answer %s with %s bytes" %
                      (ctl.hexs(status), len(data) if data else 0))
            return "status 0, %d bytes" % len(data)
        ctl.check(status == want, "answer %s, %s expected" % (ctl.hexs(status), ctl.hexs(want)))
        return ctl.hexs(status)
    return row


def row_stalled_calls(c, dcp):
    # First fragments of calls that never finish, more than the device has activities; then a new call.
    for _ in range(12):
        body = ndr(b"\0" * 2000)[:1200]
        rpc_send(c, 0, body, uuid.uuid4(), flags1=0x24)
    c.pump(0.2)
    ar = uuid.uuid4()
    act = uuid.uuid4()
    ptype, status, _ = rpc_call(c, 0, device_access_block(c, ar), act)
    ctl.check(ptype == 2 and status == OK, "a new call answered %d %s, status 0 expected" %
              (ptype, ctl.hexs(status)))
    release_device_access(c, ar, act)
    return "the new call served"


ROWS = [
    ("DCP Set: reset to factory of block length 0 (as reported)", row_issue_reset),
    ("DCP Set: reset to factory of block length 1", row_reset(bytes([5, 6, 0, 1, 4, 0]), 3)),
    ("DCP Set: reset to factory with the reserved qualifier 0", row_reset(bytes([5, 6, 0, 2, 0, 0]), 2)),
    ("DCP Set: factory reset of block length 0", row_reset(bytes([5, 5, 0, 0]), 3)),
    ("DCP Set: factory reset, two bytes past its qualifier", row_reset(bytes([5, 5, 0, 4, 0, 2, 0, 0]), 3)),
    ("DCP: Identify on FrameID 0xFEFF to the station",
     row_silent_dcp(lambda d: d.request(0xFEFF, 5, bytes([0xFF, 0xFF, 0, 0])))),
    ("DCP: Identify on FrameID 0xFEFF to all",
     row_silent_dcp(lambda d: d.request(0xFEFF, 5, bytes([0xFF, 0xFF, 0, 0])), lambda c: ctl.mac_bytes("01:0e:cf:00:00:00"))),
    ("DCP: Get with DCPDataLength 1400 in 60 bytes",
     row_silent_dcp(lambda d: d.request(0xFEFD, 3, bytes([2, 2]), data_length=1400))),
    ("DCP: Identify with DCPDataLength 1400 in 60 bytes",
     row_silent_dcp(lambda d: d.request(0xFEFE, 5, bytes([0xFF, 0xFF, 0, 0]), data_length=1400),
                    lambda c: ctl.mac_bytes("01:0e:cf:00:00:00"))),
    ("RPC: a response PDU carrying a Read Implicit of I&M0", row_response_pdu),
    ("RPC: fragment length 140 in a shorter datagram", row_fragment_length(140)),
    ("RPC: fragment length 65535 in a shorter datagram", row_fragment_length(65535)),
    ("Connect naming the running AR: an AR block alone", row_duplicate_ar(False)),
    ("Connect naming the running AR: an AR block and a bad IOCR block", row_duplicate_ar(True)),
    ("Connect of a device-access AR with a block of type 0x0199", row_unknown_block),
    ("Read: I&M0 of slot 99", row_read(99, 1, 0xAFF0, bytes.fromhex("DE80B207"))),
    ("Read: diagnosis 0x800A of slot 9", row_read(9, 1, 0x800A, bytes.fromhex("DE80B207"))),
    ("Read: diagnosis 0x800A of subslot 7", row_read(1, 7, 0x800A, bytes.fromhex("DE80B208"))),
    ("Read: I&M0 with RecordDataLength 1 (the whole record)", row_read(0, 1, 0xAFF0, OK, length=1, args_max=4096)),
    ("Read: I&M0 with RecordDataLength 1 and ArgsMaximum 65", row_read(0, 1, 0xAFF0, bytes.fromhex("DE814000"),
                                                                       length=1)),
    ("RPC: twelve fragmented calls that never finish, then a new call", row_stalled_calls),
]


def keep_alive(c):
    """A device-access AR of a one-second idle time: kept by a read every 0.4 s, ended 1 s after the
    last one."""
    ar = uuid.uuid4()
    act = uuid.uuid4()
    ptype, status, _ = rpc_call(c, 0, device_access_block(c, ar, factor=10), act)
    ctl.check(ptype == 2 and status == OK, "device-access Connect answered %s" % ctl.hexs(status))
    seq = 1
    start = time.monotonic()
    while time.monotonic() - start < 2.5:
        c.pump(0.4)
        c.stray.clear()
        ptype, status, _ = rpc_call(c, 2, read_block(ar, 0, 1, 0xAFF0, seq=seq), act, seq=seq)
        seq += 1
        ctl.check(status == OK, "a read %.1f s after the Connect answered %s" % (time.monotonic() - start,
                                                                               ctl.hexs(status)))
    ctl.log("  device-access AR (idle time 1 s) kept for %.1f s by reads every 0.4 s" % (time.monotonic() - start))
    c.pump(1.6)
    c.stray.clear()
    ptype, status, _ = rpc_call(c, 2, read_block(ar, 0, 1, 0xAFF0, seq=seq), uuid.uuid4())
    ctl.check(status == bytes.fromhex("DE814005"), "a read 1.6 s after the last answered %s, DE 81 40 05 expected"
              % ctl.hexs(status))
    ctl.log("  idle for 1.6 s, it ended: a read gets DE 81 40 05")


def mode_hostile(c, args):
    c.connect()
    c.prm_end_and_ready()
    c.pump(0.5)
    dcp = Dcp(c)
    state = State(c, dcp)
    ctl.log("  station %r at %s, AR running" % (state.identity[0], state.identity[1][0]))
    # Once the AR runs, a request left unanswered is the device's fault, not a step it lacks.
    try:
        for name, row in ROWS:
            c.stray.clear()
            answer = row(c, dcp)
            state.check(name)
            ctl.log("  %-68s %s; name, IP and AR unchanged" % (name + ":", answer))
        keep_alive(c)
        state.check("after the device-access AR")
    except ctl.NoAnswer as e:
        raise ctl.Fail("no answer to %s" % e)
    c.release()


if __name__ == "__main__":
    sys.exit(main({"hostile": mode_hostile}))
