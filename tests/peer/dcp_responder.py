#!/usr/bin/python3
"""PROFINET devices played by scapy for the controller's DCP: each answers Identify (all, by name, by
alias name), Set (NameOfStation, IP suite, Signal; or the BlockError it is told) and ARP for the address
it holds. A device may also have a foreign host answer ARP for an address (an address conflict).

usage: dcp_responder.py IFACE DEVICES.json SECONDS
         plays the devices for SECONDS; one line per request it answers
       dcp_responder.py IFACE --identify NAME
         sends Identify by NAME and prints each answer as "answer MAC name NAME ip A.B.C.D" (scapy's
         DCP codec dissects it)

DEVICES.json: [{"MAC": "02:..", "name": "", "alias": "port-001.ctl", "IP": "0.0.0.0",
                "VendorID": 0x1A2B, "DeviceID": 1, "blockError": 0, "foreignArp": "10.0.0.5"}]
"""
import json
import select
import socket
import struct
import sys
import time

ETH_P_ALL = 0x0003
ETH_P_PNIO = 0x8892
ETH_P_ARP = 0x0806
ETH_P_VLAN = 0x8100
FOREIGN_MAC = bytes.fromhex("02000000f0f0")
PROBE_MAC = bytes.fromhex("020000005d77")

FRAME_ID_IDENTIFY = 0xFEFE
FRAME_ID_IDENTIFY_RESPONSE = 0xFEFF
FRAME_ID_GET_SET = 0xFEFD
SERVICE_SET = 4
SERVICE_IDENTIFY = 5


def mac_bytes(text):
    return bytes.fromhex(text.replace(":", "").replace("-", ""))


def mac_text(mac):
    return ":".join(f"{b:02x}" for b in mac)


def block(option, suboption, data=b""):
    b = struct.pack(">BBH", option, suboption, len(data)) + data
    return b + (b"\0" if len(data) & 1 else b"")


def blocks_of(data):
    """(option, suboption, body) of each block, within the data."""
    out = []
    pos = 0
    while pos + 4 <= len(data):
        option, suboption, length = struct.unpack_from(">BBH", data, pos)
        if pos + 4 + length > len(data):
            break
        out.append((option, suboption, data[pos + 4:pos + 4 + length]))
        pos += 4 + length + (length & 1)
    return out


def frame(dst, src, ethertype, body):
    f = dst + src + struct.pack(">H", ethertype) + body
    return f + b"\0" * max(0, 60 - len(f))


class Device:
    def __init__(self, d):
        self.mac = mac_bytes(d["MAC"])
        self.name = d.get("name", "")
        self.alias = d.get("alias", "")
        self.ip = socket.inet_aton(d.get("IP", "0.0.0.0"))
        self.mask = socket.inet_aton(d.get("SubnetMask", "0.0.0.0"))
        self.gateway = socket.inet_aton("0.0.0.0")
        self.vendor = int(str(d.get("VendorID", 0x1A2B)), 0)
        self.device = int(str(d.get("DeviceID", 1)), 0)
        self.block_error = int(d.get("blockError", 0))
        foreign = d.get("foreignArp")
        self.foreign_arp = socket.inet_aton(foreign) if foreign else None

    def matches(self, filters):
        for option, suboption, body in filters:
            if (option, suboption) == (0xFF, 0xFF):
                continue
            if (option, suboption) == (2, 2) and body.decode(errors="replace") != self.name:
                return False
            if (option, suboption) == (2, 6) and (not self.alias or body.decode(errors="replace") != self.alias):
                return False
        return bool(filters)

    def identify_blocks(self):
        name = self.name.encode()
        ip_info = 1 if self.ip != b"\0\0\0\0" else 0
        return (block(2, 2, b"\0\0" + name) + block(1, 2, struct.pack(">H", ip_info) + self.ip + self.mask + self.gateway)
                + block(2, 3, struct.pack(">HHH", 0, self.vendor, self.device)) + block(2, 4, b"\0\0\x01\0")
                + block(1, 1, b"\0\0" + self.mac))


class Responder:
    def __init__(self, iface, devices):
        self.sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
        self.sock.bind((iface, 0))
        self.devices = devices

    def send(self, f):
        self.sock.send(f)

    def say(self, text):
        print(text, flush=True)

    def on_dcp(self, dst, src, body):
        if len(body) < 12:
            return
        frame_id, service, service_type, xid, _, length = struct.unpack_from(">HBBIHH", body, 0)
        if service_type != 0:
            return
        filters = blocks_of(body[12:12 + length])
        if frame_id == FRAME_ID_IDENTIFY and service == SERVICE_IDENTIFY:
            for d in self.devices:
                if dst[0] & 1 or dst == d.mac:
                    if d.matches(filters):
                        blocks = d.identify_blocks()
                        reply = struct.pack(">HBBIHH", FRAME_ID_IDENTIFY_RESPONSE, SERVICE_IDENTIFY, 1, xid, 0,
                                            len(blocks)) + blocks
                        self.send(frame(src, d.mac, ETH_P_PNIO, reply))
                        what = ",".join(f"{o}/{s}" + (f"={b.decode(errors='replace')}" if o == 2 else "")
                                        for o, s, b in filters)
                        self.say(f"identify {what} answered by {mac_text(d.mac)}")
        elif frame_id == FRAME_ID_GET_SET and service == SERVICE_SET:
            d = next((d for d in self.devices if d.mac == dst), None)
            if d is None:
                return
            results = b""
            for option, suboption, data in filters:
                error = 0
                if (option, suboption) != (5, 2) and d.block_error:
                    error = d.block_error
                elif (option, suboption) == (2, 2) and len(data) >= 2:
                    d.name = data[2:].decode(errors="replace")
                elif (option, suboption) == (1, 2) and len(data) >= 14:
                    d.ip, d.mask, d.gateway = data[2:6], data[6:10], data[10:14]
                results += block(5, 4, bytes([option, suboption, error]))
                if (option, suboption) != (5, 2):
                    self.say(f"set {option}/{suboption} of {mac_text(d.mac)}: error {error}; "
                             f"name {d.name} ip {socket.inet_ntoa(d.ip)}")
            reply = struct.pack(">HBBIHH", FRAME_ID_GET_SET, SERVICE_SET, 1, xid, 0, len(results)) + results
            self.send(frame(src, d.mac, ETH_P_PNIO, reply))

    def on_arp(self, src, body):
        if len(body) < 28:
            return
        op = struct.unpack_from(">H", body, 6)[0]
        sender_mac, sender_ip, target_ip = body[8:14], body[14:18], body[24:28]
        if op != 1:
            return
        for d in self.devices:
            holder = None
            if d.ip == target_ip and d.ip != b"\0\0\0\0":
                holder = d.mac
            elif d.foreign_arp == target_ip:
                holder = FOREIGN_MAC
            if holder:
                reply = struct.pack(">HHBBH", 1, 0x0800, 6, 4, 2) + holder + target_ip + sender_mac + sender_ip
                self.send(frame(src, holder, ETH_P_ARP, reply))
                self.say(f"arp {socket.inet_ntoa(target_ip)} answered by {mac_text(holder)}")
                return

    def run(self, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if not select.select([self.sock], [], [], 0.2)[0]:
                continue
            data, addr = self.sock.recvfrom(2048)
            if addr[2] == socket.PACKET_OUTGOING or len(data) < 14:
                continue
            dst, src = data[0:6], data[6:12]
            ethertype = struct.unpack_from(">H", data, 12)[0]
            body = data[14:]
            if ethertype == ETH_P_VLAN and len(data) >= 18:
                ethertype = struct.unpack_from(">H", data, 16)[0]
                body = data[18:]
            if ethertype == ETH_P_PNIO:
                self.on_dcp(dst, src, body)
            elif ethertype == ETH_P_ARP:
                self.on_arp(src, body)


def identify(iface, name):
    from scapy.contrib.pnio import ProfinetIO  # noqa: F401 (binds EtherType 0x8892)
    from scapy.contrib.pnio_dcp import ProfinetDCP
    from scapy.layers.l2 import Ether

    sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
    sock.bind((iface, 0))
    xid = 0x4B56D000
    blocks = block(2, 2, name.encode())
    body = struct.pack(">HBBIHH", FRAME_ID_IDENTIFY, SERVICE_IDENTIFY, 0, xid, 1, len(blocks)) + blocks
    sock.send(frame(bytes.fromhex("010ecf000000"), PROBE_MAC, ETH_P_PNIO, body))
    end = time.monotonic() + 3
    found = 0
    while time.monotonic() < end:
        if not select.select([sock], [], [], 0.2)[0]:
            continue
        data = sock.recv(2048)
        if data[0:6] != PROBE_MAC:
            continue
        if data[12:14] == struct.pack(">H", ETH_P_VLAN):
            data = data[:12] + data[16:]  # the device answers with a priority tag
        pkt = Ether(data)
        if ProfinetDCP not in pkt or pkt[ProfinetDCP].xid != xid:
            continue
        dcp = pkt[ProfinetDCP]
        got_name, got_ip = None, None
        for b in dcp.dcp_blocks:
            if getattr(b, "option", None) == 2 and getattr(b, "sub_option", None) == 2:
                got_name = bytes(b.name_of_station).decode(errors="replace")
            if getattr(b, "option", None) == 1 and getattr(b, "sub_option", None) == 2:
                got_ip = b.ip
        print(f"answer {pkt.src} name {got_name} ip {got_ip}", flush=True)
        found += 1
    return 0 if found else 1


def main():
    if len(sys.argv) == 4 and sys.argv[2] == "--identify":
        return identify(sys.argv[1], sys.argv[3])
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    with open(sys.argv[2]) as f:
        devices = [Device(d) for d in json.load(f)]
    Responder(sys.argv[1], devices).run(float(sys.argv[3]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
