#!/usr/bin/python3
"""A DCP controller played against the device module behind orbalix-host: Identify (all, by name, to
the name multicast address), Get, Set of NameOfStation and IP suite (temporary and permanent), refused
values, Signal and reset to factory, across restarts of the host on one state directory.

Runs in the peer's network namespace; starts and stops orbalix-host in the device's namespace itself.
Requests are built as raw bytes (scapy has no builder for most request blocks); answers are dissected
by scapy's PROFINET DCP codec (scapy.contrib.pnio_dcp).

usage: dcp_peer.py IFACE DEVICE_NETNS SCENARIO STATE_DIR LOG_PREFIX HOST MODULE
Prints one line per check and "dcp_peer: N passed, 0 failed" at the end; exits 1 at the first failure.
"""
import hashlib
import json
import select
import signal
import socket
import struct
import subprocess
import sys
import time

from scapy.contrib.pnio import ProfinetIO
from scapy.contrib.pnio_dcp import ProfinetDCP
from scapy.layers.l2 import Ether

ETH_P_ALL = 0x0003
ETH_P_PNIO = 0x8892
IDENTIFY_ALL = bytes.fromhex("010ecf000000")
PEER_MAC = bytes.fromhex("020000005d01")

ANSWER_WAIT = 5.0   # an answer the device owes: generous, polled
SILENCE_WAIT = 0.5  # how long a request that must stay unanswered is watched (answers take ~10 ms)
HOST_START = 30.0
HOST_RUN_SECONDS = 120

BLOCK_ERRORS = {0: "ok", 1: "option unsupported", 2: "suboption unsupported", 3: "not set",
                5: "local reasons", 6: "in operation"}


class Failure(Exception):
    pass


def mac_text(mac):
    return ":".join(f"{b:02x}" for b in mac)


def name_multicast(name):
    return bytes([0x01, 0x0E, 0xCF, 0x00, 0x00, 0x20 + (hashlib.md5(name.encode()).digest()[-1] & 0x1F)])


def block(option, suboption, data=b""):
    b = struct.pack(">BBH", option, suboption, len(data)) + data
    return b + (b"\0" if len(data) & 1 else b"")


def request(dst, frame_id, service_id, xid, blocks, delay=0, cut=0):
    """The request padded to 60 bytes as a NIC pads it; with cut, unpadded (as a veth passes it) and cut
    bytes shorter than DCPDataLength says."""
    body = struct.pack(">HBBIHH", frame_id, service_id, 0, xid, delay, len(blocks)) + blocks
    frame = dst + PEER_MAC + struct.pack(">H", ETH_P_PNIO) + body
    if cut:
        return frame[:-cut]
    return frame + b"\0" * max(0, 60 - len(frame))


def ipv4(text):
    return socket.inet_aton(text)


class Peer:
    def __init__(self, iface):
        self.sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
        self.sock.bind((iface, 0))
        self.xid = 0x4B560000

    def drain(self):
        while select.select([self.sock], [], [], 0)[0]:
            self.sock.recv(2048)

    def exchange(self, dst, frame_id, service_id, blocks, wait, delay=0, cut=0):
        """Sends one request; returns the dissected answers with its Xid that came within wait seconds
        (the first one ends the wait unless many are wanted)."""
        self.xid += 1
        self.drain()
        self.sock.send(request(dst, frame_id, service_id, self.xid, blocks, delay, cut))
        end = time.monotonic() + wait
        while True:
            left = end - time.monotonic()
            if left <= 0 or not select.select([self.sock], [], [], left)[0]:
                return None
            data, addr = self.sock.recvfrom(2048)
            if addr[2] == socket.PACKET_OUTGOING:
                continue
            pkt = Ether(data)
            if ProfinetDCP not in pkt:
                continue
            dcp = pkt[ProfinetDCP]
            if dcp.service_type != 1 or dcp.xid != self.xid:
                continue
            return pkt


def blocks_of(pkt):
    out = {}
    for b in pkt[ProfinetDCP].dcp_blocks:
        out[(b.option, b.sub_option)] = b
    return out


class Identity:
    """What an Identify or Get answer says about the station."""

    def __init__(self, pkt):
        b = blocks_of(pkt)
        self.mac = bytes.fromhex(pkt.src.replace(":", ""))
        self.name = b[(2, 2)].name_of_station.decode() if (2, 2) in b else None
        ip = b.get((1, 2))
        self.ip = (ip.ip, ip.netmask, ip.gateway) if ip else None
        self.ip_info = ip.block_info if ip else None
        ids = b.get((2, 3))
        self.ids = (ids.vendor_id, ids.device_id) if ids else None
        role = b.get((2, 4))
        self.role = role.device_role_details if role else None
        self.vendor_text = b[(2, 1)].device_vendor_value.decode() if (2, 1) in b else None
        opts = b.get((2, 5))
        self.options = [(o.option, o.sub_option) for o in opts.device_options] if opts else []
        self.order = list(b.keys())


class Run:
    def __init__(self, args):
        (self.iface, self.netns, self.scenario_path, self.state, self.log_prefix, self.host,
         self.module) = args
        scenario = json.load(open(self.scenario_path))
        st = scenario["components"][0]["stations"][0]
        self.station = st
        self.mac = bytes.fromhex(st["MAC"].replace("-", "").replace(":", ""))
        self.vendor = int(str(st["VendorID"]), 0)
        self.device = int(str(st["DeviceID"]), 0)
        self.peer = Peer(self.iface)
        self.proc = None
        self.runs = 0
        self.passed = 0

    # --- host ---

    def start_host(self):
        self.runs += 1
        self.log = f"{self.log_prefix}{self.runs}.log"
        out = open(self.log, "w")
        self.proc = subprocess.Popen(
            ["ip", "netns", "exec", self.netns, self.host, "run", self.scenario_path, "--module", self.module,
             "--state", self.state, "--realtime", "--for", str(HOST_RUN_SECONDS),
             "--pcap", f"{self.log_prefix}{self.runs}.pcap"],
            stdout=out, stderr=subprocess.STDOUT)
        end = time.monotonic() + HOST_START
        while time.monotonic() < end:
            text = open(self.log).read()
            if "running in" in text:
                # The device answers once its link is known: its first cycles.
                self.wait_identify()
                return
            if self.proc.poll() is not None:
                break
            time.sleep(0.1)
        raise Failure(f"host run {self.runs} did not reach its cycles:\n{open(self.log).read()}")

    def wait_identify(self):
        end = time.monotonic() + HOST_START
        while time.monotonic() < end:
            if self.identify() is not None:
                return
        raise Failure(f"host run {self.runs}: no Identify answer")

    def stop_host(self):
        if not self.proc:
            return
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise Failure(f"host run {self.runs} did not stop")
        self.proc = None
        text = open(self.log).read()
        if "live allocations: 0\n" not in text:
            raise Failure(f"host run {self.runs} did not end cleanly:\n{text[-3000:]}")

    def check_logged(self, text, count=1):
        """The running host's log holds the line text (the module's log, behind its time stamp) count times."""
        lines = [l for l in open(self.log).read().splitlines() if l.endswith("] PN-Device: Profinet IO -> " + text)]
        self.check(len(lines) == count, f"logged {count}x: {text}")

    # --- requests ---

    def identify(self, filters=None, dst=IDENTIFY_ALL, wait=ANSWER_WAIT):
        blocks = filters if filters is not None else block(0xFF, 0xFF)
        pkt = self.peer.exchange(dst, 0xFEFE, 5, blocks, wait, delay=1)
        if pkt is None:
            return None
        if pkt[ProfinetIO].frameID != 0xFEFF:
            raise Failure(f"Identify answered with FrameID {pkt[ProfinetIO].frameID:#06x}")
        return Identity(pkt)

    def get(self, pairs):
        blocks = b"".join(bytes(p) for p in pairs)
        pkt = self.peer.exchange(self.mac, 0xFEFD, 3, blocks, ANSWER_WAIT)
        if pkt is None:
            raise Failure(f"no answer to Get {pairs}")
        return pkt

    def set(self, *blocks):
        """Set request; returns the BlockError of each result block, in order."""
        pkt = self.peer.exchange(self.mac, 0xFEFD, 4, b"".join(blocks), ANSWER_WAIT)
        if pkt is None:
            raise Failure("no answer to Set")
        errors = []
        for b in pkt[ProfinetDCP].dcp_blocks:
            if (b.option, b.sub_option) != (5, 4):
                raise Failure(f"Set answer with block {b.option}/{b.sub_option}")
            errors.append(b.block_error)
        return errors

    # --- checks ---

    def check(self, ok, text):
        if not ok:
            raise Failure(text)
        self.passed += 1
        print(f"ok: {text}")

    def check_identity(self, who, name, ip):
        self.check(who is not None, f"Identify answered ({name!r})")
        self.check(who.mac == self.mac, f"answer from the station MAC {mac_text(who.mac)}")
        self.check(who.name == name, f"NameOfStation {who.name!r} is {name!r}")
        self.check(who.ip == ip, f"IP suite {who.ip} is {ip}")
        expected_info = 0 if ip[0] == "0.0.0.0" else 1
        self.check(who.ip_info == expected_info, f"IP BlockInfo {who.ip_info} is {expected_info}")

    def check_set(self, errors, expected, what):
        names = [BLOCK_ERRORS.get(e, str(e)) for e in errors]
        self.check(errors == expected, f"{what}: {names}")

    def check_silent(self, filters, dst, what):
        self.check(self.identify(filters, dst, SILENCE_WAIT) is None, f"no answer to {what}")

    def ping(self, address):
        r = subprocess.run(["ping", "-c", "2", "-i", "0.2", "-W", "2", address], capture_output=True)
        return r.returncode == 0


def set_name(name, permanent):
    return block(2, 2, struct.pack(">H", 1 if permanent else 0) + name.encode())


def set_ip(ip, mask, gw, permanent):
    return block(1, 2, struct.pack(">H", 1 if permanent else 0) + ipv4(ip) + ipv4(mask) + ipv4(gw))


def reset(mode):
    return block(5, 6, struct.pack(">H", mode))


def signal_block():
    # BlockQualifier 0, SignalValue 0x0100 (flash once)
    return block(5, 3, struct.pack(">HH", 0, 0x0100))


def name_filter(name):
    return block(2, 2, name.encode())


def main():
    if len(sys.argv) != 8:
        print(__doc__, file=sys.stderr)
        return 2
    r = Run(sys.argv[1:])
    st = r.station
    configured = (st["NameOfStation"], (st["IP"], st["SubnetMask"], st["Gateway"]))
    none = ("", ("0.0.0.0", "0.0.0.0", "0.0.0.0"))
    base = st["IP"].rsplit(".", 1)[0]
    temp_ip = (f"{base}.3", "255.255.255.0", "0.0.0.0")
    perm_ip = (f"{base}.4", "255.255.255.0", f"{base}.1")
    try:
        # 1. The configured identity; temporary changes; refused values.
        r.start_host()
        who = r.identify()
        r.check_identity(who, *configured)
        r.check(who.ids == (r.vendor, r.device), f"VendorID/DeviceID {who.ids}")
        r.check(who.role == 1, f"DeviceRole {who.role} (IO device)")
        r.check(bool(who.vendor_text), f"DeviceVendorValue {who.vendor_text!r}")
        for pair in [(2, 1), (2, 2), (2, 3), (2, 4), (2, 5), (2, 8), (1, 1), (1, 2)]:
            r.check(pair in who.options, f"DeviceOptions lists {pair[0]}/{pair[1]}")
        r.check(who.order[:4] == [(2, 5), (2, 1), (2, 2), (2, 3)], f"Identify blocks in order {who.order}")
        who = r.identify(name_filter(configured[0]))
        r.check_identity(who, *configured)
        r.check_silent(name_filter(configured[0].upper()), IDENTIFY_ALL, "a name filter in other letter case")
        r.check_silent(name_filter("other-device"), IDENTIFY_ALL, "another station's name")
        who = r.identify(name_filter(configured[0]), name_multicast(configured[0]))
        r.check(who is not None and who.name == configured[0], "Identify to the name multicast address")

        pkt = r.get([(2, 2), (1, 2), (2, 3), (9, 1)])
        got = blocks_of(pkt)
        r.check(got[(2, 2)].name_of_station.decode() == configured[0], "Get NameOfStation")
        r.check((got[(1, 2)].ip, got[(1, 2)].netmask, got[(1, 2)].gateway) == configured[1], "Get IP suite")
        r.check(got[(5, 4)].block_error == 1 and got[(5, 4)].response == 9, "Get of option 9: option unsupported")

        # A burst of Gets (all but the first refused while it is pending) holds DCP only while it lasts.
        r.peer.drain()
        for _ in range(150):
            r.peer.xid += 1
            r.peer.sock.send(request(r.mac, 0xFEFD, 3, r.peer.xid, bytes((2, 2))))
        # An Identify that meets the flood's last cycle is dropped with it: asked again within the second.
        end = time.monotonic() + 1.0
        answered = None
        while answered is None and time.monotonic() < end:
            answered = r.identify(wait=0.2)
        r.check(answered is not None, "Identify answered within a second of 150 back-to-back Gets")

        r.check_set(r.set(set_name("temp-device", False)), [0], "Set NameOfStation temp-device (temporary)")
        r.check_set(r.set(set_ip(*temp_ip, False)), [0], "Set IP suite (temporary)")
        who = r.identify(name_filter("temp-device"))
        r.check_identity(who, "temp-device", temp_ip)
        r.check_logged(f'NameOfStation "temp-device" is set by DCP Set (was "{configured[0]}")!')
        r.check_logged(f'IP {temp_ip[0]}, mask {temp_ip[1]}, gateway {temp_ip[2]} of device "temp-device" is set by '
                       f'DCP Set (was {configured[1][0]})!')
        r.check(r.identify(name_filter(configured[0]), wait=SILENCE_WAIT) is None, "the old name no longer answers")
        r.check(r.ping(temp_ip[0]), f"ping {temp_ip[0]} answered")
        # Short frames that nothing padded: the Set of a 17-character name is 49 bytes, its DCPDataLength
        # (24) counting the pad byte of the odd name block that the frame lacks: answered. One byte
        # shorter, the frame's end cuts the block: no answer, nothing set.
        odd = "odd-length-name17"
        pkt = r.peer.exchange(r.mac, 0xFEFD, 4, set_name(odd, False), ANSWER_WAIT, cut=1)
        r.check(pkt is not None and [b.block_error for b in pkt[ProfinetDCP].dcp_blocks] == [0],
                f"Set of the name {odd!r} in a 49-byte frame answered without error")
        r.check_identity(r.identify(name_filter(odd)), odd, temp_ip)
        pkt = r.peer.exchange(r.mac, 0xFEFD, 4, set_name("cut-length-name17", False), SILENCE_WAIT, cut=2)
        r.check(pkt is None, "no answer to a Set whose name block the frame's end cuts")
        r.check_identity(r.identify(), odd, temp_ip)
        r.check_set(r.set(set_name("temp-device", False)), [0], "Set NameOfStation temp-device again")
        for bad in ["Upper-Case", "under_score", "-leading", "port-001", "1.2.3.4", "a" * 64]:
            r.check_set(r.set(set_name(bad, True)), [3], f"Set NameOfStation {bad[:20]!r} refused")
        for bad in [("10.0.0.9", "255.255.0.255", "0.0.0.0"), ("10.0.0.9", "255.255.255.0", "10.0.1.1"),
                    ("127.0.0.1", "255.0.0.0", "0.0.0.0"), ("224.0.0.5", "255.255.255.0", "0.0.0.0"),
                    ("255.136.0.2", "255.255.0.0", "0.0.0.0"), ("0.0.0.9", "255.255.255.0", "0.0.0.0"),
                    (f"{base}.0", "255.255.255.0", "0.0.0.0"), (f"{base}.255", "255.255.255.0", "0.0.0.0")]:
            r.check_set(r.set(set_ip(*bad, True)), [3], f"Set IP suite {bad} refused")
        who = r.identify()
        r.check_identity(who, "temp-device", temp_ip)
        r.check_set(r.set(signal_block()), [0], "Signal")
        r.check_set(r.set(set_name("x.y", False), block(2, 3, b"\0\0\0\1\0\1"), signal_block()), [0, 5, 0],
                    "Set of name, DeviceID and Signal in one request")
        r.stop_host()

        # 2. A temporary name and IP suite do not survive a restart; permanent ones are set.
        r.start_host()
        r.check_identity(r.identify(), *none)
        r.check_set(r.set(set_name("perm-device", True), set_ip(*perm_ip, True)), [0, 0],
                    "Set NameOfStation and IP suite (permanent)")
        r.check_identity(r.identify(), "perm-device", perm_ip)
        r.stop_host()

        # 3. Permanent values survive; the name multicast filter follows the name read back from the
        #    registry; reset to factory by mode.
        r.start_host()
        r.check_identity(r.identify(), "perm-device", perm_ip)
        who = r.identify(name_filter("perm-device"), name_multicast("perm-device"))
        r.check(who is not None, "Identify to the name multicast address of the name read back")
        r.check(r.ping(perm_ip[0]), f"ping {perm_ip[0]} answered")
        r.check_set(r.set(reset(2)), [0], "Reset to factory, mode 2 (communication parameters kept)")
        r.check_identity(r.identify(), "perm-device", perm_ip)
        r.check_set(r.set(reset(3)), [2], "Reset to factory, mode 3 refused")
        r.check_set(r.set(reset(4)), [0], "Reset to factory, mode 4")
        r.check_identity(r.identify(), *none)
        # Each reset is logged; only mode 4 changes the name and address, mode 3 was refused.
        r.check_logged('Device "perm-device" is reset to factory (mode 2) by DCP Set!')
        r.check_logged('Device "perm-device" is reset to factory (mode 4) by DCP Set!')
        r.check_logged("Device \"perm-device\" is reset to factory (mode 3) by DCP Set!", 0)
        r.check_logged('NameOfStation "" is set by DCP Set (was "perm-device")!')
        r.check_logged(f'IP 0.0.0.0, mask 0.0.0.0, gateway 0.0.0.0 of device "" is set by DCP Set (was {perm_ip[0]})!')
        r.stop_host()

        # 4. The reset is persisted.
        r.start_host()
        r.check_identity(r.identify(), *none)
        r.stop_host()
    except Failure as e:
        print(f"FAIL: {e}")
        try:
            r.stop_host()  # its log ends with the adapter's counters
        except Failure:
            pass
        print(f"dcp_peer: {r.passed} passed, 1 failed")
        return 1
    print(f"dcp_peer: {r.passed} passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
