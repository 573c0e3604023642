#!/usr/bin/python3
"""PTCP delay exchange with the device module, played with scapy raw frames from the peer namespace.

    ptcp_peer.py --iface IF

The device's port runs PTCP (adapter capability 0x100, 100 Mbit/s). Checked:
- its own delay requests (0xFF40) reach the peer, each with a new SequenceID and the requester TLV
  carrying the port's MAC (the frame's source);
- a delay request of the peer is answered with 0xFF43 (no stamped sends on a veth): the peer's
  SequenceID, the peer's MAC as requester, RxDelayLocal 160 ns and TxDelayLocal 120 ns, a port time,
  and a response delay (Delay1ns) of at least 100 us, the device answering from its cycle;
- short or broken PTCP frames change nothing: the next request is answered all the same.

Exit status: 0 every check passed; 1 a check failed; 3 the device gave no answer.
"""
import argparse
import os
import struct
import sys
import threading
import time

from scapy.all import AsyncSniffer, Ether, Raw, conf, get_if_hwaddr, sendp  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import controller as ctl  # noqa: E402
from controller import Fail, NoAnswer, mac_bytes  # noqa: E402

ETH_PNIO = 0x8892
DELAY_DST = "01:80:c2:00:00:0e"
DELAY_REQ, DELAY_RES_FU, DELAY_FU, DELAY_RES = 0xFF40, 0xFF41, 0xFF42, 0xFF43
TLV_END, TLV_PORT_PARAMETER, TLV_DELAY_PARAMETER, TLV_PORT_TIME = 0, 5, 6, 7


def check(cond, text):
    ctl.check(cond, text)
    print("  ok: " + text)


def tlv(kind, value):
    return struct.pack(">H", kind << 9 | len(value)) + value


def delay_request(src_mac, sequence_id):
    header = bytearray(20)
    struct.pack_into(">H", header, 12, sequence_id)
    body = struct.pack(">H", DELAY_REQ) + bytes(header) + tlv(TLV_DELAY_PARAMETER, mac_bytes(src_mac)) + tlv(TLV_END, b"")
    return Ether(dst=DELAY_DST, src=src_mac, type=ETH_PNIO) / Raw(body.ljust(46, b"\0"))


def parse(payload):
    """FrameID, SequenceID, Delay1ns and the TLVs {type: value} of a PTCP frame's payload."""
    if len(payload) < 22:
        return None
    frame_id = struct.unpack_from(">H", payload, 0)[0]
    header = payload[2:22]
    sequence_id = struct.unpack_from(">H", header, 12)[0]
    delay1ns = struct.unpack_from(">I", header, 16)[0]
    tlvs, off = {}, 22
    while off + 2 <= len(payload):
        word = struct.unpack_from(">H", payload, off)[0]
        kind, length = word >> 9, word & 0x1FF
        off += 2
        if kind == TLV_END:
            break
        tlvs[kind] = payload[off:off + length]
        off += length
    return frame_id, sequence_id, delay1ns, tlvs


class Frames:
    """The device's PTCP frames as they come in."""

    def __init__(self, iface, peer_mac):
        self.lock = threading.Lock()
        self.frames = []
        self.sniffer = AsyncSniffer(iface=iface, store=False,
                                    lfilter=lambda p: Ether in p and p[Ether].type == ETH_PNIO and
                                    p[Ether].src.lower() != peer_mac,
                                    prn=self.add)

    def add(self, p):
        parsed = parse(bytes(p[Ether].payload))
        if parsed:
            with self.lock:
                self.frames.append((time.monotonic(), parsed + (mac_bytes(p[Ether].src),)))

    def wait(self, pred, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            with self.lock:
                for _, f in self.frames:
                    if pred(f):
                        return f
            time.sleep(0.02)
        return None

    def all(self, pred):
        with self.lock:
            return [f for _, f in self.frames if pred(f)]


def answer_check(frames, iface, peer_mac, sequence_id, what):
    sendp(delay_request(peer_mac, sequence_id), iface=iface, verbose=False)
    res = frames.wait(lambda f: f[0] in (DELAY_RES, DELAY_RES_FU) and f[1] == sequence_id, 5)
    if res is None:
        raise NoAnswer("no delay response to %s (SequenceID %d)" % (what, sequence_id))
    frame_id, seq, delay1ns, tlvs, _ = res
    check(frame_id == DELAY_RES, "%s: answered with 0x%04X" % (what, frame_id))
    check(tlvs.get(TLV_DELAY_PARAMETER, b"")[:6] == mac_bytes(peer_mac), "%s: requester TLV holds the peer's MAC" % what)
    pp = tlvs.get(TLV_PORT_PARAMETER, b"")
    check(len(pp) >= 10, "%s: port parameter TLV present" % what)
    rx, tx = struct.unpack_from(">II", pp, 2)
    check((rx, tx) == (160, 120), "%s: RxDelayLocal %d, TxDelayLocal %d ns" % (what, rx, tx))
    check(len(tlvs.get(TLV_PORT_TIME, b"")) >= 6, "%s: port time TLV present" % what)
    check(delay1ns >= 100000, "%s: response delay %d ns" % (what, delay1ns))


def run(iface):
    peer_mac = get_if_hwaddr(iface).lower()
    frames = Frames(iface, peer_mac)
    frames.sniffer.start()
    time.sleep(0.5)
    try:
        # The device measures its line: rounds of requests, each with its own SequenceID.
        first = frames.wait(lambda f: f[0] == DELAY_REQ, 15)
        if first is None:
            raise NoAnswer("the device sent no delay request")
        check(first[3].get(TLV_DELAY_PARAMETER, b"")[:6] == first[4],
              "the device's delay request names its port's MAC")
        second = frames.wait(lambda f: f[0] == DELAY_REQ and f[1] != first[1], 15)
        check(second is not None, "a later delay request carries a new SequenceID")

        answer_check(frames, iface, peer_mac, 0x1234, "first request")

        # Hostile PTCP frames: a cut header, a TLV that runs past the frame, a requester TLV too short.
        cut = struct.pack(">H", DELAY_REQ) + bytes(10)
        sendp(Ether(dst=DELAY_DST, src=peer_mac, type=ETH_PNIO) / Raw(cut), iface=iface, verbose=False)
        header = bytearray(20)
        struct.pack_into(">H", header, 12, 0x2000)
        long_tlv = struct.pack(">H", DELAY_REQ) + bytes(header) + struct.pack(">H", TLV_DELAY_PARAMETER << 9 | 400)
        sendp(Ether(dst=DELAY_DST, src=peer_mac, type=ETH_PNIO) / Raw(long_tlv.ljust(46, b"\0")), iface=iface,
              verbose=False)
        short_tlv = struct.pack(">H", DELAY_REQ) + bytes(header) + tlv(TLV_DELAY_PARAMETER, b"\1\2") + tlv(TLV_END, b"")
        sendp(Ether(dst=DELAY_DST, src=peer_mac, type=ETH_PNIO) / Raw(short_tlv.ljust(46, b"\0")), iface=iface,
              verbose=False)
        time.sleep(0.5)
        check(not frames.all(lambda f: f[0] in (DELAY_RES, DELAY_RES_FU) and f[1] == 0x2000),
              "broken requests get no answer")

        answer_check(frames, iface, peer_mac, 0x1235, "request after broken frames")
    finally:
        frames.sniffer.stop()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--iface", required=True)
    a = ap.parse_args()
    conf.verb = 0
    try:
        run(a.iface)
    except Fail as e:
        print("FAIL: %s" % e)
        return 1
    except NoAnswer as e:
        print("NO ANSWER: %s" % e)
        return 3
    print("ptcp: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
