#!/usr/bin/python3
"""A PROFINET IO device played by scapy for the controller's peer test: it answers DCP Identify and Set
and ARP for its address (dcp_responder.py's devices), serves the controller's calls on UDP 34964 and
exchanges cyclic data once connected.

    device_responder.py --iface IF --scenario CONTROLLER.json --mode MODE --seconds S [--status HEX]

The device is the controller scenario's first station (name, address, identity, submodules); its MAC is
the interface's. MODE is how it answers each Connect:
    accept      ARBlockRes, both IOCRBlockRes and the AlarmCRBlockRes; records and PrmEnd answered good,
                then ApplicationReady to the controller, cyclic inputs (IOPS and IOCS good), until Release
    modulediff  the same with a ModuleDiffBlock naming the output submodule (slot 2, subslot 1) as a wrong
                submodule, in the Connect response and in the ApplicationReady
    refuse      the Connect answered with PNIO status --status (no blocks)
    silent      the Connect never answered
    abort       accepted as accept, PrmEnd answered good, and the AR then ended at once by an RTA-ERR with
                PNIO status --status on the low-priority alarm CR (no ApplicationReady, no cyclic data)

The RPC datagrams and all frames go through an AF_PACKET socket (the interface has no address): scapy
builds the IP/UDP frames and the PROFINET IO blocks (raw bytes for the ModuleDiffBlock); the cyclic
frames are raw bytes. One line per event on stdout; a summary at the end:
    "connects N", "connect-seqs N", "released N", "inputs-sent N", "outputs N",
    "aborts N" (RTA-ERRs sent),
    "output-iops SLOT/SUBSLOT 0xNN" (the last output frame's provider status per output submodule),
    "output-data SLOT/SUBSLOT HEX" (its data in that frame), "output-changes SLOT/SUBSLOT N" (frames whose
    data differed from the frame before),
    "written SLOT/SUBSLOT/INDEX" (each record the controller wrote).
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

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dcp_responder  # noqa: E402
from controller import (CONTROLLER_INTERFACE, DEVICE_INTERFACE, ETH_P_PNIO, PNIO_PORT, Controller,  # noqa: E402
                        walk_blocks)

ETH_P_IP = 0x0800
OWN_ALARM_REF = 0x0007
OUTPUT_FRAME_ID = 0xC042
DIFF_SLOT, DIFF_SUBSLOT, DIFF_IDENT = 2, 1, 0x99
# SubmoduleState: format indicator, IdentInfo "wrong".
DIFF_STATE = 0x9000
MODULE_STATE_PROPER = 2
# The client port of the device's own calls (ApplicationReady).
CLIENT_PORT = 0xC010


def num(v):
    return int(v, 0) if isinstance(v, str) else int(v)


def say(text):
    print(text, flush=True)


def blocks_of(data):
    """(type, body behind the version) of each block."""
    return [(btype, body) for btype, _, body, _ in walk_blocks(data)]


def module_diff_block():
    body = struct.pack(">HHIH", 0x0100, 1, 0, 1)  # version 1.0, one API (0), one module
    body += struct.pack(">HIHH", DIFF_SLOT, 0x21, MODULE_STATE_PROPER, 1)
    body += struct.pack(">HIH", DIFF_SUBSLOT, DIFF_IDENT, DIFF_STATE)
    return struct.pack(">HH", 0x8104, len(body)) + body


class Iocr:
    """One IOCR of the Connect: FrameID, data length and the frame offsets of its objects."""

    def __init__(self, b):
        (self.type, self.ref, _lt, _props, self.length, self.frame_id, self.clock, self.ratio) = \
            struct.unpack_from(">HHHIHHHH", b, 0)
        self.data = []  # (slot, subslot, offset)
        self.iocs = []
        off = 2 + 16 + 4 + 4 + 2 + 2 + 2 + 6
        apis, = struct.unpack_from(">H", b, off)
        off += 2
        for _ in range(apis):
            off += 4
            n, = struct.unpack_from(">H", b, off)
            off += 2
            for _ in range(n):
                self.data.append(struct.unpack_from(">HHH", b, off))
                off += 6
            n, = struct.unpack_from(">H", b, off)
            off += 2
            for _ in range(n):
                self.iocs.append(struct.unpack_from(">HHH", b, off))
                off += 6


class Device(dcp_responder.Responder):
    def __init__(self, args, station):
        self.own_mac = dcp_responder.mac_bytes(open("/sys/class/net/%s/address" % args.iface).read().strip())
        d = dcp_responder.Device({"MAC": dcp_responder.mac_text(self.own_mac), "name": station["NameOfStation"],
                                  "IP": station["IP"], "SubnetMask": station.get("SubnetMask", "255.255.255.0"),
                                  "VendorID": station["VendorID"], "DeviceID": station["DeviceID"]})
        super().__init__(args.iface, [d])
        self.dev = d
        self.mode = args.mode
        self.status = num(args.status)
        self.lengths = {}  # (slot, subslot) -> (input length, output length)
        for dv in station.get("devices", []):
            for m in dv.get("modules", []):
                for s in m.get("submodules", []):
                    self.lengths[(num(m["slot"]), num(s["subslot"]))] = (num(s.get("InputDataLength", 0)),
                                                                         num(s.get("OutputDataLength", 0)))
        self.object_uuid = uuid.UUID("dea00000-6c97-11d1-8271-0001%04x%04x" % (d.device, d.vendor))
        self.boot = int(time.time()) & 0xFFFFFFFF
        self.answered = {}  # (activity, seq) -> response frame, for repeated requests
        self.connect_seqs = set()
        self.connects = 0
        self.released = 0
        self.written = []
        self.ar = None  # the connected AR's fields
        self.next_input = 0.0
        self.counter = 0
        self.inputs_sent = 0
        self.outputs = 0
        self.output_iops = {}
        self.output_data = {}
        self.output_changes = {}
        self.call_seq = 0
        self.ready_pending = None  # (time sent, frame) of the ApplicationReady until answered
        self.aborts = 0

    # ---- frames

    def send_udp(self, dst_mac, dst_ip, sport, dport, payload):
        f = (Ether(dst=dst_mac, src=self.own_mac) / IP(src=socket.inet_ntoa(self.dev.ip), dst=dst_ip) /
             UDP(sport=sport, dport=dport) / pn.Raw(payload))
        frame = raw(f)
        self.send(frame)
        return frame

    @staticmethod
    def rpc_header(ptype, flags1, obj, iface, act, seq, opnum, boot, length):
        # The scapy controller's header: little-endian, one fragment.
        return Controller.rpc_header(None, ptype, flags1, obj, iface, act, seq, opnum, boot, length)

    def on_ip(self, data, src_mac):
        ip = data[14:]
        if data[12:14] == b"\x81\x00":
            ip = data[18:]
        if len(ip) < 28 or ip[9] != 17 or ip[16:20] != self.dev.ip:
            return
        ihl = (ip[0] & 0x0F) * 4
        sport, dport, ulen = struct.unpack_from(">HHH", ip, ihl)
        payload = ip[ihl + 8:ihl + ulen]
        src_ip = socket.inet_ntoa(ip[12:16])
        if len(payload) < 80 or payload[0] != 4:
            return
        e = "<" if payload[4] & 0x10 else ">"

        def u(off):
            b = payload[off:off + 16]
            return uuid.UUID(bytes_le=b) if e == "<" else uuid.UUID(bytes=b)

        ptype = payload[1]
        obj, iface, act = u(8), u(24), u(40)
        seq, = struct.unpack_from(e + "I", payload, 64)
        opnum, = struct.unpack_from(e + "H", payload, 68)
        length, = struct.unpack_from(e + "H", payload, 74)
        body = payload[80:80 + length]
        peer = (src_mac, src_ip, sport, dport)
        if ptype == 2 and iface == CONTROLLER_INTERFACE:
            self.on_ready_answer(body, e)
        elif ptype == 0 and iface == DEVICE_INTERFACE:
            key = (act, seq)
            if key in self.answered:
                self.send(self.answered[key])  # a repeated request gets the same answer
                return
            answer = self.serve(opnum, body, e, seq)
            if answer is None:
                return
            status, blocks = answer
            out = struct.pack("<IIIII", status, len(blocks), struct.unpack_from(e + "I", body, 0)[0], 0,
                              len(blocks)) + blocks
            hdr = self.rpc_header(2, 0x0A, obj, iface, act, seq, opnum, self.boot, len(out))
            self.answered[key] = self.send_udp(src_mac, src_ip, dport, sport, hdr + out)
            if opnum == 4 and blocks[:2] == b"\x81\x10":
                if self.mode == "abort":
                    self.send_err(src_mac)
                else:
                    self.send_ready(peer)

    # ---- the calls

    def serve(self, opnum, body, e, seq):
        if len(body) < 20:
            return None
        args_len, = struct.unpack_from(e + "I", body, 4)
        if opnum == 3:
            return self.on_write(body[20:20 + args_len])
        blocks = blocks_of(body[20:20 + args_len])
        if opnum == 0:
            return self.on_connect(blocks, seq)
        if opnum == 1 or opnum == 4:
            control = next((b for t, b in blocks if t in (0x0110, 0x0114)), None)
            if control is None or len(control) < 26:
                return None
            btype = 0x0110 if opnum == 4 else 0x0114
            say("%s for AR %s" % ("PrmEnd" if opnum == 4 else "Release", uuid.UUID(bytes=control[2:18])))
            if opnum == 1:
                self.released += 1
                self.ar = None
            res = pn.IODControlRes(block_type=0x8000 | btype, ARUUID=str(uuid.UUID(bytes=control[2:18])),
                                   SessionKey=struct.unpack_from(">H", control, 18)[0], ControlCommand_Done=1)
            return 0, raw(res)
        # Reads and the rest are not served by this device.
        return 0xDE80B000 if opnum == 2 else 0xDB81B000, b""

    def on_connect(self, blocks, seq):
        self.connects += 1
        self.connect_seqs.add(seq)
        say("%.3f connect %d (seq %d): blocks %s" % (time.monotonic(), self.connects, seq,
                                                     " ".join("0x%04X" % t for t, _ in blocks)))
        if self.mode == "silent":
            return None
        if self.mode == "refuse":
            return self.status, b""
        arb = next(b for t, b in blocks if t == 0x0101)
        ar_type, = struct.unpack_from(">H", arb, 0)
        ar_uuid = uuid.UUID(bytes=arb[2:18])
        session, = struct.unpack_from(">H", arb, 18)
        ctl_mac = arb[20:26]
        ctl_object = uuid.UUID(bytes=arb[26:42])
        iocrs = [Iocr(b) for t, b in blocks if t == 0x0102]
        inp = next(c for c in iocrs if c.type == 1)
        out = next(c for c in iocrs if c.type == 2)
        res = raw(pn.ARBlockRes(ARType=ar_type, ARUUID=str(ar_uuid), SessionKey=session,
                                CMResponderMacAdd=dcp_responder.mac_text(self.own_mac), CMResponderUDPRTPort=0x8892))
        res += raw(pn.IOCRBlockRes(IOCRType=1, IOCRReference=inp.ref, FrameID=inp.frame_id))
        res += raw(pn.IOCRBlockRes(IOCRType=2, IOCRReference=out.ref, FrameID=OUTPUT_FRAME_ID))
        res += raw(pn.AlarmCRBlockRes(AlarmCRType=1, LocalAlarmReference=OWN_ALARM_REF, MaxAlarmDataLength=200))
        if self.mode == "modulediff":
            res += module_diff_block()
        alarm = next(b for t, b in blocks if t == 0x0103)
        self.ar = {"uuid": ar_uuid, "session": session, "mac": ctl_mac, "object": ctl_object, "input": inp,
                   "output": out, "alarm_ref": struct.unpack_from(">H", alarm, 12)[0]}
        self.next_input = time.monotonic() + (1e9 if self.mode == "abort" else 0)
        return 0, res

    def on_write(self, data):
        if len(data) < 64 or data[0:2] != b"\x00\x08":
            return 0xDF80B000, b""
        index, = struct.unpack_from(">H", data, 34)
        parts = []
        if index == 0xE040:
            # WriteMultiple: a header per record, each record padded to four bytes.
            off = 64
            while off + 64 <= len(data):
                btype, blen = struct.unpack_from(">HH", data, off)
                if btype != 0x0008:
                    break
                parts.append(data[off:off + 64])
                rec_len, = struct.unpack_from(">I", data, off + 36)
                off += 64 + rec_len
                off += (4 - off % 4) % 4
        else:
            parts.append(data[:64])
        res = b""
        for p in parts:
            api, slot, subslot, _, idx = struct.unpack_from(">IHHHH", p, 24)
            rec_len, = struct.unpack_from(">I", p, 36)
            self.written.append((slot, subslot, idx))
            say("written %d/%d/0x%04X (%d bytes)" % (slot, subslot, idx, rec_len))
            res += raw(pn.IODWriteRes(seqNum=struct.unpack_from(">H", p, 6)[0],
                                      ARUUID=str(uuid.UUID(bytes=p[8:24])), API=api, slotNumber=slot,
                                      subslotNumber=subslot, index=idx, recordDataLength=rec_len))
        if index == 0xE040:
            _, slot, subslot, _, _ = struct.unpack_from(">IHHHH", data, 24)
            head_res = pn.IODWriteRes(seqNum=struct.unpack_from(">H", data, 6)[0],
                                      ARUUID=str(uuid.UUID(bytes=data[8:24])), API=0xFFFFFFFF, slotNumber=0xFFFF,
                                      subslotNumber=0xFFFF, index=0xE040, recordDataLength=len(res))
            res = raw(head_res) + res
        return 0, res

    def send_err(self, dst_mac):
        """The AR ends: an RTA-ERR (PDU type 4) with the status, on the low-priority alarm CR."""
        ar = self.ar
        if not ar:
            return
        frame = (dst_mac + self.own_mac + struct.pack(">HHHH", 0x8100, 0xA000, ETH_P_PNIO, 0xFE01) +
                 struct.pack(">HHBBHHH", ar["alarm_ref"], OWN_ALARM_REF, 0x14, 0x01, 0xFFFF, 0xFFFE, 4) +
                 struct.pack(">I", self.status))
        self.send(frame)
        self.aborts += 1
        self.ar = None
        say("%.3f RTA-ERR 0x%08X sent" % (time.monotonic(), self.status))

    def send_ready(self, peer):
        src_mac, src_ip, _sport, _dport = peer
        ar = self.ar
        if not ar:
            return
        req = pn.IODControlReq(block_type=0x0112, ARUUID=str(ar["uuid"]), SessionKey=ar["session"],
                               ControlCommand_ApplicationReady=1)
        rb = raw(req)
        if self.mode == "modulediff":
            rb += module_diff_block()  # the differences still there when the device is ready
        body = struct.pack("<IIIII", 4096, len(rb), 4096, 0, len(rb)) + rb
        act = uuid.uuid4()
        # To the controller's CMInitiatorObjectUUID; its boot time is not known yet.
        hdr = self.rpc_header(0, 0x20, ar["object"], CONTROLLER_INTERFACE, act, self.call_seq, 4, 0, len(body))
        self.call_seq += 1
        frame = self.send_udp(src_mac, src_ip, CLIENT_PORT, PNIO_PORT, hdr + body)
        self.ready_pending = (time.monotonic(), frame)
        say("ApplicationReady sent")

    def on_ready_answer(self, body, e):
        if self.ready_pending is None or len(body) < 20:
            return
        status, = struct.unpack_from(e + "I", body, 0)
        say("ApplicationReady answered: status 0x%08X" % status)
        self.ready_pending = None

    # ---- cyclic data

    def send_input(self):
        ar = self.ar
        inp = ar["input"]
        sdu = bytearray(inp.length)
        for slot, subslot, off in inp.data:
            n = self.lengths.get((slot, subslot), (0, 0))[0]
            for i in range(n):
                sdu[off + i] = (self.inputs_sent + i) & 0xFF
            sdu[off + n] = 0x80
        for _slot, _subslot, off in inp.iocs:
            sdu[off] = 0x80
        step = inp.clock * inp.ratio
        self.counter = (self.counter + step) & 0xFFFF
        frame = (ar["mac"] + self.own_mac + struct.pack(">HHHH", 0x8100, 0xC000, ETH_P_PNIO, inp.frame_id) +
                 bytes(sdu) + struct.pack(">HBB", self.counter, 0x35, 0x00))
        self.send(frame)
        self.inputs_sent += 1

    def on_rt(self, data):
        off = 16 if data[12:14] == b"\x81\x00" else 12
        fid, = struct.unpack_from(">H", data, off + 2)
        if not self.ar or fid != OUTPUT_FRAME_ID:
            return
        out = self.ar["output"]
        sdu = data[off + 4:]
        if len(sdu) < out.length:
            return
        self.outputs += 1
        for slot, subslot, o in out.data:
            n = self.lengths.get((slot, subslot), (0, 0))[1]
            self.output_iops[(slot, subslot)] = sdu[o + n]
            data = bytes(sdu[o:o + n])
            if self.output_data.get((slot, subslot), data) != data:
                self.output_changes[(slot, subslot)] = self.output_changes.get((slot, subslot), 0) + 1
            self.output_data[(slot, subslot)] = data

    def run(self, seconds):
        end = time.monotonic() + seconds
        while True:
            t = time.monotonic()
            if t >= end:
                break
            if self.ar and t >= self.next_input:
                self.send_input()
                cycle = self.ar["input"].clock * self.ar["input"].ratio * 31.25e-6
                self.next_input = max(self.next_input + cycle, t)
            if self.ready_pending and t - self.ready_pending[0] > 1.0:
                self.ready_pending = (t, self.ready_pending[1])
                self.send(self.ready_pending[1])  # not answered: the call is repeated
            wait = min(0.05, end - t)
            if self.ar:
                wait = max(0.0, min(wait, self.next_input - t))
            if not select.select([self.sock], [], [], wait)[0]:
                continue
            data, addr = self.sock.recvfrom(2048)
            if addr[2] == socket.PACKET_OUTGOING or len(data) < 14:
                continue
            dst, src = data[0:6], data[6:12]
            ethertype, = struct.unpack_from(">H", data, 12)
            body = data[14:]
            if ethertype == 0x8100 and len(data) >= 18:
                ethertype, = struct.unpack_from(">H", data, 16)
                body = data[18:]
            if ethertype == ETH_P_PNIO and len(body) >= 2:
                if struct.unpack_from(">H", body, 0)[0] >= 0xFEFC:
                    self.on_dcp(dst, src, body)
                else:
                    self.on_rt(data)
            elif ethertype == dcp_responder.ETH_P_ARP:
                self.on_arp(src, body)
            elif ethertype == ETH_P_IP and dst == self.own_mac:
                self.on_ip(data, src)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--iface", required=True)
    p.add_argument("--scenario", required=True)
    p.add_argument("--mode", required=True, choices=["accept", "modulediff", "refuse", "silent", "abort"])
    p.add_argument("--seconds", type=float, required=True)
    p.add_argument("--status", default="0xDB810100")
    args = p.parse_args()
    with open(args.scenario) as f:
        station = json.load(f)["components"][0]["stations"][0]
    d = Device(args, station)
    d.run(args.seconds)
    say("connects %d" % d.connects)
    say("connect-seqs %d" % len(d.connect_seqs))
    say("released %d" % d.released)
    say("aborts %d" % d.aborts)
    say("inputs-sent %d" % d.inputs_sent)
    say("outputs %d" % d.outputs)
    for (slot, subslot), v in sorted(d.output_iops.items()):
        say("output-iops %d/%d 0x%02X" % (slot, subslot, v))
    for (slot, subslot), v in sorted(d.output_data.items()):
        say("output-data %d/%d %s" % (slot, subslot, v.hex()))
        say("output-changes %d/%d %d" % (slot, subslot, d.output_changes.get((slot, subslot), 0)))
    for w in d.written:
        say("written %d/%d/0x%04X" % w)
    return 0


if __name__ == "__main__":
    sys.exit(main())
