#!/usr/bin/python3
"""An RSI initiator over AF_PACKET against the device module: Connect (the blocks controller.py builds,
scapy's pnio_rpc classes for the block bytes), the same Connect repeated as if its ACK were lost (answered
once), the end of parameterisation (write operation 9), the device's ACK with notification, the 0xE041
read that starts data exchange (outputs sent and inputs checked as controller.py does, from then until
Release), a read and an implicit read of I&M0, a WriteMultiple above 1,432 bytes (fragments of 1,428
with TACK both ways), a Connect for another DeviceID (no answer) and Release.

Exit 0 when every step was answered as expected, 3 when the device did not answer a step, 1 on a wrong
answer. Frames the kernel hands over with the VLAN tag in place are read behind the tag; others come
without it (the tag then lies in the auxiliary data, which this peer does not need)."""

import argparse
import os
import select
import socket
import struct
import sys
import threading
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import controller as ctl  # noqa: E402
from scapy.all import raw  # noqa: E402
from scapy.contrib import pnio_rpc as pn  # noqa: E402

ETH_P_ALL = 3
OWN_REF = 0x0042
FREQ, FRSP, ACK, ERR = 0x25, 0x26, 0x23, 0x24


class NoAnswer(Exception):
    pass


class Exchange:
    """Cyclic data of the AR, as controller.py's controller runs it, on a thread of its own while the
    RSI requests go on: outputs on the device's grid, inputs recorded."""

    def __init__(self, iface, dev, ar, session, output_fid):
        self.c = ctl.Controller(argparse.Namespace(iface=iface), dev)
        self.c.ar, self.c.session, self.c.output_fid = ar, session, output_fid
        self.stop = threading.Event()
        self.errors = []
        self.thread = threading.Thread(target=self.run, daemon=True)

    def run(self):
        try:
            while not self.stop.is_set():
                self.c.pump(0.05)
        except Exception as e:  # noqa: BLE001 - handed to the main thread
            self.errors.append(e)

    def start(self):
        self.c.sending = True
        self.c.next_send = time.monotonic()
        self.thread.start()

    def end(self):
        self.stop.set()
        self.thread.join(2.0)
        if self.errors:
            raise self.errors[0]


class Peer:
    def __init__(self, iface, dev):
        self.sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
        self.sock.bind((iface, 0))
        self.own_mac = self.sock.getsockname()[4][:6]
        self.dev = dev
        self.seq = 10
        self.ack = 0xFFFE
        self.call = 0
        self.remote = 0xFFFF

    def send(self, dst_ref, src_ref, pdu_type, flags, seq, ack, body=b""):
        frame = self.dev.mac + self.own_mac + struct.pack(">HHHHBBHHH", 0x8892, 0xFE02, dst_ref, src_ref, pdu_type,
                                                           flags, seq, ack, len(body)) + body
        self.sock.send(frame.ljust(60, b"\0"))

    def receive(self, timeout):
        """The next RSI PDU from the device: (dst, src, type, flags, seq, ack, var part)."""
        end = time.time() + timeout
        while True:
            left = end - time.time()
            if left <= 0:
                return None
            r, _, _ = select.select([self.sock], [], [], left)
            if not r:
                return None
            data, addr = self.sock.recvfrom(4096)
            if addr[2] == socket.PACKET_OUTGOING or data[6:12] != self.dev.mac:
                continue
            at = 12
            if data[at:at + 2] == b"\x81\x00":
                at += 4
            if data[at:at + 4] != b"\x88\x92\xfe\x02":
                continue
            dst, src, ptype, flags, seq, ack, var = struct.unpack_from(">HHBBHHH", data, at + 4)
            return dst, src, ptype, flags, seq, ack, data[at + 16:at + 16 + var]

    def request(self, opnum, message, dst=None, src=OWN_REF, expect_answer=True, allow_err=False):
        """Sends one request (fragments of 1,428 bytes with TACK above 1,432) and returns the answer's
        data (status first), reassembled and acknowledged where the device fragments it."""
        dst = self.remote if dst is None else dst
        offset = 0
        while True:
            last = len(message) - offset <= 1432
            n = len(message) - offset if last else 1428
            word = (self.call & 7) << 29 | (opnum & 0x1F) << 24 | offset
            self.send(dst, src, FREQ, 0x12 if last else 0x32, self.seq, self.ack,
                      struct.pack(">I", word) + message[offset:offset + n])
            pdu = self.wait({ACK}, 2.0, "the ACK of the request's fragment at %d" % offset)
            ctl.check(pdu[5] == self.seq, "ACK for %d acknowledges %d" % (self.seq, pdu[5]))
            if dst == 0xFFFF or opnum == 5:
                dst = pdu[1]
            self.seq = (self.seq + 1) & 0x7FFF
            offset += n
            if last:
                break
        self.call = (self.call + 1) & 7
        if not expect_answer:
            pdu = self.receive(1.0)
            ctl.check(pdu is None or pdu[2] == ACK, "no answer expected, got PDU type 0x%02X" % (pdu[2] if pdu else 0))
            return None
        data = b""
        while True:
            pdu = self.wait({FRSP, ERR}, 3.0, "the answer to opnum %d" % opnum)
            if pdu[2] == ERR:
                if not allow_err:
                    raise ctl.Fail("opnum %d answered with ERR %s" % (opnum, pdu[6].hex()))
                self.ack = pdu[4]
                self.remote = pdu[1]
                return pdu[6]
            word, = struct.unpack_from(">I", pdu[6], 0)
            ctl.check(word & 0xFFFFFF == len(data), "fragment offset %d after %d bytes" % (word & 0xFFFFFF, len(data)))
            ctl.check((word >> 24) & 0x1F == opnum, "answer to opnum %d" % opnum)
            data += pdu[6][4:]
            if not pdu[3] & 0x20:
                break
            ctl.check(pdu[3] & 0x10, "a fragment followed by more asks for an ACK")
            self.send(pdu[1], src, ACK, pdu[3] & 7, pdu[5], pdu[4])
        self.ack = pdu[4]
        if opnum not in (5, 6):
            self.remote = pdu[1]
        return data

    def wait(self, types, timeout, what):
        end = time.time() + timeout
        while time.time() < end:
            pdu = self.receive(end - time.time())
            if pdu and pdu[2] in types:
                return pdu
        raise NoAnswer(what)


def record_header(block, ar, slot, subslot, index, length):
    return struct.pack(">HHBBH16sIHHHHI24s", block, 60, 1, 0, 1, ar, 0, slot, subslot, 0, index, length, b"")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--iface", required=True)
    p.add_argument("--scenario", required=True)
    args = p.parse_args()
    dev = ctl.Device(args.scenario, "0.0.0.0")
    peer = Peer(args.iface, dev)
    ar = uuid.uuid4()
    session = 1
    try:
        arb = pn.ARBlockReq(ARType=1, ARUUID=str(ar), SessionKey=session, CMInitiatorMacAdd=ctl.mac_text(peer.own_mac),
                            CMInitiatorObjectUUID=str(ctl.CONTROLLER_OBJECT), ARProperties_State=1,
                            ARProperties_ParametrizationServer=1, CMInitiatorActivityTimeoutFactor=100,
                            CMInitiatorUDPRTPort=0x8892, CMInitiatorStationName=ctl.STATION_NAME)
        blocks = [arb, ctl.iocr_block(dev, 1, ctl.INPUT_FRAME_ID), ctl.iocr_block(dev, 2, 0xFFFF),
                  pn.AlarmCRBlockReq(AlarmCRType=1, LT=0x8892, RTATimeoutFactor=1, RTARetries=3,
                                     LocalAlarmReference=ctl.LOCAL_ALARM_REF, MaxAlarmDataLength=200,
                                     AlarmCRTagHeaderHigh=0xC000, AlarmCRTagHeaderLow=0xA000)]
        blocks += ctl.expected_blocks(dev)
        body = b"".join(raw(b) for b in blocks)
        target = struct.pack(">IHHHBB", 64500, dev.vendor, dev.device_id, dev.instance, 0, 0)
        connect_seq, connect_call = peer.seq, peer.call
        data = peer.request(0, target + body, dst=0xFFFF)
        ctl.check(data[:4] == b"\0\0\0\0", "Connect answered with status %s" % data[:4].hex())
        types = [b[0] for b in ctl.walk_blocks(data[4:])]
        ctl.check(types[:4] == [0x8101, 0x8102, 0x8102, 0x8103], "Connect answer blocks %s" % types)
        outputs = [struct.unpack_from(">HHH", b[2], 0) for b in ctl.walk_blocks(data[4:]) if b[0] == 0x8102]
        output_fid = [fid for kind, _, fid in outputs if kind == 2][0]
        ctl.log("  Connect answered: blocks %s, device reference 0x%04X" % (" ".join("0x%04X" % t for t in types),
                                                                          peer.remote))

        # The same Connect as if our ACK had been lost: acknowledged again, not run again.
        peer.send(0xFFFF, OWN_REF, FREQ, 0x12, connect_seq, 0xFFFE,
                  struct.pack(">I", (connect_call & 7) << 29) + target + body)
        again = peer.wait({ACK}, 2.0, "the ACK of the repeated Connect")
        ctl.check(again[5] == connect_seq, "the repeat acknowledged as %d" % again[5])
        late = peer.receive(0.5)
        ctl.check(late is None or late[2] == ACK, "the repeated Connect was answered again")
        ctl.log("  repeated Connect: acknowledged, answered once")

        alloc = struct.pack(">I", 64500)
        data = peer.request(9, alloc + record_header(0x0008, ar.bytes, 0, 1, 0xE040, 0))
        ctl.check(data[:4] == b"\0\0\0\0" and data[4:6] == b"\x80\x08", "end of parameterisation answered %s" % data[:6].hex())
        note = peer.wait({ACK}, 3.0, "the ACK with notification")
        ctl.check(note[3] == 0x42, "notification ACK with AddFlags 0x%02X" % note[3])
        ctl.log("  end of parameterisation answered, notification ACK received")

        # The record itself is not served (an ERR with its read status); the read puts the AR into data
        # exchange all the same.
        data = peer.request(7, alloc + record_header(0x0009, ar.bytes, 0, 1, 0xE041, 4096), allow_err=True)
        ctl.log("  0xE041 read answered %s" % data[:6].hex())
        exchange = Exchange(args.iface, dev, ar, session, output_fid)
        exchange.start()
        # A few cycles for the device to see the first outputs, then the exchange proper.
        time.sleep(3 * ctl.CYCLE_S)
        since = exchange.c.now()
        data = peer.request(2, alloc + record_header(0x0009, ar.bytes, 0, 1, 0xAFF0, 1024))
        ctl.check(data[:4] == b"\0\0\0\0" and data[4:6] == b"\x80\x09" and len(data) > 68,
                  "I&M0 read answered %s (%d bytes)" % (data[:6].hex(), len(data)))
        implicit = struct.pack(">IHHHBB", 4096, dev.vendor, dev.device_id, dev.instance, 1, 0)
        data = peer.request(5, implicit + record_header(0x0009, bytes(16), 0, 1, 0xAFF0, 1024), dst=0xFFFF,
                            src=OWN_REF + 1)
        ctl.check(data[:4] == b"\0\0\0\0" and data[4:6] == b"\x80\x09", "implicit I&M0 read answered %s" % data[:6].hex())
        ctl.log("  reads answered: 0xE041, I&M0, implicit I&M0")

        # I&M1 of the access point in every record (the 60-byte block, a multiple of 4).
        records = 30
        im1 = raw(pn.IM1Block(IMTagFunction=b"kvx-rsi".ljust(32), IMTagLocation=b"peer".ljust(22)))
        wm = b""
        for i in range(records):
            wm += record_header(0x0008, ar.bytes, 0, 1, 0xAFF1, len(im1)) + im1 + b"\0" * (-len(im1) % 4)
        wm = record_header(0x0008, ar.bytes, 0, 0, 0xE040, len(wm)) + wm
        data = peer.request(3, alloc + wm)
        ctl.check(len(data) == 4 + 64 * (records + 1), "WriteMultiple answer of %d bytes" % len(data))
        ctl.log("  WriteMultiple of %d bytes answered with %d bytes, both fragmented" % (len(wm) + 4, len(data)))

        other = struct.pack(">IHHHBB", 64500, dev.vendor, dev.device_id ^ 0x5555, dev.instance, 0, 0)
        peer.request(0, other + body, dst=0xFFFF, src=OWN_REF + 2, expect_answer=False)
        ctl.log("  Connect for another DeviceID: not answered")

        # Data exchange since the 0xE041 read, through all the requests above.
        # (The cycle timing itself is controller.py's exchange mode; a loaded host stretches it here.)
        time.sleep(max(0.0, since + 2.0 - exchange.c.now()))
        frames = [f for f in exchange.c.inputs if f[0] >= since]
        ctl.check(len(frames) >= 3, "%d input frames since the 0xE041 read" % len(frames))
        bad = [f for f in frames if f[2] & 0x35 != 0x35 or f[3] != 0]
        ctl.check(not bad, "input frame with DataStatus 0x%02X, TransferStatus 0x%02X" % bad[0][2:4] if bad else "")
        ctl.log("  %d input frames since the 0xE041 read, DataStatus 0x%02X" % (len(frames), frames[-1][2]))
        ctl.check(not exchange.c.rta_errs, "RTA-ERR during data exchange")
        ctl.log("  data exchange since the 0xE041 read: %d output frames sent" % exchange.c.out_sent)

        release = struct.pack(">HHBBH16sHHHH", 0x0114, 28, 1, 0, 0, ar.bytes, session, 0, 4, 0)
        data = peer.request(4, alloc + release)
        exchange.end()
        ctl.check(data[:4] == b"\0\0\0\0" and data[4:6] == b"\x81\x14", "Release answered %s" % data[:6].hex())
        ctl.log("  Release answered 0x8114")
    except NoAnswer as e:
        print("NO ANSWER: %s" % e)
        return 3
    except ctl.Fail as e:
        print("FAIL: %s" % e)
        return 1
    print("rsi initiator: all steps answered")
    return 0


if __name__ == "__main__":
    sys.exit(main())
