#!/usr/bin/python3
"""Broadcast storm for the peer tests: sends a fixed mix of broadcast frames on an interface for a
bounded time at a bounded rate, then prints what it sent. Frames the module must survive: ARP for
other hosts, UDP broadcasts to the ports it serves, a malformed IPv4 header, a truncated PROFINET
frame, another VLAN, a priority-tagged ARP, an unknown EtherType.

usage: broadcast_storm.py IFACE SECONDS RATE_PER_SECOND MODULE_IP
"""
import sys
import time

from scapy.all import ARP, IP, UDP, Dot1Q, Ether, Raw, conf  # noqa: E402


def frames(module_ip):
    bc = "ff:ff:ff:ff:ff:ff"
    src = "02:00:00:00:5c:01"
    base = module_ip.rsplit(".", 1)[0]
    other = [f"{base}.{n}" for n in (3, 4, 77, 200, 254)]
    # A sender address nobody has: the storm must not move the peer's own address to its MAC.
    me = f"{base}.66"
    out = []
    for ip in other:
        out.append(Ether(dst=bc, src=src) / ARP(op=1, hwsrc=src, psrc=me, pdst=ip))
    out.append(Ether(dst=bc, src=src) / ARP(op=2, hwsrc=src, psrc=f"{base}.77", pdst=f"{base}.77"))
    for port in (34964, 161, 68, 67, 5353):
        out.append(Ether(dst=bc, src=src) / IP(src=me, dst="255.255.255.255") /
                   UDP(sport=40000, dport=port) / Raw(b"\x00" * 32))
    # IPv4 header length 3 (shorter than a header), to the module's address.
    bad = bytes(Ether(dst=bc, src=src) / IP(src=me, dst=module_ip) / UDP(dport=34964) / Raw(b"x" * 20))
    bad = bad[:14] + bytes([0x43]) + bad[15:]
    out.append(Raw(bad))
    # PROFINET EtherType with a frame id and nothing after it.
    out.append(Ether(dst=bc, src=src, type=0x8892) / Raw(b"\xfe\xfe"))
    out.append(Ether(dst=bc, src=src) / Dot1Q(vlan=5) / ARP(op=1, hwsrc=src, psrc=me, pdst=module_ip))
    out.append(Ether(dst=bc, src=src) / Dot1Q(vlan=0, prio=6) / ARP(op=1, hwsrc=src, psrc=me, pdst=other[0]))
    out.append(Ether(dst=bc, src=src, type=0x88B5) / Raw(b"\x55" * 46))
    return [bytes(f) for f in out]


def main():
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    iface, seconds, rate, module_ip = sys.argv[1], float(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    seconds = min(seconds, 60.0)
    rate = max(1, min(rate, 200000))
    mix = frames(module_ip)
    sock = conf.L2socket(iface=iface)
    sent = 0
    errors = 0
    start = time.monotonic()
    end = start + seconds
    # Paced in 1-ms batches: a steady storm, not bursts that a per-cycle limit meets all at once.
    batch = max(1, rate // 1000)
    next_batch = start
    while True:
        now = time.monotonic()
        if now >= end:
            break
        if now < next_batch:
            time.sleep(next_batch - now)
            continue
        for i in range(batch):
            try:
                sock.send(mix[(sent + i) % len(mix)])
            except OSError:
                errors += 1
        sent += batch
        next_batch += batch / rate
    sock.close()
    took = time.monotonic() - start
    print(f"storm: {sent} frames in {took:.1f} s ({sent / took:.0f}/s), {errors} send errors")
    return 0


if __name__ == "__main__":
    sys.exit(main())
