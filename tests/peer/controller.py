#!/usr/bin/python3
"""A PROFINET IO controller played from outside the module, for the peer tests.

    controller.py MODE --iface IF --scenario DEVICE.json --device-ip IP [--seconds S]

MODE is one of
    exchange    Connect, PrmEnd, ApplicationReady served, cyclic data for S seconds, Release; the input
                IOCR names a group address, which the device's interface joins while the AR lasts (read
                with ip maddr in the namespace KOLVARIS_DEVICE_NETNS names, when it is set)
    exchange-one-block
                the same with every module in one ExpectedSubmoduleBlockReq (NumberOfAPIs counting
                one entry per module) in place of one block per module
    modulediff  Connect with a wrong submodule ident: the answer carries a ModuleDiffBlock
    watchdog    data exchange, then the outputs stop: the device aborts the AR with an RTA-ERR
    records     record reads and writes on a connected AR (I&M, PDev, WriteMultiple, refusals)
    alarm       data exchange while the scenario's timed ZEM writes raise submodule events: diagnosis
                appearing and going, pull, plug (with plug PrmEnd and the device's ApplicationReady for it),
                a host IO object's diagnosis raised and cleared (shown, then gone, in 0x800A and 0xE00C),
                then an alarm that is never acknowledged (a forged ACK from another MAC changes nothing):
                RTARetries + 1 sends, then RTA-ERR CF 81 FD 08
    rtc3        an RT class 3 AR writes PDSyncData and PDIRData and reads them back (0x802D, 0x802C,
                PDevData 0xF831); an RT class 1 AR's PDIRData is refused (the device needs capability
                0x100 and init flag 0x100: ptcp_peer.test.sh runs it)

The RPC datagrams are sent as whole frames that scapy builds (so that their checksums are on the wire,
not left to the interface's offload) and received through the kernel's UDP socket of the controller's
address, which also checks them; the blocks are scapy's PROFINET IO blocks where scapy has them; the RT
and RTA frames are built and read as raw bytes on an AF_PACKET socket. The device's own name, addresses and submodules are read
from the scenario file the host runs.

Exit status: 0 every check passed; 1 a check failed (the device answered wrongly); 3 the device gave
no answer at a step (printed as "NO ANSWER: <step>"); 4 everything else passed but the device's provider
frames never showed a running device (printed as "NOT YET: ..."); 2 usage.
"""
import argparse
import json
import os
import select
import socket
import struct
import sys
import time
import uuid

from scapy.all import IP, UDP, Ether, raw
from scapy.contrib import pnio_rpc as pn

PNIO_PORT = 0x8894
ETH_P_ALL = 0x0003
ETH_P_PNIO = 0x8892
PACKET_OUTGOING = 4

DEVICE_INTERFACE = uuid.UUID("dea00001-6c97-11d1-8271-00a02442df7d")
CONTROLLER_INTERFACE = uuid.UUID("dea00002-6c97-11d1-8271-00a02442df7d")

# Timing of both IOCRs: a 1 ms send clock reduced by 128 gives one frame every 128 ms, which Python
# keeps up with easily; ten missed frames (1.28 s) before the device's watchdog ends the AR.
SEND_CLOCK = 32
REDUCTION = 128
WATCHDOG = 10
CYCLE_S = SEND_CLOCK * REDUCTION * 31.25e-6
COUNTER_STEP = SEND_CLOCK * REDUCTION

INPUT_FRAME_ID = 0xC010
IDENTIFY_GROUP = "01:0e:cf:00:00:00"
INPUT_GROUP = "03:0e:cf:00:00:2a"
LOCAL_ALARM_REF = 0x0003
STATION_NAME = b"kvx-peer-controller"
CONTROLLER_OBJECT = uuid.UUID("dea00000-6c97-11d1-8271-0001ffff7eee")

# RTA PDU types (version 1 in the high nibble).
RTA_DATA, RTA_NACK, RTA_ACK, RTA_ERR = 1, 2, 3, 4


class Fail(Exception):
    pass


class NoAnswer(Exception):
    pass


class NotYet(Exception):
    pass


def log(text):
    print(text, flush=True)


def check(cond, text):
    if not cond:
        raise Fail(text)


def num(v):
    return int(v, 0) if isinstance(v, str) else int(v)


# What the device's RTA-ERRs of these runs say (ErrorCode1 0xFD, the RTA protocol's reasons).
RTA_ERR_MEANING = {
    bytes([0xCF, 0x81, 0xFD, 0x0F]): " (the device's notice that the Release ended the AR: expected)",
    bytes([0xCF, 0x81, 0xFD, 0x05]): " (the device's consumer watchdog or data hold expired)",
    bytes([0xCF, 0x81, 0xFD, 0x08]): " (the device's alarm went unacknowledged)",
}


def hexs(b):
    return " ".join("%02X" % x for x in b)


def mac_bytes(text):
    return bytes(int(x, 16) for x in text.replace("-", ":").split(":"))


def mac_text(b):
    return ":".join("%02x" % x for x in b)


# --- the device as the scenario describes it -------------------------------------------------------


class Submodule:
    def __init__(self, api, slot, subslot, module_ident, ident, inlen, outlen):
        self.api, self.slot, self.subslot = api, slot, subslot
        self.module_ident, self.ident = module_ident, ident
        self.inlen, self.outlen = inlen, outlen
        # Offsets in the frames, set by the layout.
        self.in_data = self.in_iocs = self.out_data = self.out_iocs = None

    def name(self):
        return "%d/0x%X" % (self.slot, self.subslot)


class Device:
    def __init__(self, path, ip):
        s = json.load(open(path))
        comp = s["components"][0]
        st = comp["stations"][0]
        dev = st["devices"][0]
        self.name = st["NameOfStation"]
        self.mac = mac_bytes(st["MAC"])
        self.ip = ip
        self.vendor = num(st["VendorID"])
        self.device_id = num(st["DeviceID"])
        self.instance = num(dev.get("instance", 1))
        self.subs = []
        for m in dev["modules"]:
            for sm in m["submodules"]:
                self.subs.append(Submodule(num(sm.get("API", m.get("API", 0))), num(m["slot"]),
                                           num(sm.get("subslot", 1)), num(m.get("ModuleIdentNumber", 0)),
                                           num(sm.get("SubmoduleIdentNumber", 0)),
                                           num(sm.get("InputDataLength", 0)), num(sm.get("OutputDataLength", 0))))
        self.object_uuid = uuid.UUID("dea00000-6c97-11d1-8271-%04x%04x%04x" %
                                     (self.instance, self.device_id, self.vendor))
        self.layout()

    def layout(self):
        # Input CR: data objects of the submodules with input data or none, then the IOCS of those with
        # outputs; the output CR the other way round. At least 40 bytes each (C_SDU minimum).
        off = 0
        for s in self.subs:
            if s.inlen or not s.outlen:
                s.in_data = off
                off += s.inlen + 1
        for s in self.subs:
            if s.outlen:
                s.in_iocs = off
                off += 1
        self.in_length = max(40, off)
        off = 0
        for s in self.subs:
            if s.outlen:
                s.out_data = off
                off += s.outlen + 1
        for s in self.subs:
            if s.inlen or not s.outlen:
                s.out_iocs = off
                off += 1
        self.out_length = max(40, off)


# --- blocks ----------------------------------------------------------------------------------------


def iocr_block(dev, kind, frame_id, rt_class=1, multicast=IDENTIFY_GROUP):
    data, iocs = [], []
    for s in dev.subs:
        if kind == 1:
            if s.in_data is not None:
                data.append(pn.IOCRAPIObject(SlotNumber=s.slot, SubslotNumber=s.subslot, FrameOffset=s.in_data))
            if s.in_iocs is not None:
                iocs.append(pn.IOCRAPIObject(SlotNumber=s.slot, SubslotNumber=s.subslot, FrameOffset=s.in_iocs))
        else:
            if s.out_data is not None:
                data.append(pn.IOCRAPIObject(SlotNumber=s.slot, SubslotNumber=s.subslot, FrameOffset=s.out_data))
            if s.out_iocs is not None:
                iocs.append(pn.IOCRAPIObject(SlotNumber=s.slot, SubslotNumber=s.subslot, FrameOffset=s.out_iocs))
    return pn.IOCRBlockReq(IOCRType=kind, IOCRReference=kind, LT=0x8892, IOCRProperties_RTClass=rt_class,
                           DataLength=dev.in_length if kind == 1 else dev.out_length, FrameID=frame_id,
                           SendClockFactor=SEND_CLOCK, ReductionRatio=REDUCTION, Phase=1, Sequence=0,
                           FrameSendOffset=0xFFFFFFFF, WatchdogFactor=WATCHDOG, DataHoldFactor=WATCHDOG,
                           IOCRTagHeader_IOUserPriority=6, IOCRTagHeader_IOCRVLANID=0,
                           IOCRMulticastMACAdd=multicast,
                           APIs=[pn.IOCRAPI(API=0, IODataObjects=data, IOCSs=iocs)])


def expected_blocks(dev, wrong=None, one_block=False):
    """One ExpectedSubmoduleBlockReq per slot, as most controllers send them; with one_block a single
    block whose NumberOfAPIs counts one (API, slot) entry per module, as others do."""
    blocks = []
    slots = []
    for s in dev.subs:
        if (s.api, s.slot) not in slots:
            slots.append((s.api, s.slot))
    for api, slot in slots:
        subs = []
        mident = 0
        for s in dev.subs:
            if (s.api, s.slot) != (api, slot):
                continue
            mident = s.module_ident
            descs = []
            if s.inlen or not s.outlen:
                descs.append(pn.ExpectedSubmoduleDataDescription(DataDescription=1, SubmoduleDataLength=s.inlen,
                                                                 LengthIOCS=1, LengthIOPS=1))
            if s.outlen:
                descs.append(pn.ExpectedSubmoduleDataDescription(DataDescription=2, SubmoduleDataLength=s.outlen,
                                                                 LengthIOCS=1, LengthIOPS=1))
            kind = (1 if s.inlen else 0) | (2 if s.outlen else 0)
            ident = s.ident + 0x100 if s is wrong else s.ident
            subs.append(pn.ExpectedSubmodule(SubslotNumber=s.subslot, SubmoduleIdentNumber=ident,
                                             SubmoduleProperties_Type=kind, DataDescription=descs))
        blocks.append(pn.ExpectedSubmoduleAPI(API=api, SlotNumber=slot, ModuleIdentNumber=mident,
                                              ModuleProperties=0, Submodules=subs))
    if one_block:
        return [pn.ExpectedSubmoduleBlockReq(APIs=blocks)]
    return [pn.ExpectedSubmoduleBlockReq(APIs=[entry]) for entry in blocks]


def walk_blocks(data):
    """(type, version, body, whole block) for each block of a response."""
    out = []
    off = 0
    while off + 6 <= len(data):
        btype, blen = struct.unpack_from(">HH", data, off)
        end = off + 4 + blen
        if end > len(data) or blen < 2:
            raise Fail("block 0x%04X at %d: length %d runs past the %d bytes" % (btype, off, blen, len(data)))
        out.append((btype, (data[off + 4], data[off + 5]), data[off + 6:end], data[off:end]))
        off = end
    if off != len(data):
        raise Fail("%d stray bytes after the blocks" % (len(data) - off))
    return out


# --- the controller --------------------------------------------------------------------------------


class Controller:
    def __init__(self, args, dev):
        self.args = args
        self.dev = dev
        self.own_mac = open("/sys/class/net/%s/address" % args.iface).read().strip()
        self.own_mac_b = mac_bytes(self.own_mac)
        self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.udp.bind(("0.0.0.0", PNIO_PORT))
        probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        probe.connect((dev.ip, PNIO_PORT))
        self.own_ip = probe.getsockname()[0]
        probe.close()
        self.rt = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
        self.rt.bind((args.iface, 0))
        self.t0 = time.monotonic()
        # RPC client state: one activity for every call of the run.
        self.activity = uuid.uuid4()
        self.seq = 0
        self.server_boot = 0
        self.answers = {}
        self.boot = int(time.time()) & 0xFFFFFFFF
        # AR state.
        self.ar = uuid.uuid4()
        self.session = 1
        self.output_fid = None
        self.sending = False
        self.next_send = 0.0
        self.out_counter = 0
        self.out_sent = 0
        self.last_out = None
        self.inputs = []  # (time, cycle counter, data status, transfer status, C_SDU)
        self.app_ready = []  # (time, ARUUID, session key, command)
        self.rta_errs = []  # (time, frame id, dst, src, status bytes)
        self.alarms = []  # (time, frame id, VarPart, SendSeqNum, source MAC)
        self.plug_ready = []  # (time, AlarmSequenceNumber)
        self.withhold = False  # alarms are recorded, not acknowledged
        # RTA numbers per alarm CR (FrameID): the first DATA carries 0xFFFF, the next 0x0000.
        self.rta_send_seq = {}
        self.rta_last_sent = {}
        self.rta_last_rx = {}
        # Frames for other callers of the same controller (device_hostile.py): DCP answers as (time,
        # FrameID, DCP PDU), and RPC PDUs of other activities as (time, packet type, activity, sequence
        # number, body).
        self.dcp = []
        self.stray = []

    def now(self):
        return time.monotonic() - self.t0

    # ---- the loop: output frames on time, input frames and device requests as they come

    def pump(self, seconds, until=None):
        end = time.monotonic() + seconds
        while True:
            if until and until():
                return True
            t = time.monotonic()
            if t >= end:
                return until() if until else True
            if self.sending and t >= self.next_send:
                self.send_output()
                # Keep the grid; after a stall restart it rather than sending a burst.
                self.next_send += CYCLE_S
                if self.next_send < t:
                    self.next_send = t + CYCLE_S
            wait = end - t
            if self.sending:
                wait = min(wait, max(0.0, self.next_send - t))
            r, _, _ = select.select([self.udp, self.rt], [], [], wait)
            if self.rt in r:
                self.read_rt()
            if self.udp in r:
                self.read_udp()

    # ---- RPC

    def rpc_header(self, ptype, flags1, obj, iface, act, seq, opnum, boot, length, fragnum=0, serial=0):
        return struct.pack("<BBBB3sB16s16s16sIIIHHHHHBB", 4, ptype, flags1, 0, b"\x10\x00\x00", serial >> 8,
                           obj.bytes_le, iface.bytes_le, act.bytes_le, boot, 1, seq, opnum, 0xFFFF, 0xFFFF,
                           length, fragnum, 0, serial & 0xFF)

    def send_udp(self, payload, addr):
        frame = (Ether(dst=mac_text(self.dev.mac), src=self.own_mac) / IP(src=self.own_ip, dst=addr[0]) /
                 UDP(sport=PNIO_PORT, dport=addr[1]) / pn.Raw(payload))
        self.rt.send(raw(frame))

    def call(self, opnum, blocks, step, args_max=16384, timeout=3.0):
        """One request to the device; answers (PNIO status bytes, response block data)."""
        body = b"".join(raw(b) if not isinstance(b, bytes) else b for b in blocks)
        req = pn.DceRpc4(ptype=0, flags1=0x20, object=self.dev.object_uuid, if_id=DEVICE_INTERFACE,
                         act_id=self.activity, seqnum=self.seq, opnum=opnum, server_boot=self.server_boot,
                         if_vers=1) / pn.PNIOServiceReqPDU(args_max=args_max, blocks=[pn.Raw(body)])
        seq = self.seq
        self.seq += 1
        self.send_udp(raw(req), (self.dev.ip, PNIO_PORT))
        if not self.pump(timeout, lambda: seq in self.answers):
            raise NoAnswer(step)
        status, data = self.answers.pop(seq)
        return status, data

    def read_udp(self):
        data, addr = self.udp.recvfrom(65535)
        if len(data) < 80 or data[0] != 4:
            raise Fail("UDP from %s: not a connectionless RPC PDU" % (addr,))
        little = data[4] & 0x10
        e = "<" if little else ">"

        def u(off):
            return uuid.UUID(bytes_le=data[off:off + 16]) if little else uuid.UUID(bytes=data[off:off + 16])

        ptype, flags1 = data[1], data[2]
        obj, iface, act = u(8), u(24), u(40)
        boot, = struct.unpack_from(e + "I", data, 56)
        seq, = struct.unpack_from(e + "I", data, 64)
        opnum, = struct.unpack_from(e + "H", data, 68)
        length, fragnum = struct.unpack_from(e + "HH", data, 74)
        body = data[80:80 + length]
        check(len(body) == length, "RPC PDU shorter than its fragment length")
        if act != self.activity and ptype != 0:
            self.stray.append((self.now(), ptype, act, seq, body))
        elif ptype == 2 and act == self.activity:  # response to one of our calls
            check(not flags1 & 0x04, "fragmented response (flags1 0x%02X): not expected for these calls" % flags1)
            check(iface == DEVICE_INTERFACE, "response names interface %s" % iface)
            check(obj == self.dev.object_uuid, "response names object %s" % obj)
            self.server_boot = boot
            check(len(body) >= 20, "response body of %d bytes" % len(body))
            status, args_len, maxc, offs, actual = struct.unpack_from(e + "IIIII", body, 0)
            check(args_len == len(body) - 20, "ArgsLength %d for %d bytes" % (args_len, len(body) - 20))
            check(actual == args_len and offs == 0, "NDR array: offset %d, actual count %d" % (offs, actual))
            self.answers[seq] = (struct.pack(">I", status), body[20:20 + args_len])
        elif ptype in (3, 6) and act == self.activity:
            st, = struct.unpack_from(e + "I", body, 0) if len(body) >= 4 else (0,)
            raise Fail("the device answered call %d with %s 0x%08X" % (seq, "a fault" if ptype == 3 else "a reject",
                                                                      st))
        elif ptype == 0:
            self.serve_request(addr, data, e, obj, iface, act, seq, opnum, body, fragnum)
        elif ptype == 7:
            pass  # ack of our response
        else:
            log("  note: RPC packet type %d from %s ignored" % (ptype, addr))

    def serve_request(self, addr, data, e, obj, iface, act, seq, opnum, body, fragnum):
        """The device's ApplicationReady: the controller is the RPC server for it."""
        check(iface == CONTROLLER_INTERFACE, "device request for interface %s, not the controller's" % iface)
        check(obj == CONTROLLER_OBJECT, "device request names object %s, not the CMInitiatorObjectUUID" % obj)
        check(opnum == 4, "device request with opnum %d" % opnum)
        check(len(body) >= 20, "device request body of %d bytes" % len(body))
        args_max, args_len, maxc, offs, actual = struct.unpack_from(e + "IIIII", body, 0)
        blocks = walk_blocks(body[20:20 + args_len])
        check(len(blocks) >= 1 and blocks[0][0] in (0x0112, 0x0113),
              "device request blocks %s, not IODControlReq 0x0112 or 0x0113" % ["0x%04X" % b[0] for b in blocks])
        btype, ver, b, whole = blocks[0]
        check(len(whole) == 32 and ver == (1, 0), "ApplicationReady block of %d bytes, version %s" % (len(whole), ver))
        ar = uuid.UUID(bytes=b[2:18])
        session, alarm_seq, command, props = struct.unpack_from(">HHHH", b, 18)
        if btype == 0x0113:
            self.plug_ready.append((self.now(), alarm_seq))
        else:
            self.app_ready.append((self.now(), ar, session, command))
        log("  %.3f s: ApplicationReady 0x%04X from %s:%d (AR %s, session %d, command 0x%04X)" %
            (self.now(), btype, addr[0], addr[1], ar, session, command))
        res = pn.IODControlRes(block_type=0x8000 | btype, ARUUID=str(ar), SessionKey=session,
                               AlarmSequenceNumber=alarm_seq, ControlCommand_Done=1)
        rb = raw(res)
        check(len(rb) == 32, "built IODControlRes of %d bytes" % len(rb))
        # Answered in little-endian representation whatever the request used.
        out = struct.pack("<IIIII", 0, len(rb), args_max, 0, len(rb)) + rb
        hdr = self.rpc_header(2, 0x0A, obj, iface, act, seq, opnum, self.boot, len(out), fragnum)
        self.send_udp(hdr + out, addr)

    # ---- RT and RTA frames

    def read_rt(self):
        frame, addr = self.rt.recvfrom(2048)
        if addr[2] == PACKET_OUTGOING:
            return
        off = 12
        etype, = struct.unpack_from(">H", frame, off)
        if etype == 0x8100:
            off += 4
            etype, = struct.unpack_from(">H", frame, off)
        if etype != ETH_P_PNIO or len(frame) < off + 4:
            return
        fid, = struct.unpack_from(">H", frame, off + 2)
        pdu = frame[off + 4:]
        t = self.now()
        if fid in (0xFEFD, 0xFEFF):
            self.dcp.append((t, fid, bytes(pdu)))
            return
        if fid == INPUT_FRAME_ID:
            check(frame[6:12] == self.dev.mac, "input frame from %s" % mac_text(frame[6:12]))
            check(frame[0:6] == self.own_mac_b, "input frame to %s" % mac_text(frame[0:6]))
            n = self.dev.in_length
            check(len(pdu) >= n + 4, "input frame with %d bytes after the FrameID for DataLength %d" % (len(pdu), n))
            cc, ds, ts = struct.unpack_from(">HBB", pdu, n)
            self.inputs.append((t, cc, ds, ts, pdu[:n]))
        elif fid in (0xFC01, 0xFE01):
            self.read_rta(t, fid, frame, pdu)

    def read_rta(self, t, fid, frame, pdu):
        check(len(pdu) >= 12, "RTA PDU of %d bytes" % len(pdu))
        dst, src, ptype, flags, sseq, aseq, vlen = struct.unpack_from(">HHBBHHH", pdu, 0)
        kind = ptype & 0x0F
        var = pdu[12:12 + vlen]
        if kind == RTA_ERR:
            check(vlen == 4 and len(var) == 4, "RTA-ERR with VarPartLen %d" % vlen)
            self.rta_errs.append((t, fid, dst, src, bytes(var)))
            log("  %.3f s: RTA-ERR on 0x%04X, endpoints %d <- %d, PNIO status %s%s" % (t, fid, dst, src, hexs(var),
                                                                                   RTA_ERR_MEANING.get(bytes(var), "")))
        elif kind == RTA_DATA:
            self.alarms.append((t, fid, bytes(var), sseq, bytes(frame[6:12])))
            log("  %.3f s: alarm on 0x%04X, SendSeqNum 0x%04X: %s" % (t, fid, sseq, hexs(var[:28])))
            if self.withhold:
                return
            repeat = self.rta_last_rx.get(fid) == sseq
            self.rta_last_rx[fid] = sseq
            self.send_rta(fid, src, RTA_ACK, b"")
            if len(var) >= 26 and not repeat:
                btype, = struct.unpack_from(">H", var, 0)
                if btype in (0x0001, 0x0002):
                    self.send_rta(fid, src, RTA_DATA, self.alarm_ack(var))
        # ACK and NACK of our own acknowledgements need nothing.

    @staticmethod
    def alarm_ack(var):
        """The AlarmAck block for a notification: AlarmType, API, slot, subslot and specifier echoed."""
        btype, = struct.unpack_from(">H", var, 0)
        return struct.pack(">HHBB", 0x8000 | btype, 18, 1, 0) + var[6:16] + var[24:26] + b"\x00\x00\x00\x00"

    def send_rta(self, fid, dst_ref, kind, var, src_mac=None):
        if kind == RTA_DATA:
            seq = self.rta_send_seq.get(fid, 0xFFFF)
            self.rta_last_sent[fid] = seq
            self.rta_send_seq[fid] = (seq + 1) & 0x7FFF
            flags = 0x11
        else:
            seq = self.rta_last_sent.get(fid, 0xFFFE)
            flags = 0x01
        pdu = struct.pack(">HHHBBHHH", fid, dst_ref, LOCAL_ALARM_REF, 0x10 | kind, flags, seq,
                          self.rta_last_rx.get(fid, 0xFFFE), len(var)) + var
        tag = struct.pack(">HH", 0x8100, 0xC000 if fid == 0xFC01 else 0xA000)
        frame = self.dev.mac + (src_mac or self.own_mac_b) + tag + struct.pack(">H", ETH_P_PNIO) + pdu
        self.rt.send(frame.ljust(64, b"\x00"))

    def send_output(self):
        n = self.dev.out_length
        sdu = bytearray(n)
        for s in self.dev.subs:
            if s.out_data is not None:
                for i in range(s.outlen):
                    sdu[s.out_data + i] = (self.out_sent + i) & 0xFF
                sdu[s.out_data + s.outlen] = 0x80  # IOPS good
            if s.out_iocs is not None:
                sdu[s.out_iocs] = 0x80  # IOCS good
        self.out_counter = (self.out_counter + COUNTER_STEP) & 0xFFFF
        frame = (self.dev.mac + self.own_mac_b + struct.pack(">HHHH", 0x8100, 0xC000, ETH_P_PNIO, self.output_fid) +
                 bytes(sdu) + struct.pack(">HBB", self.out_counter, 0x35, 0x00))
        self.rt.send(frame)
        self.out_sent += 1
        self.last_out = self.now()

    # ---- CM steps

    def connect(self, wrong=None, one_block=False, ar_type=1, rt_class=1, input_fid=None, output_fid=0xFFFF,
                input_group=IDENTIFY_GROUP):
        input_fid = INPUT_FRAME_ID if input_fid is None else input_fid
        ar = pn.ARBlockReq(ARType=ar_type, ARUUID=str(self.ar), SessionKey=self.session,
                           CMInitiatorMacAdd=self.own_mac, CMInitiatorObjectUUID=str(CONTROLLER_OBJECT),
                           ARProperties_State=1, ARProperties_ParametrizationServer=1,
                           CMInitiatorActivityTimeoutFactor=100, CMInitiatorUDPRTPort=0x8892,
                           CMInitiatorStationName=STATION_NAME)
        check(struct.unpack_from(">I", raw(ar), 48)[0] == 0x00000011, "ARProperties as built")
        blocks = [ar, iocr_block(self.dev, 1, input_fid, rt_class, input_group),
                  iocr_block(self.dev, 2, output_fid, rt_class),
                  pn.AlarmCRBlockReq(AlarmCRType=1, LT=0x8892, RTATimeoutFactor=1, RTARetries=3,
                                     LocalAlarmReference=LOCAL_ALARM_REF, MaxAlarmDataLength=200,
                                     AlarmCRTagHeaderHigh=0xC000, AlarmCRTagHeaderLow=0xA000)]
        expected = expected_blocks(self.dev, wrong, one_block)
        if one_block:
            check(len(expected) == 1 and len(expected[0].APIs) == len({(s.api, s.slot) for s in self.dev.subs}),
                  "one ExpectedSubmoduleBlockReq with an entry per module")
        blocks += expected
        status, data = self.call(0, blocks, "Connect")
        check(status == b"\0\0\0\0", "Connect answered with PNIO status %s" % hexs(status))
        res = walk_blocks(data)
        types = [b[0] for b in res]
        log("  Connect answered: blocks %s" % " ".join("0x%04X" % x for x in types))
        arres = [b for b in res if b[0] == 0x8101]
        check(len(arres) == 1, "one ARBlockRes expected")
        _, ver, b, whole = arres[0]
        check(len(whole) == 34 and ver == (1, 0), "ARBlockRes of %d bytes, version %s" % (len(whole), ver))
        artype, = struct.unpack_from(">H", b, 0)
        check(artype == ar_type and uuid.UUID(bytes=b[2:18]) == self.ar, "ARBlockRes names another AR")
        check(struct.unpack_from(">H", b, 18)[0] == self.session, "ARBlockRes session key")
        check(b[20:26] == self.dev.mac, "responder MAC %s, not the device's" % mac_text(b[20:26]))
        check(struct.unpack_from(">H", b, 26)[0] == 0x8892, "CMResponderUDPRTPort")
        iocrs = {}
        for _, ver, b, whole in (x for x in res if x[0] == 0x8102):
            check(len(whole) == 12, "IOCRBlockRes of %d bytes" % len(whole))
            kind, ref, fid = struct.unpack_from(">HHH", b, 0)
            iocrs[kind] = (ref, fid)
        check(set(iocrs) == {1, 2}, "IOCRBlockRes types %s" % sorted(iocrs))
        check(iocrs[1] == (1, input_fid), "input IOCRBlockRes %s" % (iocrs[1],))
        ref, fid = iocrs[2]
        # The device chooses the output FrameID unless the controller gave one (RT class 3).
        low, high = (output_fid, output_fid) if output_fid != 0xFFFF else (0xC000, 0xF7FF)
        check(ref == 2 and low <= fid <= high and fid != input_fid,
              "output IOCRBlockRes reference %d, FrameID 0x%04X" % (ref, fid))
        self.input_fid = input_fid
        self.output_fid = fid
        alarm = [b for b in res if b[0] == 0x8103]
        check(len(alarm) == 1, "one AlarmCRBlockRes expected")
        kind, ref, maxlen = struct.unpack_from(">HHH", alarm[0][2], 0)
        check(kind == 1 and 200 <= maxlen <= 1432, "AlarmCRBlockRes type %d, MaxAlarmDataLength %d" % (kind, maxlen))
        self.device_alarm_ref = ref
        log("  AR established on the wire: output FrameID 0x%04X, device alarm reference %d" % (fid, ref))
        # The provider starts with the connect's answer.
        self.sending = True
        self.next_send = time.monotonic()
        return res

    def control(self, block_type, command_field, opnum, step, alarm_seq=0):
        req = pn.IODControlReq(block_type=block_type, ARUUID=str(self.ar), SessionKey=self.session,
                               AlarmSequenceNumber=alarm_seq, **{command_field: 1})
        status, data = self.call(opnum, [req], step)
        check(status == b"\0\0\0\0", "%s answered with PNIO status %s" % (step, hexs(status)))
        res = walk_blocks(data)
        check(len(res) == 1 and res[0][0] == 0x8000 | block_type,
              "%s answered with blocks %s" % (step, ["0x%04X" % b[0] for b in res]))
        b = res[0][2]
        check(uuid.UUID(bytes=b[2:18]) == self.ar and struct.unpack_from(">H", b, 18)[0] == self.session,
              "%s answer names another AR or session" % step)
        command, = struct.unpack_from(">H", b, 22)
        check(command == 0x0008, "%s answer with ControlCommand 0x%04X, not Done" % (step, command))

    def prm_end_and_ready(self):
        t = self.now()
        self.control(0x0110, "ControlCommand_PrmEnd", 4, "PrmEnd")
        log("  %.3f s: PrmEnd answered" % self.now())
        if not self.pump(3.0, lambda: self.app_ready):
            raise NoAnswer("ApplicationReady from the device")
        at, ar, session, command = self.app_ready[0]
        check(ar == self.ar and session == self.session, "ApplicationReady for another AR or session")
        check(command == 0x0002, "ApplicationReady with ControlCommand 0x%04X" % command)
        log("  ApplicationReady %.0f ms after PrmEnd" % ((at - t) * 1000))
        return at

    def release(self):
        self.control(0x0114, "ControlCommand_Release", 1, "Release")
        self.sending = False
        log("  %.3f s: Release answered" % self.now())

    # ---- checks of the input frames

    def check_inputs(self, since, until):
        """The input frames of [since, until] on the device's grid; answers the first frame whose provider
        status (DataStatus, TransferStatus, IOPS, IOCS) is not that of a running device, or None."""
        frames = [f for f in self.inputs if since <= f[0] <= until]
        expected = int((until - since) / CYCLE_S)
        # A loaded host stretches its cycles; the counter steps below catch frames actually lost.
        check(len(frames) >= expected - max(2, expected // 10),
              "%d input frames in %.1f s; about %d expected" % (len(frames), until - since, expected))
        for a, b in zip(frames, frames[1:]):
            step = (b[1] - a[1]) & 0xFFFF
            # A device whose task gave up periods moves its counter on by the time lost, so a step may
            # exceed one frame's; it never goes back, and stays within the gap allowed below.
            check(COUNTER_STEP <= step < 3 * COUNTER_STEP,
                  "cycle counter 0x%04X -> 0x%04X at %.3f s: %d frames' time" %
                  (a[1], b[1], b[0], step // COUNTER_STEP))
            check(b[0] - a[0] < 3 * CYCLE_S, "%.0f ms without input frame at %.3f s" % ((b[0] - a[0]) * 1000, b[0]))
        log("  %d input frames in %.1f s, the cycle counter in steps of %d" % (len(frames), until - since,
                                                                             COUNTER_STEP))
        for t, cc, ds, ts, sdu in frames:
            bad = []
            if ds & 0x35 != 0x35:
                bad.append("DataStatus 0x%02X (primary, valid, run and no problem expected)" % ds)
            if ts != 0:
                bad.append("TransferStatus 0x%02X" % ts)
            for s in self.dev.subs:
                if s.in_data is not None and sdu[s.in_data + s.inlen] != 0x80:
                    bad.append("IOPS 0x%02X of %s" % (sdu[s.in_data + s.inlen], s.name()))
                if s.in_iocs is not None and sdu[s.in_iocs] != 0x80:
                    bad.append("IOCS 0x%02X for %s" % (sdu[s.in_iocs], s.name()))
            if bad:
                return "at %.3f s: %s" % (t, ", ".join(bad))
        log("  DataStatus 0x%02X, IOPS and IOCS good" % frames[-1][2])
        return None

    # ---- records

    def read_record(self, slot, subslot, index, step, length=4096, args_max=None):
        req = pn.IODReadReq(seqNum=self.seq & 0xFFFF, ARUUID=str(self.ar), API=0, slotNumber=slot,
                            subslotNumber=subslot, index=index, recordDataLength=length)
        status, data = self.call(2, [req], step, args_max=args_max or length + 64)
        if status != b"\0\0\0\0":
            return status, None
        check(len(data) >= 64, "%s: answer of %d bytes" % (step, len(data)))
        btype, blen = struct.unpack_from(">HH", data, 0)
        check(btype == 0x8009 and blen == 60, "%s: header block 0x%04X length %d" % (step, btype, blen))
        rec_len, = struct.unpack_from(">I", data, 36)
        check(struct.unpack_from(">H", data, 34)[0] == index, "%s: answer for another index" % step)
        check(rec_len == len(data) - 64, "%s: RecordDataLength %d with %d data bytes" % (step, rec_len, len(data) - 64))
        return status, data[64:]

    def write_record(self, slot, subslot, index, payload, step):
        req = pn.IODWriteReq(seqNum=self.seq & 0xFFFF, ARUUID=str(self.ar), API=0, slotNumber=slot,
                             subslotNumber=subslot, index=index) / pn.Raw(payload)
        status, data = self.call(3, [req], step)
        check(len(data) >= 64, "%s: answer of %d bytes" % (step, len(data)))
        btype, blen = struct.unpack_from(">HH", data, 0)
        check(btype == 0x8008 and blen == 60, "%s: header block 0x%04X length %d" % (step, btype, blen))
        return status, data[44:48]


# --- modes -----------------------------------------------------------------------------------------


def device_groups():
    """The link-layer groups the device's interface has joined, or None when its namespace is not known."""
    ns = os.environ.get("KOLVARIS_DEVICE_NETNS")
    if not ns:
        return None
    import subprocess
    out = subprocess.run(["ip", "-n", ns, "maddr", "show", "dev", "veth-dev"], capture_output=True, text=True).stdout
    return {w[1] for w in (line.split() for line in out.splitlines()) if len(w) >= 2 and w[0] == "link"}


def mode_exchange(c, args, one_block=False):
    c.connect(one_block=one_block, input_group=INPUT_GROUP)
    c.prm_end_and_ready()
    # A few cycles for the device to see the answer, then the exchange proper.
    c.pump(3 * CYCLE_S)
    groups = device_groups()
    if groups is not None:
        check(INPUT_GROUP in groups, "the device's interface has not joined the input CR's group %s: %s" %
              (INPUT_GROUP, sorted(groups)))
    since = c.now()
    c.pump(args.seconds)
    status = c.check_inputs(since, c.now())
    check(not c.rta_errs, "RTA-ERR during data exchange")
    c.release()
    released = c.now()
    c.pump(1.0)
    late = [f for f in c.inputs if f[0] > released + 0.3]
    check(not late, "%d input frames more than 300 ms after the release" % len(late))
    log("  no input frames after the release; %d output frames sent" % c.out_sent)
    groups = device_groups()
    if groups is not None:
        check(INPUT_GROUP not in groups, "the device's interface keeps the group %s after the release" % INPUT_GROUP)
        log("  the device's interface joined %s while the AR lasted and left it with the release" % INPUT_GROUP)
    if status:
        raise NotYet("the device's provider frames do not show a running device in data exchange: " + status)


def mode_exchange_one_block(c, args):
    mode_exchange(c, args, one_block=True)


def mode_modulediff(c, args):
    wrong = next(s for s in c.dev.subs if s.inlen)
    res = c.connect(wrong)
    diffs = [b for b in res if b[0] == 0x8104]
    check(len(diffs) == 1, "no ModuleDiffBlock for submodule ident 0x%X at %s" % (wrong.ident + 0x100, wrong.name()))
    _, ver, b, whole = diffs[0]
    check(ver == (1, 0), "ModuleDiffBlock version %s" % (ver,))
    napis, = struct.unpack_from(">H", b, 0)
    check(napis == 1, "ModuleDiffBlock with %d APIs" % napis)
    api, nmods = struct.unpack_from(">IH", b, 2)
    check(api == wrong.api and nmods == 1, "API %d with %d modules" % (api, nmods))
    slot, mident, mstate, nsubs = struct.unpack_from(">HIHH", b, 8)
    check(slot == wrong.slot and mident == wrong.module_ident,
          "module entry slot %d ident 0x%X, expected slot %d ident 0x%X" % (slot, mident, wrong.slot,
                                                                            wrong.module_ident))
    check(mstate == 0x0002, "ModuleState 0x%04X, not ProperModule" % mstate)
    check(nsubs == 1, "%d submodule entries" % nsubs)
    subslot, sident, sstate = struct.unpack_from(">HIH", b, 18)
    check(len(b) == 26, "ModuleDiffBlock body of %d bytes for one submodule" % len(b))
    check(subslot == wrong.subslot, "submodule entry for subslot 0x%X" % subslot)
    check(sident in (wrong.ident, wrong.ident + 0x100), "submodule ident 0x%X" % sident)
    check(sstate & 0x8000 and (sstate >> 11) & 0xF == 2,
          "SubmoduleState 0x%04X: FormatIndicator and IdentInfo Wrong expected" % sstate)
    log("  ModuleDiffBlock: slot %d subslot %d ModuleState 0x%04X SubmoduleState 0x%04X, submodule ident 0x%X (%s)" %
        (slot, subslot, mstate, sstate, sident, "the real one" if sident == wrong.ident else "the expected one"))
    c.release()


def mode_watchdog(c, args):
    c.connect()
    c.prm_end_and_ready()
    c.pump(max(2.0, 10 * CYCLE_S))
    check(not c.rta_errs, "RTA-ERR before the outputs stopped")
    c.sending = False
    stopped = c.last_out
    log("  %.3f s: outputs stopped after %d frames" % (stopped, c.out_sent))
    limit = (WATCHDOG + 3) * CYCLE_S + 1.0
    if not c.pump(limit + 1.0, lambda: c.rta_errs):
        raise NoAnswer("RTA-ERR after the watchdog time")
    t, fid, dst, src, status = c.rta_errs[0]
    delay = t - stopped
    log("  RTA-ERR %.0f ms after the last output frame (watchdog %.0f ms)" % (delay * 1000,
                                                                              WATCHDOG * CYCLE_S * 1000))
    check(status == bytes([0xCF, 0x81, 0xFD, 0x05]), "RTA-ERR status %s, not CF 81 FD 05" % hexs(status))
    check(dst == LOCAL_ALARM_REF, "RTA-ERR to alarm reference %d, not ours (%d)" % (dst, LOCAL_ALARM_REF))
    check(delay >= (WATCHDOG - 1) * CYCLE_S, "the AR was aborted before the watchdog time")
    check(delay <= limit, "the AR was aborted only after %.0f ms" % (delay * 1000))
    c.pump(1.0)
    late = [f for f in c.inputs if f[0] > t + 0.3]
    check(not late, "%d input frames more than 300 ms after the abort" % len(late))
    log("  no input frames after the abort")


def mode_records(c, args):
    c.connect()
    ok = b"\0\0\0\0"

    # I&M1 written and read back.
    function, location = b"peer-function".ljust(32), b"peer-location".ljust(22)
    im1 = raw(pn.IM1Block(IMTagFunction=function, IMTagLocation=location))
    status, st = c.write_record(0, 1, 0xAFF1, im1, "write I&M1")
    check(status == ok and st == ok, "write I&M1: status %s / %s" % (hexs(status), hexs(st)))
    status, data = c.read_record(0, 1, 0xAFF1, "read I&M1")
    check(status == ok, "read I&M1: status %s" % hexs(status))
    check(data == im1, "I&M1 read back: %s" % data.hex())
    log("  I&M1 written and read back")

    # I&M0 and I&M0FilterData.
    status, data = c.read_record(0, 1, 0xAFF0, "read I&M0")
    check(status == ok, "read I&M0: status %s" % hexs(status))
    check(len(data) == 60 and struct.unpack_from(">HHBB", data, 0) == (0x0020, 56, 1, 0), "I&M0 block header")
    check(struct.unpack_from(">H", data, 6)[0] == c.dev.vendor, "I&M0 VendorID")
    check(struct.unpack_from(">H", data, 56)[0] == 0x0101, "I&M0 IM_Version")
    log("  I&M0: order id %r, IM_Supported 0x%04X" % (data[8:28].decode(errors="replace").rstrip(),
                                                    struct.unpack_from(">H", data, 58)[0]))
    status, data = c.read_record(0, 1, 0xF840, "read I&M0FilterData")
    check(status == ok, "read I&M0FilterData: status %s" % hexs(status))
    blocks = walk_blocks(data)
    check([b[0] for b in blocks][:1] == [0x0030] and blocks[-1][0] == 0x0032,
          "I&M0FilterData blocks %s" % ["0x%04X" % b[0] for b in blocks])
    body = blocks[0][2]
    napis, = struct.unpack_from(">H", body, 0)
    listed = []
    off = 2
    for _ in range(napis):
        api, nmods = struct.unpack_from(">IH", body, off)
        off += 6
        for _ in range(nmods):
            slot, mident, nsubs = struct.unpack_from(">HIH", body, off)
            off += 8
            for _ in range(nsubs):
                subslot, sident = struct.unpack_from(">HI", body, off)
                off += 6
                listed.append((api, slot, subslot, mident, sident))
    real = [(s.api, s.slot, s.subslot, s.module_ident, s.ident) for s in c.dev.subs if s.module_ident]
    check(sorted(listed) == sorted(real), "I&M0FilterData lists %s" % listed)
    log("  I&M0FilterData lists the %d submodules" % len(listed))

    # PDev records of the port and the interface.
    port = next((s for s in c.dev.subs if s.subslot & 0xF000 == 0x8000 and s.subslot & 0xFF), None)
    iface = next((s for s in c.dev.subs if s.subslot == 0x8000), None)
    check(port and iface, "the scenario has no interface and port submodules")
    status, data = c.read_record(port.slot, port.subslot, 0x802A, "read PDPortDataReal")
    check(status == ok, "read PDPortDataReal: status %s" % hexs(status))
    blocks = walk_blocks(data)
    check(blocks[0][0] == 0x020F, "PDPortDataReal block 0x%04X" % blocks[0][0])
    b = blocks[0][2]
    check(struct.unpack_from(">HH", b, 2) == (port.slot, port.subslot), "PDPortDataReal slot and subslot")
    own_port = b[7:7 + b[6]]
    log("  PDPortDataReal: own port id %r" % own_port.decode(errors="replace"))
    status, data = c.read_record(iface.slot, iface.subslot, 0x8080, "read PDInterfaceDataReal")
    check(status == ok, "read PDInterfaceDataReal: status %s" % hexs(status))
    blocks = walk_blocks(data)
    check(blocks[0][0] == 0x0240, "PDInterfaceDataReal block 0x%04X" % blocks[0][0])
    b = blocks[0][2]
    chassis = b[1:1 + b[0]]
    check(chassis == c.dev.name.encode(), "PDInterfaceDataReal chassis id %r" % chassis)
    off = (2 + 1 + b[0] + 3) // 4 * 4 - 2  # padded to 4 from the block start
    check(b[off:off + 6] == c.dev.mac, "PDInterfaceDataReal MAC %s" % mac_text(b[off:off + 6]))
    check(socket.inet_ntoa(b[off + 8:off + 12]) == c.dev.ip, "PDInterfaceDataReal IP %s" %
          socket.inet_ntoa(b[off + 8:off + 12]))
    log("  PDInterfaceDataReal: %s, %s, %s" % (chassis.decode(), mac_text(b[off:off + 6]), c.dev.ip))

    # PDPortDataCheck with CheckPeers, read back.
    peer_port, peer_chassis = b"port-001", b"kvx-peer-controller"
    peers = bytes([1, len(peer_port)]) + peer_port + bytes([len(peer_chassis)]) + peer_chassis
    cp = struct.pack(">HHBB", 0x020A, 0, 1, 0) + peers
    cp += b"\0" * (-len(cp) % 4)
    cp = cp[:2] + struct.pack(">H", len(cp) - 4) + cp[4:]
    check_rec = struct.pack(">HHBBHHH", 0x0200, 8 + len(cp), 1, 0, 0, port.slot, port.subslot) + cp
    status, st = c.write_record(port.slot, port.subslot, 0x802B, check_rec, "write PDPortDataCheck")
    check(status == ok and st == ok, "write PDPortDataCheck: status %s / %s" % (hexs(status), hexs(st)))
    status, data = c.read_record(port.slot, port.subslot, 0x802B, "read PDPortDataCheck")
    check(status == ok, "read PDPortDataCheck: status %s" % hexs(status))
    check(data == check_rec, "PDPortDataCheck read back: %s" % data.hex())
    log("  PDPortDataCheck (CheckPeers) written and read back")

    # WriteMultiple: I&M1 of the device (good) and I&M1 of an IO submodule, which has none (refused).
    bad = next(s for s in c.dev.subs if s.slot != 0)
    im1b = raw(pn.IM1Block(IMTagFunction=b"multiple".ljust(32), IMTagLocation=b"write".ljust(22)))
    wm = pn.IODWriteMultipleReq(seqNum=c.seq & 0xFFFF, ARUUID=str(c.ar), blocks=[
        pn.IODWriteReq(seqNum=c.seq & 0xFFFF, ARUUID=str(c.ar), API=0, slotNumber=0, subslotNumber=1,
                       index=0xAFF1) / pn.Raw(im1b),
        pn.IODWriteReq(seqNum=c.seq & 0xFFFF, ARUUID=str(c.ar), API=0, slotNumber=bad.slot,
                       subslotNumber=bad.subslot, index=0xAFF1) / pn.Raw(im1b)])
    status, data = c.call(3, [wm], "WriteMultiple")
    check(status == ok, "WriteMultiple: RPC status %s" % hexs(status))
    heads = walk_blocks(data)
    check([h[0] for h in heads] == [0x8008, 0x8008, 0x8008], "WriteMultiple answer blocks %s" %
          ["0x%04X" % h[0] for h in heads])
    idx = [struct.unpack_from(">H", h[3], 34)[0] for h in heads]
    check(idx == [0xE040, 0xAFF1, 0xAFF1], "WriteMultiple answer indexes %s" % ["0x%04X" % i for i in idx])
    check(struct.unpack_from(">HH", heads[2][3], 28) == (bad.slot, bad.subslot), "WriteMultiple answer order")
    first, second = heads[1][3][44:48], heads[2][3][44:48]
    check(first == ok, "WriteMultiple: I&M1 status %s" % hexs(first))
    check(second[0] == 0xDF and second[1] == 0x80 and second[2] & 0xF0 == 0xB0,
          "WriteMultiple: I&M1 of %s: status %s, an access error expected" % (bad.name(), hexs(second)))
    status, data = c.read_record(0, 1, 0xAFF1, "read I&M1 after WriteMultiple")
    check(status == ok and data == im1b, "I&M1 after WriteMultiple: %s" % (data.hex() if data else hexs(status)))
    log("  WriteMultiple: I&M1 of the device written, I&M1 of %s refused with %s" % (bad.name(), hexs(second)))

    # An index nobody serves.
    status, data = c.read_record(0, 1, 0xE040, "read an unserved index")
    check(status[0] == 0xDE and status[1] == 0x80 and status[2] == 0xB0,
          "read of index 0xE040: status %s, invalid index expected" % hexs(status))
    log("  read of index 0xE040 refused with %s" % hexs(status))

    c.prm_end_and_ready()
    c.pump(1.0)
    c.release()


def mode_alarm(c, args):
    c.connect()
    # PDPortDataCheck with CheckPeers while the port has no peer: a port data change alarm once the AR runs.
    port = next(s for s in c.dev.subs if s.subslot & 0xF000 == 0x8000 and s.subslot & 0xFF)
    peer_port, peer_chassis = b"port-001", b"kvx-peer-controller"
    cp = struct.pack(">HHBB", 0x020A, 0, 1, 0) + bytes([1, len(peer_port)]) + peer_port + \
        bytes([len(peer_chassis)]) + peer_chassis
    cp += b"\0" * (-len(cp) % 4)
    cp = cp[:2] + struct.pack(">H", len(cp) - 4) + cp[4:]
    check_rec = struct.pack(">HHBBHHH", 0x0200, 8 + len(cp), 1, 0, 0, port.slot, port.subslot) + cp
    status, st = c.write_record(port.slot, port.subslot, 0x802B, check_rec, "write PDPortDataCheck")
    check(status == b"\0\0\0\0" and st == b"\0\0\0\0", "write PDPortDataCheck: status %s / %s" %
          (hexs(status), hexs(st)))
    c.prm_end_and_ready()
    slot1 = next(s for s in c.dev.subs if s.slot == 1 and s.subslot == 1 and s.in_data is not None)

    if not c.pump(5.0, lambda: c.alarms):
        raise NoAnswer("port data change alarm for the missing peer")
    t, fid, var, sseq, src = c.alarms[0]
    check(sseq == 0xFFFF, "the first alarm's SendSeqNum 0x%04X, 0xFFFF expected" % sseq)
    atype, = struct.unpack_from(">H", var, 6)
    slot, subslot = struct.unpack_from(">HH", var, 12)
    check(atype == 14 and (slot, subslot) == (port.slot, port.subslot) and len(var) == 40,
          "AlarmType %d for slot %d subslot 0x%X, %d bytes: port data change of the port expected" %
          (atype, slot, subslot, len(var) + 32))
    usi, channel, props, err, ext = struct.unpack_from(">HHHHH", var, 26)
    check((usi, channel, err, ext) == (0x8002, 0x8000, 0x8001, 0x8005) and props & 0x1800 == 0x0800,
          "port alarm USI 0x%04X channel 0x%04X properties 0x%04X error 0x%04X/0x%04X" %
          (usi, channel, props, err, ext))
    log("  port data change alarm: no peer (0x8001/0x8005) appearing on subslot 0x%X" % subslot)
    status, diag = c.read_record(port.slot, port.subslot, 0x800A, "read the port's diagnosis")
    check(status == b"\0\0\0\0" and diag and b"\x80\x01\x80\x05" in diag,
          "the port's diagnosis record 0x800A: %s" % (diag.hex() if diag else hexs(status)))
    log("  the port's diagnosis record shows it")

    def wait_alarm(kind, within=20.0, sub=None):
        sub = sub or slot1
        n = len(c.alarms)
        if not c.pump(within, lambda: len(c.alarms) > n):
            raise NoAnswer("alarm of AlarmType %d" % kind)
        t, fid, var, sseq, src = c.alarms[n]
        check(len(var) >= 26, "alarm of %d bytes" % len(var))
        btype, blen, vh, vl, atype, api, slot, subslot, mident, sident, spec = \
            struct.unpack_from(">HHBBHIHHIIH", var, 0)
        check(fid == 0xFE01 and btype == 0x0002, "AlarmType %d on 0x%04X with block 0x%04X" % (kind, fid, btype))
        check(blen == len(var) - 4 and (vh, vl) == (1, 0), "notification block length %d, version %d.%d" %
              (blen, vh, vl))
        check(atype == kind, "AlarmType %d, %d expected" % (atype, kind))
        check((api, slot, subslot, mident, sident) == (sub.api, sub.slot, sub.subslot, sub.module_ident, sub.ident),
              "alarm for API %d slot %d subslot 0x%X idents 0x%X 0x%X" % (api, slot, subslot, mident, sident))
        check(spec & 0x7FF == n, "AlarmSpecifier 0x%04X: sequence number %d expected" % (spec, n))
        log("  AlarmType %d: %d bytes, SendSeqNum 0x%04X, AlarmSpecifier 0x%04X" % (atype, len(var) + 32, sseq, spec))
        return var, sseq

    def iops_of_slot1():
        c.pump(4 * CYCLE_S)
        t, cc, ds, ts, sdu = c.inputs[-1]
        return sdu[slot1.in_data + slot1.inlen], sdu[slot1.in_data:slot1.in_data + slot1.inlen]

    _, second = wait_alarm(1)
    check(second == 0x0000, "the second alarm's SendSeqNum 0x%04X, 0x0000 expected" % second)
    wait_alarm(12)
    wait_alarm(3)
    iops, data = iops_of_slot1()
    check(iops == 0x40 and data == bytes(len(data)), "pulled: IOPS 0x%02X, data %s" % (iops, hexs(data)))
    log("  pulled: IOPS 0x40, data zero")
    plug, _ = wait_alarm(4)
    seq = struct.unpack_from(">H", plug, 24)[0] & 0x7FF
    c.control(0x0111, "ControlCommand_PrmEnd", 4, "plug PrmEnd", alarm_seq=seq)
    if not c.pump(3.0, lambda: c.plug_ready):
        raise NoAnswer("ApplicationReady 0x0113 for the plug")
    check(c.plug_ready[0][1] == seq, "ApplicationReady of the plug names alarm %d, %d expected" %
          (c.plug_ready[0][1], seq))
    iops, _ = iops_of_slot1()
    check(iops == 0x80, "plugged: IOPS 0x%02X" % iops)
    log("  plugged: plug PrmEnd answered, ApplicationReady 0x0113 answered, IOPS 0x80")
    check(not c.rta_errs, "RTA-ERR while the alarms were acknowledged")

    # The host IO object bound to slot 2 reports a diagnosis with its error type (0x0100), then clears it:
    # a channel diagnosis (USI 0x8000) that the submodule's and the AR's diagnosis records show while it
    # stands, and that neither shows once it went.
    slot2 = next(s for s in c.dev.subs if s.slot == 2 and s.subslot == 1)
    channel = bytes.fromhex("8000" "8000" "0800" "0100")  # USI, channel, appearing, error type

    def diagnosis_records():
        out = []
        for index in (0x800A, 0xE00C):
            status, diag = c.read_record(slot2.slot, slot2.subslot, index, "read diagnosis 0x%04X" % index)
            check(status == b"\0\0\0\0", "diagnosis 0x%04X: status %s" % (index, hexs(status)))
            out.append(diag or b"")
        return out

    var, _ = wait_alarm(1, sub=slot2)
    check(len(var) == 34 and var[26:34] == channel, "IO object diagnosis alarm: %s" % hexs(var[26:]))
    records = diagnosis_records()
    check(all(channel in r for r in records),
          "diagnosis records while it stands: %s" % ", ".join(r.hex() for r in records))
    log("  IO object diagnosis: alarm USI 0x8000 error type 0x0100, shown by 0x800A and 0xE00C")
    var, _ = wait_alarm(12, sub=slot2)
    check(len(var) == 34 and var[26:28] == b"\x80\x00", "IO object diagnosis going: %s" % hexs(var[26:]))
    # The AR's record still holds the port's missing peer; the submodule's is empty.
    records = diagnosis_records()
    check(records[0] == b"" and channel not in records[1] and b"\x80\x01\x80\x05" in records[1],
          "diagnosis records once it went: %s" % ", ".join(r.hex() for r in records))
    log("  IO object diagnosis gone: 0x800A empty, 0xE00C holds only the port's")
    check(not c.rta_errs, "RTA-ERR while the alarms were acknowledged")

    # The last alarm is never acknowledged; an ACK and an alarm acknowledgement from another MAC with the
    # right references do not count.
    c.withhold = True
    var, sseq = wait_alarm(1)
    forged = bytes(c.own_mac_b[:5]) + bytes([c.own_mac_b[5] ^ 0x55])
    c.rta_last_rx[0xFE01] = sseq
    c.send_rta(0xFE01, c.device_alarm_ref, RTA_ACK, b"", src_mac=forged)
    c.send_rta(0xFE01, c.device_alarm_ref, RTA_DATA, c.alarm_ack(var), src_mac=forged)
    if not c.pump(10.0, lambda: c.rta_errs):
        raise NoAnswer("RTA-ERR after the unacknowledged alarm")
    sends = [a for a in c.alarms if a[3] == sseq and a[2] == var]
    check(len(sends) == 4, "the unacknowledged alarm went out %d times, RTARetries + 1 = 4 expected" % len(sends))
    gaps = [b[0] - a[0] for a, b in zip(sends, sends[1:])]
    check(all(g >= 0.08 for g in gaps), "repeats %s s apart, RTATimeoutFactor 1 = 100 ms" % gaps)
    t, fid, dst, src, status = c.rta_errs[0]
    check(status == bytes([0xCF, 0x81, 0xFD, 0x08]), "RTA-ERR %s, CF 81 FD 08 expected" % hexs(status))
    log("  unacknowledged alarm: %d sends %s s apart, then RTA-ERR %s" %
        (len(sends), ", ".join("%.2f" % g for g in gaps), hexs(status)))


SUBDOMAIN = uuid.UUID("5e5e0001-0002-0003-0004-000000000005")
IR_DATA = uuid.UUID("1a1a0001-0002-0003-0004-000000000006")


def block(btype, version_low, body):
    return struct.pack(">HHBB", btype, len(body) + 2, 1, version_low) + body


def sync_data_record():
    """PDSyncData as the device reads it back: send clock 1 ms, time-outs of 6 and 3 sync intervals."""
    name = b"sync-peer"
    body = (bytes(2) + SUBDOMAIN.bytes + struct.pack(">IIII", 0, 0, 1000, SEND_CLOCK) +
            struct.pack(">HHHHHBB", SEND_CLOCK, 6, 3, 0, 1, 0, 0xFF) + bytes([len(name)]) + name)
    while (len(body) + 6) % 4:
        body += b"\0"
    return block(0x0203, 2, body)


def ir_data_record(input_fid, output_fid):
    """PDIRData of one port: global data 1.2, the two CRs' frames with FrameDataProperties 2, one
    assignment and one phase."""
    glob = block(0x0206, 2, bytes(2) + IR_DATA.bytes + struct.pack(">II", 1500, 1) +
                 struct.pack(">IIII", 200, 300, 600, 125000))
    frames = b""
    for fid, offset, port in ((input_fid, 10000, 0), (output_fid, 20000, 1)):
        frames += struct.pack(">IHHHHHBBBBH", offset, 40, 1, 1, fid, 0x8892, port, 0, 1, 1 - port, 0)
    frame_data = block(0x0207, 1, bytes(2) + struct.pack(">I", 2) + frames)
    begin_end = block(0x0208, 0, bytes(2) + struct.pack(">HHI", input_fid, output_fid, 1) +
                      struct.pack(">I6II", 1, 0, 10000, 30000, 0, 20000, 40000, 1) + struct.pack(">HH", 0, 0))
    return block(0x0205, 1, bytes(2) + struct.pack(">HH", 0, 0x8000) + glob + frame_data + begin_end)


def mode_rtc3(c, args):
    """An RT class 3 AR sets up the interface: PDSyncData and PDIRData written and read back as written,
    PDevData holding both; PDIRData of an RT class 1 AR is refused with DF 80 B0 00."""
    ok = b"\0\0\0\0"
    c.connect(ar_type=0x0010, rt_class=3, input_fid=0x0100, output_fid=0x0101)
    c.sending = False  # no RT class 3 frames from a veth
    sync = sync_data_record()
    status, st = c.write_record(0, 0x8000, 0x802D, sync, "write PDSyncData")
    check(status == ok and st == ok, "write PDSyncData: status %s / %s" % (hexs(status), hexs(st)))
    ir = ir_data_record(c.input_fid, c.output_fid)
    status, st = c.write_record(0, 0x8000, 0x802C, ir, "write PDIRData")
    check(status == ok and st == ok, "write PDIRData: status %s / %s" % (hexs(status), hexs(st)))
    status, data = c.read_record(0, 0x8000, 0x802D, "read PDSyncData")
    check(status == ok and data == sync, "PDSyncData read back: %s" % (data.hex() if data else hexs(status)))
    status, data = c.read_record(0, 0x8000, 0x802C, "read PDIRData")
    check(status == ok and data == ir, "PDIRData read back: %s" % (data.hex() if data else hexs(status)))
    status, data = c.read_record(0, 0x8000, 0xF831, "read PDevData")
    check(status == ok and data is not None, "read PDevData: status %s" % hexs(status))
    check(data[:2] == b"\x02\x01" and data[8:] == ir + sync, "PDevData holds PDIRData and PDSyncData: %s" % data.hex())
    log("  PDSyncData and PDIRData written and read back, PDevData holds both")
    c.release()
    c.pump(1.0)  # the device frees the AR

    # A new AR of a new activity: the device ended the first one's activity with its AR.
    c.ar, c.session, c.activity, c.seq, c.server_boot = uuid.uuid4(), c.session + 1, uuid.uuid4(), 0, 0
    c.connect()
    c.sending = False
    status, st = c.write_record(0, 0x8000, 0x802C, ir, "write PDIRData with an RT class 1 AR")
    check(st == bytes([0xDF, 0x80, 0xB0, 0x00]), "PDIRData of an RT class 1 AR: status %s" % hexs(st))
    log("  PDIRData of an RT class 1 AR refused with DF 80 B0 00")
    c.release()


def mode_snmp_on(c, args):
    """Sets the device's SNMP mode: SNMP adjust record 0x8200 (--snmp-value, 2 by default: on with both
    communities; communities kept)."""
    c.connect()
    body = struct.pack(">HBB", args.snmp_value, 0, 0)
    block = struct.pack(">HHBB", 0x0300, 2 + len(body), 1, 0) + body
    status, st = c.write_record(0, 0x8000, 0x8200, block, "write SNMP adjust")
    check(status == b"\0\0\0\0" and st == b"\0\0\0\0", "write 0x8200: status %s / %s" % (hexs(status), hexs(st)))
    log("  SNMP adjust record written: value %d" % args.snmp_value)
    c.release()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("mode", choices=["exchange", "exchange-one-block", "modulediff", "watchdog", "records",
                                    "alarm", "snmp-on", "rtc3"])
    p.add_argument("--iface", required=True)
    p.add_argument("--scenario", required=True)
    p.add_argument("--device-ip", required=True)
    p.add_argument("--seconds", type=float, default=5.0)
    p.add_argument("--snmp-value", type=int, default=2)
    args = p.parse_args()
    dev = Device(args.scenario, args.device_ip)
    c = Controller(args, dev)
    log("%s: %s at %s (%s), input %d bytes, output %d bytes, one frame every %.0f ms" %
        (args.mode, dev.name, dev.ip, mac_text(dev.mac), dev.in_length, dev.out_length, CYCLE_S * 1000))
    try:
        {"exchange": mode_exchange, "exchange-one-block": mode_exchange_one_block, "modulediff": mode_modulediff,
         "watchdog": mode_watchdog, "records": mode_records, "alarm": mode_alarm,
         "snmp-on": mode_snmp_on, "rtc3": mode_rtc3}[args.mode](c, args)
    except NoAnswer as e:
        log("NO ANSWER: %s" % e)
        return 3
    except NotYet as e:
        log("NOT YET: %s" % e)
        return 4
    except Fail as e:
        log("FAIL: %s" % e)
        return 1
    log("PASS %s" % args.mode)
    return 0


if __name__ == "__main__":
    sys.exit(main())
