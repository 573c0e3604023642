#!/usr/bin/python3
"""Seeds for the cm_request and receive_frame fuzzers, taken from captured sessions.

    fuzz/seeds_from_capture.py [--out DIR] [--prefix NAME] CAPTURE...

From the captures (pcap or pcapng, read with scapy) it takes the first unfragmented PNIO CM request
of each operation (Connect 0, Read 2, Write 3, Control 4) and the first ICMP echo request:
- cm_request/<prefix>-<op>: the request as that harness reads it: the operation byte, transport byte 0
  (RPC), then the NDR header and the blocks, the NDR header in little-endian order as the RPC engine
  hands a call on;
- receive_frame/<prefix>-<op> and receive_frame/<prefix>-echo: control byte 0 (device role), then the
  whole frame, addressed from the harness's peer (02-00-00-00-00-99, 192.168.10.200) to its station 0
  (02-00-00-00-01-00, 192.168.10.10), untagged, with its IPv4, UDP and ICMP checksums made anew so that
  the receive path takes it.
DIR defaults to fuzz/corpus beside this script. Exit status: 0 written; 1 a kind was not found; 2 usage.
"""
import argparse
import os
import struct
import sys
import uuid

from scapy.all import ICMP, IP, UDP, Ether, raw, rdpcap

DEVICE_INTERFACE = uuid.UUID("dea00001-6c97-11d1-8271-00a02442df7d")
OPERATIONS = {0: "connect", 2: "read", 3: "write", 4: "control"}
STATION_MAC, PEER_MAC = "02:00:00:00:01:00", "02:00:00:00:00:99"
STATION_IP, PEER_IP = "192.168.10.10", "192.168.10.200"
NDR_WORDS = 5


def cm_request(payload):
    """(operation, NDR header and blocks) of a PNIO CM request in a UDP payload, else None."""
    if len(payload) < 80 + 4 * NDR_WORDS or payload[0] != 4 or payload[1] != 0 or payload[2] & 0x04:
        return None
    little = payload[4] & 0x10
    e = "<" if little else ">"
    iface = uuid.UUID(bytes_le=payload[24:40]) if little else uuid.UUID(bytes=payload[24:40])
    opnum, length = struct.unpack_from(e + "H", payload, 68)[0], struct.unpack_from(e + "H", payload, 74)[0]
    if iface != DEVICE_INTERFACE or opnum not in OPERATIONS or len(payload) < 80 + length:
        return None
    body = bytearray(payload[80:80 + length])
    for i in range(NDR_WORDS):
        struct.pack_into("<I", body, 4 * i, struct.unpack_from(e + "I", body, 4 * i)[0])
    return opnum, bytes(body)


def readdressed(pkt):
    """The packet's IPv4 part to the harness's station, from its peer, checksums to be made anew."""
    ip = pkt[IP].copy()
    ip.src, ip.dst = PEER_IP, STATION_IP
    del ip.chksum
    if UDP in ip:
        del ip[UDP].chksum
    if ICMP in ip:
        del ip[ICMP].chksum
    return raw(Ether(dst=STATION_MAC, src=PEER_MAC) / ip)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("captures", nargs="+")
    p.add_argument("--out", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus"))
    p.add_argument("--prefix", default="capture")
    args = p.parse_args()
    requests, echo = {}, None
    for path in args.captures:
        for pkt in rdpcap(path):
            if IP not in pkt:
                continue
            if ICMP in pkt and pkt[ICMP].type == 8 and echo is None:
                echo = readdressed(pkt)
            elif UDP in pkt:
                found = cm_request(bytes(pkt[UDP].payload))
                if found and found[0] not in requests:
                    requests[found[0]] = (found[1], readdressed(pkt))
    missing = [name for op, name in OPERATIONS.items() if op not in requests] + ([] if echo else ["echo"])
    written = []
    for op, (body, frame) in sorted(requests.items()):
        name = "%s-%s" % (args.prefix, OPERATIONS[op])
        for kind, data in (("cm_request", bytes([op, 0]) + body), ("receive_frame", b"\x00" + frame)):
            path = os.path.join(args.out, kind, name)
            with open(path, "wb") as f:
                f.write(data)
            written.append("%s (%d bytes)" % (os.path.relpath(path, args.out), len(data)))
    if echo:
        path = os.path.join(args.out, "receive_frame", args.prefix + "-echo")
        with open(path, "wb") as f:
            f.write(b"\x00" + echo)
        written.append("%s (%d bytes)" % (os.path.relpath(path, args.out), len(echo) + 1))
    for w in written:
        print("wrote " + w)
    if missing:
        print("not in the captures: " + ", ".join(missing), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
