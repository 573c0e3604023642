#!/usr/bin/python3
"""A coupler in hardware mode with terminals on its EtherCAT bus, seen from outside, for terminals.test.sh.

    terminals.py MODE --iface IF --scenario DEVICE.json --device-ip IP

MODE is one of
    terminals   Connect with the terminal slots and the PROFINET terminal's ports as expected submodules;
                the start-up records that describe slot 1's process data (0x2011 PDO description, 0x2016 and
                0x2017 explicit lists) and a user record 0x3000 before data exchange (it goes into the linked
                object's dictionary), and a gateway terminal's network settings and names (0x200B, 0x200C);
                PrmEnd and ApplicationReady; in data exchange the terminals' inputs come
                back in the input frames at their slots' places (the PROFINET terminal has none), PDRealData
                lists the terminal's ports, the terminal's port 0 answers ARP and takes a unicast datagram,
                user records 0x3000 and 0x4800 of slot 1 go to the terminal and its answers complete the
                writes; the last outputs sent to slot 1 are logged as "slot 1 outputs: HEX" for the shell to
                find in the terminal image the host printed

Exit status as controller.py's.
"""
import json
import os
import socket
import struct
import sys
import time

from scapy.all import ARP, IP, UDP, Ether, raw

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import controller as ctl  # noqa: E402
from controller_modes import main  # noqa: E402

OK = b"\0\0\0\0"
# Slot 1's PDO description: flags 0, receive base 0x1600, send base 0x1A00, steps 1, no explicit indices;
# one explicit receive PDO 0x1605 and no explicit send PDO.
PDO_DESCRIPTION = struct.pack(">7H", 0, 0x1600, 0x1A00, 1, 1, 0, 0)
RECEIVE_LIST = struct.pack(">2H", 1, 0x1605)
SEND_LIST = struct.pack(">H", 0)
# User record 0x3000: two bytes the module does not pass on, then the payload for CoE object 0x8000.
USER_BEFORE = bytes.fromhex("0000b1b2")
USER_IN_EXCHANGE = bytes.fromhex("0000c1c2c3")
USER_4800 = bytes.fromhex("0000d1d2")  # CoE object 0xF800
# A gateway terminal of the maker (one of its five submodule idents): its network settings (0x200B, two
# 40-byte blocks) and names (0x200C) become its start-up writes into the dictionary at PrmEnd.
GATEWAY_SUBMODULES = (0x19E70010, 0x19E80010, 0x1A240010, 0x1A270010, 0x1A4B0010)
GATEWAY_SETTINGS = bytes(range(0x10, 0x10 + 80))
GATEWAY_NAMES = b"gw-a\0gw-b"
# The peer's LLDP identity: chassis id and port id.
PEER_LLDP = ("plc-peer", "port-009")


def write_ok(c, slot, index, data, step):
    status, st = c.write_record(slot, 1, index, data, step)
    ctl.check(status == OK and st == OK, "%s (0x%04X): %s / %s" % (step, index, ctl.hexs(status), ctl.hexs(st)))


def pd_real_data(c, neighbour=None):
    """PDRealData over the whole device: the PROFINET terminal's ports are port submodules of the
    interface without a port of the coupler, each with its own body; the coupler's own port reports its
    link. Before any LLDP on the wire no port has a peer and the terminal's ports are down (no MAU type);
    once the peer's LLDP (neighbour = (chassis, port id)) came in on the coupler's port, on which the
    terminal's ports reach the wire too, every port lists that one peer and the terminal's ports are up
    with the coupler's port's MAU type.
    Logged as "pdreal SUBSLOT NAME peers N mau M link L"."""
    status, data = c.read_record(0, 1, 0xF841, "PDRealData")
    ctl.check(status == OK and data, "PDRealData: %s, %d bytes" % (ctl.hexs(status), len(data or b"")))
    ports = {}
    for btype, _, body, whole in ctl.walk_blocks(data):
        ctl.check(btype == 0x0400, "PDRealData holds block 0x%04X" % btype)
        api, slot, subslot = struct.unpack_from(">IHH", body, 2)
        for itype, _, ibody, _ in ctl.walk_blocks(whole[16:]):
            if itype != 0x020F:
                continue
            pslot, psub = struct.unpack_from(">HH", ibody, 2)
            ctl.check((api, pslot, psub) == (0, 0, subslot), "port block 0x%04X at %d/0x%04X" % (subslot, pslot, psub))
            b = ibody[6:]
            name = b[1:1 + b[0]].decode()
            peers = b[1 + b[0]]
            peer = None
            if peers:
                at = 1 + b[0] + 1
                at += -(12 + at) % 4  # padding: b starts 12 bytes into the block
                port_id = b[at + 1:at + 1 + b[at]].decode()
                at += 1 + b[at]
                chassis = b[at + 1:at + 1 + b[at]].decode()
                peer = (chassis, port_id)
            mau, = struct.unpack_from(">H", b, len(b) - 20)
            link, = struct.unpack_from(">H", b, len(b) - 8)
            ports[subslot] = (name, peers, mau, link & 0xFF, peer)
            ctl.log("pdreal 0x%04X %s peers %d mau %d link %d peer %s" % ((subslot,) + ports[subslot]))
    ctl.check(0x8001 in ports, "no block of the coupler's port")
    for subslot, name in ((0x8002, "port-002"), (0x8003, "port-003")):
        # With the peer seen the terminal's port runs over the coupler's link, with its MAU type.
        want = (name, 1, ports[0x8001][2], 1, neighbour) if neighbour else (name, 0, 0, 2, None)
        ctl.check(ports.get(subslot) == want, "terminal port 0x%04X: %s, %s expected" % (subslot, ports.get(subslot), want))
    ctl.check(0x8001 in ports and ports[0x8001][3] == 1, "the coupler's port: %s" % (ports.get(0x8001),))
    ctl.check(not neighbour or ports[0x8001][4] == neighbour, "the coupler's peer: %s" % (ports[0x8001][4],))
    if neighbour:
        ctl.log("  PDRealData: the coupler's port and the terminal's ports 0x8002 and 0x8003 list the peer %s/%s"
                % neighbour)
    else:
        ctl.log("  PDRealData: the coupler's port and the terminal's ports 0x8002 and 0x8003, link down, no peers")


def send_lldp(c, chassis, port_id):
    """One LLDP frame of the peer (chassis id and port id as locally assigned texts, TTL 20 s)."""
    tlv = lambda t, v: struct.pack(">H", t << 9 | len(v)) + v
    pdu = tlv(1, b"\x07" + chassis.encode()) + tlv(2, b"\x07" + port_id.encode()) + tlv(3, struct.pack(">H", 20))
    pdu += tlv(0, b"")
    frame = ctl.mac_bytes("01:80:c2:00:00:0e") + ctl.mac_bytes(c.own_mac) + b"\x88\xcc" + pdu
    c.rt.send(frame + bytes(max(0, 60 - len(frame))))


def terminal_port_frames(c, comp):
    """Frames between the peer and each of the PROFINET terminal's two ports (their MACs and IPv4
    addresses from the terminal's settings), both reached through the coupler's one port: an ARP request
    goes down to the terminal, whose port answers and the answer leaves the coupler; a unicast UDP
    datagram to the port's MAC goes down to that port. Logged as "ARP request for terminal port N: B
    bytes" and "unicast to terminal port N: B bytes" for the shell to find in the terminal's mailbox."""
    t = next(t for t in comp["terminals"] if t.get("mailboxes"))
    for n, hexsettings in enumerate(t["portSettings"]):
        settings = bytes.fromhex(hexsettings)
        port_mac, port_ip = ctl.mac_text(settings[0:6]), socket.inet_ntoa(settings[8:12])
        arp_sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0806))
        arp_sock.bind((c.args.iface, 0x0806))
        arp_sock.setblocking(False)
        request = Ether(dst="ff:ff:ff:ff:ff:ff", src=c.own_mac) / ARP(
            op=1, hwsrc=c.own_mac, psrc=c.own_ip, pdst=port_ip)
        c.rt.send(raw(request))
        ctl.log("ARP request for terminal port %d: %d bytes" % (n, len(raw(request))))
        answers = []
        end = time.monotonic() + 2.0
        while time.monotonic() < end and not answers:
            c.pump(0.05)
            while True:
                try:
                    frame = arp_sock.recv(2048)
                except BlockingIOError:
                    break
                a = Ether(frame)
                if ARP in a and a[ARP].op == 2 and a[ARP].psrc == port_ip:
                    answers.append(a)
        arp_sock.close()
        ctl.check(answers, "no ARP answer for terminal port %d's %s" % (n, port_ip))
        a = answers[0][ARP]
        ctl.check(a.hwsrc == port_mac and a.hwdst == c.own_mac and a.pdst == c.own_ip,
                  "ARP answer %s is-at %s to %s" % (a.psrc, a.hwsrc, a.hwdst))
        ctl.log("  terminal port %d answered ARP for %s: is-at %s" % (n, port_ip, port_mac))
        datagram = Ether(dst=port_mac, src=c.own_mac) / IP(src=c.own_ip, dst=port_ip) / UDP(
            sport=50000, dport=50001 + n) / (("terminal port %d " % n).encode() * 3)
        c.rt.send(raw(datagram))
        c.pump(0.5)
        ctl.log("unicast to terminal port %d: %d bytes" % (n, len(raw(datagram))))


def mode_terminals(c, args):
    comp = json.load(open(args.scenario))["components"][0]
    c.connect()
    write_ok(c, 1, 0x2011, PDO_DESCRIPTION, "PDO description")
    write_ok(c, 1, 0x2016, RECEIVE_LIST, "receive PDO list")
    write_ok(c, 1, 0x2017, SEND_LIST, "send PDO list")
    write_ok(c, 1, 0x3000, USER_BEFORE, "user record before data exchange")
    ctl.log("  start-up records 0x2011, 0x2016, 0x2017 and 0x3000 written")
    for slot, t in enumerate(comp["terminals"], 1):
        if int(str(t.get("submoduleIdent", 0)), 0) in GATEWAY_SUBMODULES:
            write_ok(c, slot, 0x200B, GATEWAY_SETTINGS, "gateway network settings")
            write_ok(c, slot, 0x200C, GATEWAY_NAMES, "gateway names")
            ctl.log("  gateway terminal in slot %d: 0x200B and 0x200C written" % slot)
    c.prm_end_and_ready()
    c.pump(3 * ctl.CYCLE_S)
    since = c.now()
    c.pump(1.0)
    frames = [f for f in c.inputs if f[0] >= since]
    ctl.check(frames, "no input frames in data exchange")
    sdu = frames[-1][4]
    for slot, t in enumerate(comp["terminals"], 1):
        sub = next(s for s in c.dev.subs if s.slot == slot and s.subslot == 1)
        if t.get("mailboxes"):
            # A PROFINET terminal's place in the image holds its mailboxes: no IO data.
            ctl.check(sub.inlen == 0 and sub.outlen == 0, "slot %d with IO data" % slot)
        want = bytes.fromhex(t.get("inputs", ""))[:sub.inlen]
        got = sdu[sub.in_data:sub.in_data + sub.inlen]
        ctl.check(got == want, "slot %d inputs %s, the terminal's %s expected" % (slot, got.hex(), want.hex()))
        ctl.check(sdu[sub.in_data + sub.inlen] == 0x80, "slot %d IOPS 0x%02X" % (slot, sdu[sub.in_data + sub.inlen]))
    ctl.log("  the terminals' inputs in the input frames: %s" % ", ".join(
        "slot %d %s" % (i, t.get("inputs", "none (mailboxes)").lower()) for i, t in enumerate(comp["terminals"], 1)))
    pd_real_data(c)
    terminal_port_frames(c, comp)
    send_lldp(c, *PEER_LLDP)
    c.pump(0.3)
    pd_real_data(c, PEER_LLDP)
    write_ok(c, 1, 0x3000, USER_IN_EXCHANGE, "user record in data exchange")
    write_ok(c, 1, 0x4800, USER_4800, "user record 0x4800 in data exchange")
    ctl.log("  0x3000 and 0x4800 written in data exchange, the terminal's answers completed them")
    # The outputs stop for a moment so that the last ones sent are the image's (the watchdog allows ten
    # frames' time).
    c.sending = False
    c.pump(2 * ctl.CYCLE_S)
    one = next(s for s in c.dev.subs if s.slot == 1 and s.subslot == 1)
    last = bytes((c.out_sent - 1 + i) & 0xFF for i in range(one.outlen))
    ctl.log("slot 1 outputs: %s" % " ".join("%02x" % b for b in last))
    c.sending = True
    c.pump(2 * ctl.CYCLE_S)
    c.release()


if __name__ == "__main__":
    sys.exit(main({"terminals": mode_terminals}))
