#!/usr/bin/python3
"""Malformed frames from a broken or hostile peer against a station of the module, for malformed_frames.test.sh.

    malformed_frames.py IFACE ROLE STATION_MAC STATION_IP PEER_IP NAME HOST_PID [CASE]

Each case sends a batch of frames built byte by byte (DCP, LLDP, SNMP, IP/UDP, RPC, RT, RTA, PTCP, MRP cut
short, with lengths past their frame or absurd values, and random mutations of good frames). After each
case the host (HOST_PID) must still run and the station must answer good requests: DCP Identify and ARP,
and on a device also an SNMP Get, an SNMP walk of the LLDP MIB (what it kept of the neighbours) and an RPC
Read Implicit. Legitimate Sets among the cases may rename or reset the station: its NAME and IP suite are
set back before each check. CASE runs only the cases whose title holds it. KOLVARIS_MALFORMED_SEED (1)
seeds the mutations.

Exit status: 0 all passed; 1 a check failed; 2 the station did not answer before the first case.
"""
import os
import select
import socket
import struct
import sys
import time
import uuid

iface, role, smac_t, sip, pip, station_name, hpid = sys.argv[1:8]
selected = sys.argv[8] if len(sys.argv) > 8 else None
do_snmp = role == "device"
smac = bytes.fromhex(smac_t.replace(":", "").replace("-", ""))
ETH_ALL = 3
sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_ALL))
sock.bind((iface, 0))
own = bytes.fromhex(open("/sys/class/net/%s/address" % iface).read().strip().replace(":", ""))
DCP_MC = bytes.fromhex("010ecf000000")
LLDP_MC = bytes.fromhex("0180c200000e")
BCAST = b"\xff" * 6
PNIO = 0x8892
failures = []
results = []


def send(frame, pad=True):
    if pad and len(frame) < 60:
        frame = frame.ljust(60, b"\0")
    sock.send(frame)


def eth(dst, etype, payload):
    return dst + own + struct.pack(">H", etype) + payload


def drain():
    while select.select([sock], [], [], 0)[0]:
        sock.recv(2000)


def wait_for(pred, timeout):
    end = time.monotonic() + timeout
    while True:
        left = end - time.monotonic()
        if left <= 0:
            return None
        if select.select([sock], [], [], left)[0]:
            data, addr = sock.recvfrom(4000)
            if addr[2] == socket.PACKET_OUTGOING:
                continue
            r = pred(data)
            if r:
                return r


def alive():
    try:
        os.kill(int(hpid), 0)
        return True
    except OSError:
        return False


# --- good requests --------------------------------------------------------------------------------

xid_counter = [0x51000000]


def dcp_identify():
    xid_counter[0] += 1
    xid = xid_counter[0]
    pdu = struct.pack(">HBBIHH", 0xFEFE, 5, 0, xid, 1, 4) + bytes([0xFF, 0xFF, 0, 0])
    drain()
    send(eth(DCP_MC, PNIO, pdu))

    def pred(d):
        if d[6:12] != smac or d[12:14] != b"\x88\x92":
            return None
        return struct.unpack_from(">I", d, 18)[0] == xid and d[14:16] == b"\xfe\xff"
    return wait_for(pred, 3.0)


def arp():
    ip_s = socket.inet_aton(sip)
    pdu = struct.pack(">HHBBH", 1, 0x0800, 6, 4, 1) + own + socket.inet_aton(pip) + b"\0" * 6 + ip_s
    drain()
    send(eth(BCAST, 0x0806, pdu))

    def pred(d):
        return d[12:14] == b"\x08\x06" and d[20:22] == b"\x00\x02" and d[28:32] == ip_s
    return wait_for(pred, 3.0)


def ip_frame(proto, payload, sport=None, dport=None, udp=True, ip_len=None, udp_len=None):
    if udp:
        ulen = 8 + len(payload) if udp_len is None else udp_len
        seg = struct.pack(">HHHH", sport, dport, ulen, 0) + payload
        proto = 17
    else:
        seg = payload
    tl = 20 + len(seg) if ip_len is None else ip_len
    hdr = struct.pack(">BBHHHBBH4s4s", 0x45, 0, tl, 0x1234, 0, 64, proto, 0, socket.inet_aton(pip),
                      socket.inet_aton(sip))
    s = 0
    for i in range(0, 20, 2):
        s += (hdr[i] << 8) | hdr[i + 1]
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    hdr = hdr[:10] + struct.pack(">H", (~s) & 0xFFFF) + hdr[12:]
    return eth(smac, 0x0800, hdr + seg)


def ber_len(n):
    if n < 0x80:
        return bytes([n])
    b = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(b)]) + b


def ber(tag, body, length=None):
    return bytes([tag]) + (ber_len(len(body)) if length is None else length) + body


def snmp_msg(pdu_tag=0xA0, oids=None, community=b"orbalix-ro", version=0, rid=b"\x12\x34", extra=b"",
             nonrep=b"\x00", maxrep=b"\x00"):
    oids = oids or [bytes([0x2b, 6, 1, 2, 1, 1, 1, 0])]
    vbl = b"".join(ber(0x30, ber(0x06, o) + b"\x05\x00") for o in oids)
    pdu = ber(pdu_tag, ber(0x02, rid) + ber(0x02, nonrep) + ber(0x02, maxrep) + ber(0x30, vbl) + extra)
    return ber(0x30, ber(0x02, bytes([version])) + ber(0x04, community) + pdu)


def snmp_get():
    """A v1 GetRequest of sysDescr.0 with the read community, through the kernel's UDP socket."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(3.0)
    try:
        s.sendto(snmp_msg(), (sip, 161))
        d, _ = s.recvfrom(4000)
        return d[0] == 0x30
    except OSError:
        return False
    finally:
        s.close()


OBJ = uuid.UUID("dea00000-6c97-11d1-8271-000100011a2b")
DEV_IF = uuid.UUID("dea00001-6c97-11d1-8271-00a02442df7d")
EPM_IF = uuid.UUID("e1af8308-5d1f-11c9-91a4-08002b14a0fa")


def rpc_hdr(ptype, flags1, obj, ifc, act, seq, opnum, length, fragnum=0, drep=b"\x10\x00\x00", flags2=0,
            vers=4, boot=0, serial=0):
    return struct.pack("<BBBB3sB16s16s16sIIIHHHHHBB", vers, ptype, flags1, flags2, drep, serial >> 8, obj.bytes_le,
                       ifc.bytes_le, act.bytes_le, boot, 1, seq, opnum, 0xFFFF, 0xFFFF, length, fragnum, 0,
                       serial & 0xFF)


def ndr(blocks, args_max=4096, max_count=None, offset=0, actual=None, args_len=None):
    return struct.pack("<IIIII", args_max, len(blocks) if args_len is None else args_len,
                       args_max if max_count is None else max_count, offset,
                       len(blocks) if actual is None else actual) + blocks


def read_implicit_block(index=0xAFF0, length=1024):
    # IODReadReqHeader: type 0x0009, length 60, version 1.0, seq, ARUUID, API, slot, subslot, pad, index,
    # RecordDataLength, TargetARUUID, pad
    blk = struct.pack(">HHBBH16sIHHHHI16s8s", 0x0009, 60, 1, 0, 0, b"\0" * 16, 0, 0, 1, 0, index, length,
                      b"\0" * 16, b"\0" * 8)
    return blk


def rpc_read_implicit():
    act = uuid.uuid4()
    body = ndr(read_implicit_block())
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(3.0)
    try:
        s.sendto(rpc_hdr(0, 0x20, OBJ, DEV_IF, act, 0, 5, len(body)) + body, (sip, 34964))
        end = time.monotonic() + 3
        while time.monotonic() < end:
            d, _ = s.recvfrom(8000)
            if len(d) >= 80 and d[1] == 2 and uuid.UUID(bytes_le=d[40:56]) == act:
                st = struct.unpack_from("<I", d, 80)[0]
                return st == 0
        return False
    except OSError:
        return False
    finally:
        s.close()


def snmp_walk():
    import subprocess
    r = subprocess.run(["snmpwalk", "-v2c", "-c", "orbalix-ro", "-t", "3", "-r", "2", sip, "1.0.8802.1.1.2"],
                       capture_output=True, text=True, timeout=60)
    if r.returncode != 0 or "Timeout" in r.stderr:
        print("snmpwalk: rc %d %s" % (r.returncode, r.stderr.strip()[:200]))
        return False
    return True


def restore():
    """Legitimate Sets among the cases may rename or reset the station: name and IP suite back."""
    station = station_name.encode()
    ipb = socket.inet_aton(sip) + socket.inet_aton("255.255.255.0") + b"\0\0\0\0"
    blocks = struct.pack(">BBHH", 2, 2, len(station) + 2, 0) + station + (b"\0" if len(station) & 1 else b"")
    blocks += struct.pack(">BBHH", 1, 2, 14, 0) + ipb
    xid_counter[0] += 1
    xid = xid_counter[0]
    drain()
    dcp(0xFEFD, 4, blocks, xid=xid)

    def pred(d):
        return d[6:12] == smac and d[12:14] == b"\x88\x92" and struct.unpack_from(">I", d, 18)[0] == xid
    return wait_for(pred, 3.0)


def answered(request):
    """A good request answered within three tries: a frame lost on a loaded machine is not the module's."""
    return any(request() for _ in range(3))


def health(name):
    time.sleep(0.05)
    if alive() and not restore():
        print("  (no answer to the restoring Set)")
    bad = []
    if not alive():
        bad.append("host ended")
    else:
        checks = [("DCP Identify", dcp_identify), ("ARP", arp)]
        if do_snmp:
            checks += [("SNMP Get", snmp_get), ("SNMP walk of the LLDP MIB", snmp_walk)]
        if role == "device":
            checks.append(("RPC Read Implicit", rpc_read_implicit))
        bad = [what for what, request in checks if not answered(request)]
    if bad:
        failures.append((name, bad))
        print("FAIL %-60s %s" % (name, ", ".join(bad)), flush=True)
    else:
        print("ok   %s" % name, flush=True)
    results.append(name)
    return not bad


# --- cases ----------------------------------------------------------------------------------------

cases = []


def case(name):
    def deco(f):
        cases.append((name, f))
        return f
    return deco


def dcp(frame_id, service, blocks, xid=0x77000001, data_length=None, dst=None, pad=True, resp_delay=1):
    n = len(blocks) if data_length is None else data_length
    pdu = struct.pack(">HBBIHH", frame_id, service, 0, xid, resp_delay, n) + blocks
    send(eth(dst or smac, PNIO, pdu), pad)


@case("DCP truncated headers (0..11 bytes after the ethertype, unpadded and padded)")
def _():
    full = struct.pack(">HBBIHH", 0xFEFD, 3, 0, 0x77000002, 0, 2) + b"\x02\x02"
    for n in range(0, 12):
        send(eth(smac, PNIO, full[:n]), pad=False)
        send(eth(smac, PNIO, full[:n]), pad=True)
        send(eth(DCP_MC, PNIO, struct.pack(">HBBIHH", 0xFEFE, 5, 0, 1, 1, 4)[:n]), pad=False)


@case("DCP DCPDataLength past the frame (every service, 0xFFFF)")
def _():
    for fid, svc in ((0xFEFD, 3), (0xFEFD, 4), (0xFEFE, 5), (0xFEFF, 5), (0xFEFC, 6), (0xFEFD, 6)):
        dst = DCP_MC if fid in (0xFEFE, 0xFEFC) else smac
        dcp(fid, svc, bytes([2, 2, 0, 4, 0, 0, 0x41, 0x42]), data_length=0xFFFF, dst=dst)
        dcp(fid, svc, bytes([2, 2, 0, 4, 0, 0, 0x41, 0x42]), data_length=0xFFFF, dst=dst, pad=False)


@case("DCP Set blocks whose length runs past the frame")
def _():
    for opt, sub in ((2, 2), (1, 2), (5, 3), (5, 6), (5, 5), (3, 255), (2, 1), (1, 1)):
        for ln in (5, 64, 0x1FF, 0xFFFF):
            dcp(0xFEFD, 4, struct.pack(">BBH", opt, sub, ln) + b"\0\1abc", pad=False)
            dcp(0xFEFD, 4, struct.pack(">BBH", opt, sub, ln) + b"\0\1abc")


@case("DCP Set blocks of short lengths (0, 1, 2, 3)")
def _():
    for opt, sub in ((2, 2), (1, 2), (5, 3), (5, 6), (5, 5), (3, 255), (5, 4), (5, 1), (5, 2)):
        for ln in (0, 1, 2, 3):
            dcp(0xFEFD, 4, struct.pack(">BBH", opt, sub, ln) + b"\0" * ln + b"\0" * (ln & 1))


@case("DCP Set of over-long names and IP suites")
def _():
    for n in (241, 255, 256, 1000, 1480):
        name = (b"a" * 62 + b".") * (n // 63 + 1)
        name = name[:n]
        blk = struct.pack(">BBHH", 2, 2, n + 2, 0) + name + (b"\0" if n & 1 else b"")
        dcp(0xFEFD, 4, blk[:1490])
    for ln in (4, 8, 14, 15, 16, 20, 200):
        dcp(0xFEFD, 4, struct.pack(">BBHH", 1, 2, ln, 0) + b"\x0a" * (ln - 2) + b"\0" * (ln & 1))


@case("DCP Get with odd and huge option lists; Identify with many filters")
def _():
    dcp(0xFEFD, 3, b"\x02")
    dcp(0xFEFD, 3, b"")
    dcp(0xFEFD, 3, bytes([2, 2, 1, 2, 2, 3, 2, 4, 2, 5, 2, 6, 2, 7, 2, 8, 5, 1, 5, 2, 5, 3, 5, 4, 0xFF, 0xFF] * 50)[:1480])
    blk = b""
    while len(blk) < 1400:
        blk += struct.pack(">BBH", 2, 2, 14) + b"orbalix-device"
    dcp(0xFEFE, 5, blk, dst=DCP_MC)
    dcp(0xFEFE, 5, struct.pack(">BBH", 2, 2, 300) + b"x" * 300, dst=DCP_MC)
    dcp(0xFEFE, 5, struct.pack(">BBH", 1, 2, 3) + b"\x0a\0\0\0", dst=DCP_MC)
    dcp(0xFEFE, 5, struct.pack(">BBH", 2, 3, 1) + b"\x0a\0", dst=DCP_MC)
    dcp(0xFEFE, 5, struct.pack(">BBH", 2, 3, 0), dst=DCP_MC)
    dcp(0xFEFE, 5, struct.pack(">BBH", 2, 2, 0), dst=DCP_MC)
    dcp(0xFEFE, 5, struct.pack(">BBH", 0xFF, 0xFF, 0x400), dst=DCP_MC)


@case("DCP responses and Hello with bad lengths to the station")
def _():
    for fid, svc in ((0xFEFF, 5 | 0x80), (0xFEFD, 3 | 0x80), (0xFEFD, 4 | 0x80), (0xFEFC, 6)):
        for blk in (struct.pack(">BBH", 2, 2, 0x400) + b"x", struct.pack(">BBH", 1, 2, 3) + b"abc",
                    struct.pack(">BBH", 5, 4, 1) + b"\x02", struct.pack(">BBH", 2, 5, 2) + b"\0"):
            dcp(fid, svc, blk)
            dcp(fid, svc, blk, dst=DCP_MC)


@case("DCP in VLAN tags (truncated tag, double tag)")
def _():
    pdu = struct.pack(">HBBIHH", 0xFEFE, 5, 0, 0x77000009, 1, 4) + bytes([0xFF, 0xFF, 0, 0])
    send(DCP_MC + own + b"\x81\x00", pad=False)
    send(DCP_MC + own + b"\x81\x00\x00", pad=False)
    send(DCP_MC + own + b"\x81\x00\xa0\x00", pad=False)
    send(DCP_MC + own + b"\x81\x00\xa0\x00\x88\x92", pad=False)
    send(DCP_MC + own + b"\x81\x00\xa0\x00\x81\x00\xa0\x00\x88\x92" + pdu)
    send(DCP_MC + own + b"\x88\xa8\xa0\x00\x81\x00\xa0\x00\x88\x92" + pdu)


def tlv(t, value, length=None):
    n = len(value) if length is None else length
    return struct.pack(">H", (t << 9) | (n & 0x1FF)) + value


def lldp(tlvs, pad=True):
    send(eth(LLDP_MC, 0x88CC, tlvs), pad)


CH = tlv(1, b"\x07peer")
PT = tlv(2, b"\x07port-001")
TTL = tlv(3, b"\x00\x14")
END = tlv(0, b"")


@case("LLDP TLVs whose length runs past the frame")
def _():
    for t in (1, 2, 3, 4, 5, 6, 7, 8, 127):
        lldp(CH + PT + TTL + tlv(t, b"abcd", 0x1FF), pad=False)
        lldp(CH + PT + TTL + tlv(t, b"abcd", 0x1FF))
    lldp(tlv(1, b"\x07ab", 0x1FF), pad=False)
    lldp(CH + tlv(2, b"\x07", 200), pad=False)
    lldp(CH + PT + tlv(3, b"\x00", 2), pad=False)
    lldp(b"\x02", pad=False)
    lldp(b"", pad=False)


@case("LLDP mandatory TLVs of wrong lengths (0, 1, 2, 256+)")
def _():
    for ch in (tlv(1, b""), tlv(1, b"\x04"), tlv(1, b"\x04\x01"), tlv(1, b"\x07" + b"c" * 300),
               tlv(1, b"\x04\x01\x02\x03"), tlv(1, b"\x05\x01"), tlv(1, b"\x05\x01\x0a\0\0\x01\x05"),
               tlv(1, b"\x05" + b"\x02" * 30)):
        lldp(ch + PT + TTL + END)
    for pt in (tlv(2, b""), tlv(2, b"\x03"), tlv(2, b"\x03\x01\x02"), tlv(2, b"\x07" + b"p" * 400),
               tlv(2, b"\x04\x01")):
        lldp(CH + pt + TTL + END)
    for ttl in (tlv(3, b""), tlv(3, b"\x01"), tlv(3, b"\x00\x14\x00"), tlv(3, b"\xff\xff")):
        lldp(CH + PT + ttl + END)
    lldp(CH + PT + END)
    lldp(PT + CH + TTL + END)
    lldp(CH + CH + PT + TTL + END)
    lldp(CH + PT + TTL + tlv(0, b"\x01\x02"))
    lldp(CH + PT + TTL)


@case("LLDP optional and organisational TLVs of wrong lengths")
def _():
    opts = [tlv(127, b""), tlv(127, b"\x00\x0e"), tlv(127, b"\x00\x0e\xcf"), tlv(127, b"\x00\x0e\xcf\x01"),
            tlv(127, b"\x00\x0e\xcf\x02\x01"), tlv(127, b"\x00\x0e\xcf\x03"), tlv(127, b"\x00\x0e\xcf\x04\x00"),
            tlv(127, b"\x00\x0e\xcf\x05\x01\x02"), tlv(127, b"\x00\x0e\xcf\x06\x00\x00"),
            tlv(127, b"\x00\x12\x0f\x01"), tlv(127, b"\x00\x12\x0f\x01\x03\x00"), tlv(127, b"\x00\x12\x0f\x04\x05"),
            tlv(127, b"\x00\x80\xc2\x01\x00"), tlv(127, b"\x00\x0e\xcf\x02" + b"\xff" * 500),
            tlv(8, b""), tlv(8, b"\x05"), tlv(8, b"\x05\x01\x0a\x00\x00\x01"),
            tlv(8, b"\x20\x01" + b"\0" * 20), tlv(8, b"\x05\x01\x0a\0\0\x01\x02\0\0\0\x01\x10"),
            tlv(8, b"\x05\x01\x0a\0\0\x01\x02\0\0\0\x01\x00"), tlv(8, b"\x05\x01\x0a\0\0\x01\x02\0\0\0\x01\xff\x01"),
            tlv(4, b""), tlv(5, b"x" * 511), tlv(6, b""), tlv(7, b"\x01"), tlv(7, b"")]
    for o in opts:
        lldp(CH + PT + TTL + o + END)
    lldp(CH + PT + TTL + b"".join(opts) + END)
    many = CH + PT + TTL
    while len(many) < 1490:
        many += tlv(127, b"\x00\x0e\xcf\x02\x00\x00\x00\x01")
    lldp(many[:1490])


@case("LLDP frames from many senders (the neighbour table filling)")
def _():
    global own
    keep = own
    for i in range(40):
        own = bytes([2, 0x99, 0, 0, 0, i])
        lldp(tlv(1, b"\x04" + own) + tlv(2, b"\x07p%d" % i) + TTL + END)
    own = keep


def snmp_raw(payload):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.sendto(payload, (sip, 161))
    s.close()


@case("SNMP every truncation of a Get and a GetBulk")
def _():
    for m in (snmp_msg(), snmp_msg(0xA5, version=1, maxrep=b"\x05",
                                      oids=[bytes([0x2b, 6, 1, 2, 1, 2, 2, 1, 1])])):
        for n in range(0, len(m)):
            snmp_raw(m[:n])


@case("SNMP bad BER lengths (long forms, indefinite, past the datagram, 0x84 FFFFFFFF)")
def _():
    good = snmp_msg()
    for L in (b"\x80", b"\x81", b"\x84\xff\xff\xff\xff", b"\x82\xff\xff", b"\x85\x01\x00\x00\x00\x00",
              b"\x89" + b"\xff" * 9, b"\x7f", b"\x00", b"\x81\x05", b"\x82\x00\x05"):
        snmp_raw(b"\x30" + L + good[2:])
        # the community's length
        body = good[2:]
        snmp_raw(b"\x30" + bytes([len(body)]) + body[:3] + b"\x04" + L + body[5:])
        # the PDU's length and the varbind list's
        i = good.index(b"\xa0")
        snmp_raw(good[:i + 1] + L + good[i + 2:])
        j = good.index(b"\x30", i)
        snmp_raw(good[:j + 1] + L + good[j + 2:])
        k = good.index(b"\x06", j)
        snmp_raw(good[:k + 1] + L + good[k + 2:])


@case("SNMP odd values (long integers, huge OIDs, subidentifiers past 32 bits, wrong tags)")
def _():
    snmp_raw(snmp_msg(rid=b"\x01" * 9))
    snmp_raw(snmp_msg(rid=b""))
    snmp_raw(snmp_msg(version=3))
    snmp_raw(snmp_msg(oids=[b""]))
    snmp_raw(snmp_msg(oids=[b"\x2b" + b"\xff" * 20 + b"\x01"]))
    snmp_raw(snmp_msg(oids=[b"\x2b\x06\x01\x8f\xff\xff\xff\x7f"]))
    snmp_raw(snmp_msg(oids=[b"\x2b\x06\x81"]))
    snmp_raw(snmp_msg(oids=[b"\x2b" + b"\x01" * 300]))
    snmp_raw(snmp_msg(oids=[bytes([0x2b, 6, 1, 2, 1, 1, 1, 0])] * 200))
    snmp_raw(snmp_msg(0xA1, oids=[b"\x2b" + b"\x7f" * 120]))
    snmp_raw(snmp_msg(0xA5, version=1, nonrep=b"\xff", maxrep=b"\x7f\xff\xff\xff"))
    snmp_raw(snmp_msg(0xA5, version=1, nonrep=b"\x7f\xff\xff\xff", maxrep=b"\x80\x00\x00\x00"))
    snmp_raw(snmp_msg(0xA5, version=1, nonrep=b"\x00", maxrep=b"\x7f\xff\xff\xff",
                      oids=[bytes([0x2b, 6, 1, 2, 1]), bytes([0x2b, 6, 1, 4, 1])]))
    snmp_raw(snmp_msg(0xA3, community=b"orbalix-rw", oids=[bytes([0x2b, 6, 1, 2, 1, 1, 5, 0])]))
    # Set with values of wrong types and lengths
    for val in (ber(0x04, b"x" * 300), ber(0x02, b"\x01" * 9), ber(0x40, b"\x01\x02"), ber(0x06, b"\xff"),
                b"\x04\x84\xff\xff\xff\xff", b"\x04"):
        vb = ber(0x30, ber(0x06, bytes([0x2b, 6, 1, 2, 1, 1, 5, 0])) + val)
        pdu = ber(0xA3, ber(0x02, b"\x01") + b"\x02\x01\x00\x02\x01\x00" + ber(0x30, vb))
        snmp_raw(ber(0x30, b"\x02\x01\x00" + ber(0x04, b"orbalix-rw") + pdu))
    snmp_raw(b"\x30\x80" + snmp_msg()[2:] + b"\0\0")
    snmp_raw(b"\x30" * 1400)
    snmp_raw(b"\x30\x82\x05\x00" + b"\x30\x82\x04\xfc" * 300)


@case("IP/UDP with lengths that disagree with the frame")
def _():
    pay = snmp_msg()
    for ip_len, udp_len in ((20 + 8 + len(pay), 2000), (2000, None), (20, None), (0, None), (27, None),
                            (20 + 8 + len(pay), 0), (20 + 8 + len(pay), 7), (20 + 8 + len(pay), 8)):
        send(ip_frame(17, pay, 40000, 161, ip_len=ip_len, udp_len=udp_len))
    send(ip_frame(17, b"", 40000, 161), pad=False)
    hdr_only = ip_frame(17, pay, 40000, 161)[:14 + 20]
    send(hdr_only, pad=False)
    send(hdr_only[:14 + 10], pad=False)
    # IHL 15 with options past the frame, and IHL 2
    f = bytearray(ip_frame(17, pay, 40000, 161))
    f[14] = 0x4F
    send(bytes(f))
    f[14] = 0x42
    send(bytes(f))
    # ICMP echo with short header and a huge one
    send(ip_frame(1, b"\x08\x00", udp=False))
    send(ip_frame(1, b"\x08\x00\x00\x00\x00\x01\x00\x01" + b"x" * 1400, udp=False))
    send(ip_frame(1, b"\x08", udp=False, ip_len=1500))
    # ARP with odd sizes
    send(eth(BCAST, 0x0806, struct.pack(">HHBBH", 1, 0x0800, 16, 16, 1) + b"\x01" * 64))
    send(eth(BCAST, 0x0806, struct.pack(">HHBBH", 1, 0x0800, 6, 4, 1)), pad=False)


def rpc_frame(payload, dport=34964, ip_len=None, udp_len=None):
    send(ip_frame(17, payload, 34964, dport, ip_len=ip_len, udp_len=udp_len))
    if role == "controller":  # its CM server (ApplicationReady, alarms' notifications) on the client port
        send(ip_frame(17, payload, 34964, 0xC010, ip_len=ip_len, udp_len=udp_len))


@case("RPC headers truncated, and of wrong version, type and data representation")
def _():
    act = uuid.uuid4()
    body = ndr(read_implicit_block())
    full = rpc_hdr(0, 0x20, OBJ, DEV_IF, act, 0, 5, len(body)) + body
    for n in (0, 1, 2, 10, 40, 79, 80, 81, 99, 100):
        rpc_frame(full[:n])
    for vers in (0, 3, 5, 0xFF):
        rpc_frame(rpc_hdr(0, 0x20, OBJ, DEV_IF, uuid.uuid4(), 0, 5, len(body), vers=vers) + body)
    for ptype in range(1, 16):
        rpc_frame(rpc_hdr(ptype, 0x20, OBJ, DEV_IF, uuid.uuid4(), 0, 5, len(body)) + body)
    for drep in (b"\x00\x00\x00", b"\x11\x01\x00", b"\x10\x02\x00", b"\xff\xff\xff"):
        rpc_frame(rpc_hdr(0, 0x20, OBJ, DEV_IF, uuid.uuid4(), 0, 5, len(body), drep=drep) + body)
    for opnum in (6, 7, 100, 0xFFFF):
        rpc_frame(rpc_hdr(0, 0x20, OBJ, DEV_IF, uuid.uuid4(), 0, opnum, len(body)) + body)
    rpc_frame(rpc_hdr(0, 0x20, OBJ, EPM_IF, uuid.uuid4(), 0, 2, 0))
    rpc_frame(rpc_hdr(0, 0x20, OBJ, EPM_IF, uuid.uuid4(), 0, 2, 10) + b"\x01" * 10)
    rpc_frame(rpc_hdr(0, 0x20, uuid.UUID(int=0), EPM_IF, uuid.uuid4(), 0, 2, 76) + b"\xff" * 76)


@case("RPC fragment lengths and numbers out of range")
def _():
    body = ndr(read_implicit_block())
    for claim in (0, 1, 19, len(body) + 1, 0x7FFF, 0xFFFF):
        rpc_frame(rpc_hdr(0, 0x20, OBJ, DEV_IF, uuid.uuid4(), 0, 5, claim) + body)
    # fragments: flag 0x04 (fragment), 0x02 (last)
    for fragnums in ((0xFFFF,), (1, 0), (0, 0, 0), (0, 2), (5,), (0, 0xFFFF), (0, 1, 0x8000), (1000,)):
        act = uuid.uuid4()
        for i, fn in enumerate(fragnums):
            last = i == len(fragnums) - 1
            part = body[i * 40:(i + 1) * 40] or b"\0" * 40
            rpc_frame(rpc_hdr(0, 0x20 | 0x04 | (0x02 if last else 0), OBJ, DEV_IF, act, 0, 5, len(part),
                              fragnum=fn) + part)
    # a fragmented call whose pieces grow past any reassembly buffer
    act = uuid.uuid4()
    for fn in range(0, 80):
        rpc_frame(rpc_hdr(0, 0x24, OBJ, DEV_IF, act, 0, 0, 1380, fragnum=fn) + b"\0" * 1380)
    rpc_frame(rpc_hdr(0, 0x26, OBJ, DEV_IF, act, 0, 0, 10, fragnum=80) + b"\0" * 10)
    # different lengths for one fragment number, and a change of sequence number mid-call
    act = uuid.uuid4()
    rpc_frame(rpc_hdr(0, 0x24, OBJ, DEV_IF, act, 0, 5, 100, fragnum=0) + b"\1" * 100)
    rpc_frame(rpc_hdr(0, 0x24, OBJ, DEV_IF, act, 0, 5, 10, fragnum=0) + b"\1" * 10)
    rpc_frame(rpc_hdr(0, 0x26, OBJ, DEV_IF, act, 1, 5, 1000, fragnum=1) + b"\1" * 1000)
    # FACK, ack, cancel, working, nocall with short or odd bodies
    for ptype, b in ((9, b""), (9, b"\x00\x00\xff\xff\xff\xff\xff\xff\xff\xff\x00\x00"), (9, b"\xff" * 20),
                     (7, b""), (8, b"\x01"), (4, b""), (5, b"\x01"), (10, b"\x00\x00\x00\x00")):
        act = uuid.uuid4()
        rpc_frame(rpc_hdr(ptype, 0, OBJ, DEV_IF, act, 0, 5, len(b)) + b)


@case("RPC NDR headers of bad counts, offsets and maxima")
def _():
    blk = read_implicit_block()
    for kw in (dict(args_max=0), dict(args_max=0xFFFFFFFF), dict(max_count=0), dict(max_count=0xFFFFFFFF),
               dict(offset=1), dict(offset=0xFFFFFFFF), dict(actual=0), dict(actual=0xFFFFFFFF),
               dict(args_len=0xFFFFFFFF), dict(args_len=1), dict(args_len=0), dict(actual=len(blk) + 1),
               dict(max_count=10, actual=64)):
        b = ndr(blk, **kw)
        rpc_frame(rpc_hdr(0, 0x20, OBJ, DEV_IF, uuid.uuid4(), 0, 5, len(b)) + b)
        rpc_frame(rpc_hdr(0, 0x20, OBJ, DEV_IF, uuid.uuid4(), 0, 2, len(b)) + b)
        rpc_frame(rpc_hdr(0, 0x20, OBJ, DEV_IF, uuid.uuid4(), 0, 0, len(b)) + b)
    for n in (0, 4, 19, 20):
        b = ndr(blk)[:n]
        rpc_frame(rpc_hdr(0, 0x20, OBJ, DEV_IF, uuid.uuid4(), 0, 5, len(b)) + b)


@case("RPC block headers of bad lengths inside the NDR data (Read Implicit, Connect, Write, Control)")
def _():
    blk = bytearray(read_implicit_block())
    for bl in (0, 1, 2, 59, 61, 0xFFFF):
        struct.pack_into(">H", blk, 2, bl)
        b = ndr(bytes(blk))
        rpc_frame(rpc_hdr(0, 0x20, OBJ, DEV_IF, uuid.uuid4(), 0, 5, len(b)) + b)
    # Read Implicit asking for a huge record length
    blk = bytearray(read_implicit_block(length=0xFFFFFFFF))
    b = ndr(bytes(blk), args_max=0xFFFFFFFF)
    rpc_frame(rpc_hdr(0, 0x20, OBJ, DEV_IF, uuid.uuid4(), 0, 5, len(b)) + b)
    # Connect: AR block of truncated and over-long lengths; station name length past the block
    for bl, name_len in ((0x36, 20), (0x36 + 20, 0xFFFF), (0xFFFF, 5), (4, 0)):
        arb = struct.pack(">HHBBH16sH6s16sHHHH", 0x0101, bl, 1, 0, 1, uuid.uuid4().bytes, 1, own,
                          uuid.uuid4().bytes, 0x0000, 0x0011, 100, 0x8892) + struct.pack(">H", name_len) + b"abc"
        b = ndr(arb)
        rpc_frame(rpc_hdr(0, 0x20, OBJ, DEV_IF, uuid.uuid4(), 0, 0, len(b)) + b)
    # Write with a record data length past the request
    wr = bytearray(read_implicit_block())
    struct.pack_into(">H", wr, 0, 0x0008)
    struct.pack_into(">I", wr, 36, 0x10000)
    b = ndr(bytes(wr) + b"\0" * 8)
    rpc_frame(rpc_hdr(0, 0x20, OBJ, DEV_IF, uuid.uuid4(), 0, 3, len(b)) + b)
    # Control blocks short
    for t in (0x0110, 0x0112, 0x0114, 0x0116, 0x0117, 0x0118):
        b = ndr(struct.pack(">HHBB", t, 2, 1, 0))
        rpc_frame(rpc_hdr(0, 0x20, OBJ, DEV_IF, uuid.uuid4(), 0, 4, len(b)) + b)


@case("Short cyclic, alarm and RSI frames")
def _():
    for fid in (0x8000, 0xBBF0, 0xC000, 0xC001, 0xC010, 0xF7FF, 0xFC01, 0xFE01, 0xFE02, 0xFE03, 0xFE04, 0x0100,
                0xFF00, 0xFF20, 0xFF40, 0xFF43, 0xFEFC):
        for n in (0, 1, 2, 4, 6, 12, 20, 40):
            send(eth(smac, PNIO, struct.pack(">H", fid) + b"\xff" * n), pad=False)
        send(eth(smac, PNIO, struct.pack(">H", fid)))
    # RTA PDUs with var-part lengths past the frame
    for fid in (0xFC01, 0xFE01, 0xFE02):
        for pdu_type in (0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x01, 0x02, 0x03, 0x04):
            hdr = struct.pack(">HHHBBHHH", fid, 0x0001, 0x0001, pdu_type, 0x11, 0xFFFF, 0, 0)
            send(eth(smac, PNIO, hdr + b"\0" * 8), pad=False)
            send(eth(smac, PNIO, hdr + b"\0" * 8))


@case("PTCP and MRP frames of bad lengths")
def _():
    for fid in (0xFF40, 0xFF41, 0xFF42, 0xFF43, 0x0080, 0xFF20):
        for tl in (b"", b"\x00", b"\x02\x00", b"\x02\x0c" + b"\0" * 4, b"\x0c\xff" + b"\0" * 10):
            send(eth(bytes.fromhex("0180c2000000" if fid == 0xFF40 else "010ecf000400"), PNIO,
                     struct.pack(">H", fid) + b"\0" * 20 + tl))
    mrp_mc = bytes.fromhex("011ecf000001")
    for body in (b"", b"\x00", b"\x00\x01", b"\x00\x01\x02", b"\x00\x01\x02\xff" + b"\0" * 10,
                 b"\x00\x01\x02\x12" + b"\0" * 18 + b"\x7f\xff", b"\x00\x01\x7f\x04\x00\x0e\xcf"):
        send(eth(mrp_mc, 0x88E3, body), pad=False)
        send(eth(mrp_mc, 0x88E3, body))


@case("Over-long frames (jumbo sizes) of every kind")
def _():
    for etype, dst, body in ((PNIO, smac, struct.pack(">HBBIHH", 0xFEFD, 3, 0, 1, 0, 3000) + b"\x02\x02" * 1500),
                             (0x88CC, LLDP_MC, CH + PT + TTL + tlv(127, b"\x00\x0e\xcf\x02" + b"x" * 500) * 6),
                             (0x0806, BCAST, b"\0" * 3000), (PNIO, smac, b"\xc0\x01" + b"\0" * 3000)):
        try:
            send(eth(dst, etype, body))
        except OSError:
            pass  # the veth's MTU refuses it


@case("Controller: DCP Identify answers of bad lengths to its own Identify requests")
def _():
    sent = 0
    end = time.monotonic() + 8
    while time.monotonic() < end and sent < 40:
        def pred(d):
            if d[6:12] != smac or d[12:14] != b"\x88\x92" or d[14:16] != b"\xfe\xfe":
                return None
            return struct.unpack_from(">I", d, 18)[0]
        xid = wait_for(pred, 3.0)
        if xid is None:
            break
        name = b"orbalix-device"
        for blocks in (struct.pack(">BBHH", 2, 2, 0x400, 0) + name,
                       struct.pack(">BBHH", 2, 2, len(name) + 2, 0) + name + struct.pack(">BBH", 1, 2, 3) + b"\0\0\0",
                       struct.pack(">BBHH", 2, 2, len(name) + 2, 0) + name + struct.pack(">BBHH", 1, 2, 14, 0) + b"\xc0\xa8\x00\x0a" + b"\xff" * 4,
                       struct.pack(">BBHH", 2, 2, 1, 0),
                       struct.pack(">BBHH", 2, 2, len(name) + 2, 0) + name + struct.pack(">BBH", 2, 3, 4) + b"\x1a\x2b",
                       struct.pack(">BBHH", 2, 2, len(name) + 2, 0) + name + struct.pack(">BBH", 2, 5, 0xFFFF),
                       struct.pack(">BBHH", 2, 2, len(name) + 2, 0) + name + struct.pack(">BBH", 5, 4, 1) + b"\x02"):
            dcp(0xFEFF, 5 | 0x80, blocks, xid=xid, data_length=0xFFFF if sent % 3 == 0 else None, pad=sent % 2 == 0)
            dcp(0xFEFF, 5 | 0x80, blocks, xid=xid)
            sent += 1
    print("  %d Identify answers sent" % sent)


@case("Random mutations of good DCP, LLDP, SNMP, ARP and RPC frames (4000 frames)")
def _():
    import random
    rnd = random.Random(int(os.environ.get("KOLVARIS_MALFORMED_SEED", "1")))
    name = station_name.encode()
    goods = [
        eth(DCP_MC, PNIO, struct.pack(">HBBIHH", 0xFEFE, 5, 0, 0x7700AA01, 1, 4) + bytes([0xFF, 0xFF, 0, 0])),
        eth(smac, PNIO, struct.pack(">HBBIHH", 0xFEFD, 3, 0, 0x7700AA02, 0, 8) + bytes([2, 2, 1, 2, 2, 3, 2, 4])),
        eth(smac, PNIO, struct.pack(">HBBIHH", 0xFEFD, 4, 0, 0x7700AA03, 0, len(name) + 6 + (len(name) & 1)) +
            struct.pack(">BBHH", 2, 2, len(name) + 2, 0) + name + (b"\0" if len(name) & 1 else b"")),
        eth(LLDP_MC, 0x88CC, CH + PT + TTL + tlv(127, b"\x00\x0e\xcf\x02\x00\x00\x00\x01") +
            tlv(8, b"\x05\x01\x0a\0\0\x01\x02\0\0\0\x01\x00") + END),
        ip_frame(17, snmp_msg(), 40000, 161),
        ip_frame(17, snmp_msg(0xA5, version=1, maxrep=b"\x05", oids=[bytes([0x2b, 6, 1, 2, 1, 2, 2, 1, 1])]),
                 40000, 161),
        eth(BCAST, 0x0806, struct.pack(">HHBBH", 1, 0x0800, 6, 4, 1) + own + socket.inet_aton(pip) + b"\0" * 6 +
            socket.inet_aton(sip)),
        ip_frame(1, b"\x08\x00\xf7\xfe\x00\x01\x00\x00", udp=False),
    ]
    body = ndr(read_implicit_block())
    goods.append(ip_frame(17, rpc_hdr(0, 0x20, OBJ, DEV_IF, uuid.uuid4(), 0, 5, len(body)) + body, 34964, 34964))
    rnd_frames = 0
    for i in range(4000):
        f = bytearray(rnd.choice(goods))
        op = rnd.randrange(4)
        if op == 0:
            for _ in range(rnd.randrange(1, 6)):
                j = rnd.randrange(14, len(f))
                f[j] = rnd.randrange(256)
        elif op == 1:
            f = f[:rnd.randrange(14, len(f))]
        elif op == 2:
            j = rnd.randrange(14, len(f))
            f[j:j] = bytes(rnd.randrange(256) for _ in range(rnd.randrange(1, 40)))
        else:
            for _ in range(rnd.randrange(1, 4)):
                j = rnd.randrange(14, len(f) - 1)
                f[j:j + 2] = rnd.choice([b"\xff\xff", b"\x00\x00", b"\x80\x00", b"\x7f\xff", b"\x00\x01"])
        try:
            send(bytes(f[:1514]), pad=rnd.random() < 0.5)
            rnd_frames += 1
        except OSError:
            pass
        if i % 200 == 199:
            time.sleep(0.05)


def main():
    ok = True
    if not health("before anything"):
        print("the station does not answer good requests at all")
        return 2
    for name, f in cases:
        if (selected and selected not in name) or (name.startswith("Controller:") and role != "controller"):
            continue
        f()
        time.sleep(0.2)
        ok &= health(name)
    print("%d cases, %d failures" % (len(results) - 1, len(failures)))
    return 0 if ok else 1


sys.exit(main())
