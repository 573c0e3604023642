#!/usr/bin/python3
"""The device module's DHCP client against real DHCP servers, from the peer's network namespace.

    dhcp_peer.py MODE --iface IF --mac MAC --work DIR --subnet A.B.C [--static A.B.C.D]

MODE
  renew    dnsmasq (2-minute lease) serves A.B.C.50-59. DCP Set of option 3 switches the device to DHCP:
           it obtains an address, answers ping at it and Identify shows it with BlockInfo 2; it renews
           at T1 (60 s after the ACK, answered); dnsmasq is stopped: the next unicast renewal (T1 of the
           new lease) goes unanswered, the broadcast rebind comes at T2 (7/8 of the lease, 45 s later)
           and at the lease's end (15 s later) the device drops the address (no answer to ping) and
           sends DISCOVER from 0.0.0.0; dnsmasq starts again with A.B.C.45 (outside its range)
           reserved for the device's client identifier (dhcp-host=id:01:MAC) and the device takes a
           lease of it; a DCP Set of the static suite --static makes the device release it and answer
           ping there.
  decline  dnsmasq without its ping check gives the device A.B.C.60 by a dhcp-host entry, an address a
           third namespace holds: the device's probe is answered, it sends DECLINE, asks again 10 s
           later and binds an address of the range A.B.C.70-79. dnsmasq is then started anew with the
           range A.B.C.80-89 only (its lease file gone): it refuses the renewal at T1 with a DHCPNAK,
           and the device drops its address at once (DISCOVER within 2 s, no answer to ping long before
           the lease would end) and binds an address of the new range.
  return   dnsmasq gives a 2-minute lease and is stopped at once; the renewal and the rebind go
           unanswered, and from the lease's end DISCOVER goes out 4, 8, 16 and 32 s apart (each a
           second either way); dnsmasq, started again after the fifth (three minutes after it stopped),
           answers the next, 64 s later, and the device takes a new lease.
  nak      a scapy DHCP server (30-s lease) refuses the first REQUEST with a DHCPNAK (the device asks
           again at once), ACKs the next, and refuses the renewal at T1 (15 s): the device drops the
           address at once (DISCOVER within 2 s, no answer to ping before the lease would end); the
           server stays silent while DISCOVER goes out 4, 8, 16, 32 and 64 s apart, and answers the
           sixth with A.B.C.51, which the device binds.

Runs in the peer's namespace; the device runs behind orbalix-host in its own. Exit status: 0 every
check passed; 1 a check failed.
"""
import argparse
import os
import re
import select
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dcp_peer import Failure, Identity, Peer, block, set_ip  # noqa: E402
from stamped import receive, stamp_arrivals  # noqa: E402

from scapy.layers.dhcp import BOOTP, DHCP  # noqa: E402
from scapy.layers.inet import IP, UDP  # noqa: E402
from scapy.layers.l2 import Ether  # noqa: E402

IDENTIFY_ALL = bytes.fromhex("010ecf000000")
ETH_P_IP = 0x0800
DHCP_TYPES = {1: "DISCOVER", 2: "OFFER", 3: "REQUEST", 4: "DECLINE", 5: "ACK", 6: "NAK", 7: "RELEASE"}


class Checks:
    def __init__(self):
        self.passed = 0

    def __call__(self, ok, text):
        if not ok:
            raise Failure(text)
        self.passed += 1
        print(f"ok: {text}", flush=True)


check = Checks()


def software_checksums():
    """Turns off transmit checksum offload on this namespace's interfaces (ethtool's ETHTOOL_STXCSUM), so
    that the capture holds dnsmasq's datagrams with the checksums the device reads."""
    import ctypes
    import fcntl
    siocethtool, ethtool_stxcsum = 0x8946, 0x17
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    for name in os.listdir("/sys/class/net"):
        if name == "lo":
            continue
        value = ctypes.create_string_buffer(struct.pack("II", ethtool_stxcsum, 0))
        fcntl.ioctl(sock.fileno(), siocethtool, struct.pack("16sP", name.encode(), ctypes.addressof(value)))
    sock.close()


def ping(address, count=2):
    r = subprocess.run(["ping", "-c", str(count), "-i", "0.2", "-W", "2", address], capture_output=True)
    return r.returncode == 0


def wait_for(what, seconds, test, step=0.1):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        got = test()
        if got:
            return got
        time.sleep(step)
    raise Failure(f"{what}: not within {seconds:.0f} s")


class DeviceDhcp:
    """A thread on a raw socket that hands each DHCP message the device sends to handle(), with the time
    the kernel took it in (on the monotonic clock): on a loaded machine the thread runs late, and the
    times between messages are what the checks measure."""

    def __init__(self, iface, mac):
        self.mac = mac
        self.sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_IP))
        stamp_arrivals(self.sock)
        self.sock.bind((iface, 0))
        self.stop = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stop:
            if not select.select([self.sock], [], [], 0.2)[0]:
                continue
            data, addr, stamp = receive(self.sock)
            if addr[2] == socket.PACKET_OUTGOING or data[6:12] != self.mac:
                continue
            pkt = Ether(data)
            if DHCP not in pkt or pkt[UDP].dport != 67:
                continue
            kind = next((o[1] for o in pkt[DHCP].options if isinstance(o, tuple) and o[0] == "message-type"), 0)
            self.handle(pkt, kind, data[0:6] == b"\xff" * 6, stamp)

    def close(self):
        self.stop = True
        self.thread.join()


class DhcpWatch(DeviceDhcp):
    """Every DHCP message the device sends, with the time it was seen."""

    def __init__(self, iface, mac):
        self.seen = []  # (monotonic time, type, broadcast, ciaddr)
        self.lock = threading.Lock()
        super().__init__(iface, mac)

    def handle(self, pkt, kind, broadcast, stamp):
        with self.lock:
            self.seen.append((stamp, kind, broadcast, pkt[BOOTP].ciaddr))

    def messages(self, kind=None, after=0.0):
        with self.lock:
            return [m for m in self.seen if (kind is None or m[1] == kind) and m[0] > after]

    def arrived(self, kind, after, count=1, ciaddr=None):
        """The messages of a kind since a time once count of them are in (else none): a server's log
        can show a message before this thread has taken it."""
        got = [m for m in self.messages(kind, after) if ciaddr is None or m[3] == ciaddr]
        return got if len(got) >= count else []


class Dnsmasq:
    def __init__(self, iface, work, args):
        self.iface, self.work, self.args = iface, work, args
        self.proc = None
        self.runs = 0
        self.log = None

    def start(self, args=None):
        if args is not None:
            self.args = args
        self.runs += 1
        self.log = os.path.join(self.work, f"dnsmasq-{self.runs}.log")
        open(self.log, "w").close()
        cmd = ["dnsmasq", "--no-daemon", "--port=0", "--conf-file=/dev/null", f"--interface={self.iface}",
               "--bind-interfaces", "--user=root", "--group=root", "--pid-file=", "--log-dhcp",
               f"--log-facility={self.log}", f"--dhcp-leasefile={os.path.join(self.work, 'dnsmasq.leases')}",
               "--dhcp-authoritative"] + self.args
        self.proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=open(self.log + ".err", "w"))
        wait_for("dnsmasq starts", 10, lambda: "started" in self.text() or self.proc.poll() is not None)
        if self.proc.poll() is not None:
            raise Failure(f"dnsmasq did not start: {open(self.log + '.err').read()} {self.text()}")

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None

    def text(self):
        return open(self.log).read() if self.log and os.path.exists(self.log) else ""

    def lines(self, word):
        return [l for l in self.text().splitlines() if f" {word}(" in l]


class Device:
    def __init__(self, iface, mac):
        self.mac = mac
        self.peer = Peer(iface)

    def identify(self):
        end = time.monotonic() + 30
        while time.monotonic() < end:
            pkt = self.peer.exchange(IDENTIFY_ALL, 0xFEFE, 5, block(0xFF, 0xFF), 2.0, delay=1)
            if pkt is not None and pkt.src.replace(":", "") == self.mac.hex():
                return Identity(pkt)
        raise Failure("no Identify answer")

    def set(self, blk, what):
        from scapy.contrib.pnio_dcp import ProfinetDCP
        pkt = self.peer.exchange(self.mac, 0xFEFD, 4, blk, 5.0)
        if pkt is None:
            raise Failure(f"no answer to the Set of {what}")
        errors = [b.block_error for b in pkt[ProfinetDCP].dcp_blocks]
        check(errors == [0], f"DCP Set of {what} answered without error")


def set_dhcp():
    # Option 3, suboption 255 (DHCP control), BlockQualifier 0, then the parameter as option code 255,
    # length 1 and value 2: use DHCP.
    return block(3, 255, struct.pack(">HBBB", 0, 255, 1, 2))


def leased(dns, mac_text, exclude=()):
    for line in dns.lines("DHCPACK"):
        m = re.search(r"DHCPACK\([^)]*\) (\d+\.\d+\.\d+\.\d+) " + mac_text, line)
        if m and m.group(1) not in exclude:
            return m.group(1)
    return None


def expect_bound(dev, address, what):
    wait_for(f"ping {address} ({what})", 15, lambda: ping(address, 1), step=0.5)
    check(True, f"ping {address} answered ({what})")
    who = dev.identify()
    check(who.ip is not None and who.ip[0] == address and who.ip_info == 2,
          f"Identify shows {address} with BlockInfo 2 ({who.ip}, {who.ip_info})")


def dev_mac_text(dev):
    return ":".join(f"{b:02x}" for b in dev.mac)


def dnsmasq_lease(args, dev, dns):
    """dnsmasq started and the device switched to DHCP by DCP: the address leased and the time of the ACK,
    once the device answers there."""
    dns.start()
    dev.set(set_dhcp(), "option 3 (DHCP)")
    address = wait_for("the first DHCPACK", 30, lambda: leased(dns, dev_mac_text(dev)))
    acked = time.monotonic()
    expect_bound(dev, address, "the lease")
    return address, acked


def run_renew(args, dev, watch):
    sub = args.subnet
    dns = Dnsmasq(args.iface, args.work, [f"--dhcp-range={sub}.50,{sub}.59,255.255.255.0,2m"])
    try:
        address, first_ack = dnsmasq_lease(args, dev, dns)

        # T1 of a 2-minute lease: the renewal, unicast to dnsmasq, answered.
        wait_for("the renewal's DHCPACK", 100, lambda: len(dns.lines("DHCPACK")) >= 2, step=0.5)
        renewal = wait_for("the renewal on the wire", 5, lambda: watch.messages(3, after=first_ack + 1))
        check(len(renewal) == 1 and not renewal[0][2] and renewal[0][3] == address,
              "the renewal is a unicast REQUEST from the address")
        t1 = renewal[0][0] - first_ack
        check(55 <= t1 <= 80, f"renewed {t1:.0f} s after the lease (T1 60 s, after the 2-s probe)")
        check(ping(address), f"ping {address} answered after the renewal")

        # dnsmasq gone: the next renewal (T1 of the renewed lease) goes unanswered.
        dns.stop()
        answered = time.monotonic()
        wait_for("the second renewal", 90, lambda: watch.messages(3, after=answered), step=0.5)
        second = watch.messages(3, after=answered)[0]
        check(not second[2], f"the next renewal is unicast, {second[0] - answered:.0f} s after the last ACK")
        # T2 of that lease: 45 s after T1, a broadcast rebind from the address.
        rebind = wait_for("the rebind on the wire", 60,
                          lambda: [m for m in watch.messages(3, after=second[0]) if m[2]], step=0.5)
        check(rebind[0][3] == address, "the rebind is a broadcast REQUEST from the address")
        gap = rebind[0][0] - second[0]
        check(40 <= gap <= 50, f"rebound {gap:.1f} s after the unanswered renewal (T2 - T1 = 45 s)")
        # The lease's end, 15 s after T2: DISCOVER from 0.0.0.0, and the address is gone.
        discover = wait_for("DISCOVER after the lease", 30, lambda: watch.messages(1, after=rebind[0][0]), step=0.2)
        end_gap = discover[0][0] - rebind[0][0]
        check(12 <= end_gap <= 18 and discover[0][3] == "0.0.0.0",
              f"DISCOVER {end_gap:.1f} s after the rebind (the lease's end), ciaddr {discover[0][3]}")
        check(not ping(address, 2), f"no answer at {address} once the lease ended")
        # dnsmasq back (a log of its own) with the address reserved for the device's client identifier
        # (hardware type 1 and the MAC), as a user writes it: a new lease of that address.
        reserved = f"{sub}.45"
        dns.start(dns.args + [f"--dhcp-host=id:01:{dev_mac_text(dev)},{reserved}"])
        wait_for("the new lease's DHCPACK", 40, lambda: dns.lines("DHCPACK"), step=0.5)
        check(bool(dns.lines("DHCPDISCOVER")), "dnsmasq answered a DISCOVER: a new lease, not a rebind")
        address = leased(dns, dev_mac_text(dev))
        check(address == reserved, f"the lease is {address}, the address reserved for the client id")
        expect_bound(dev, address, "the new lease")

        # A static suite by DCP: the lease is given back.
        dev.set(set_ip(args.static, "255.255.255.0", "0.0.0.0", False), f"the IP suite {args.static}")
        wait_for("DHCPRELEASE", 10, lambda: dns.lines("DHCPRELEASE"))
        check(True, "dnsmasq logs the DHCPRELEASE")
        wait_for(f"ping {args.static}", 10, lambda: ping(args.static, 1), step=0.5)
        check(True, f"ping {args.static} answered (static)")
        who = dev.identify()
        check(who.ip[0] == args.static and who.ip_info != 2, f"Identify shows {who.ip} with BlockInfo {who.ip_info}")
    finally:
        dns.stop()


def run_decline(args, dev, watch):
    sub = args.subnet
    mac_text = dev_mac_text(dev)
    held = f"{sub}.60"
    dns = Dnsmasq(args.iface, args.work, [f"--dhcp-range={sub}.70,{sub}.79,255.255.255.0,2m", "--no-ping",
                                         f"--dhcp-host={mac_text},{held}"])
    try:
        dns.start()
        start = time.monotonic()
        dev.set(set_dhcp(), "option 3 (DHCP)")
        wait_for("DHCPDECLINE", 30, lambda: dns.lines("DHCPDECLINE"))
        check(leased(dns, mac_text) == held, f"dnsmasq gave {held} first")
        declines = wait_for("the DECLINE on the wire", 5, lambda: watch.messages(4, after=start))
        check(len(declines) == 1 and declines[0][2], "the DECLINE is broadcast")
        address = wait_for("the second DHCPACK", 30, lambda: leased(dns, mac_text, exclude=(held,)))
        again = wait_for("DISCOVER on the wire", 5, lambda: watch.messages(1, after=declines[0][0]))
        check(len(again) >= 1, "DISCOVER again after the DECLINE")
        gap = again[0][0] - declines[0][0]
        check(9.5 <= gap <= 16, f"asked again {gap:.1f} s after the DECLINE")
        check(address != held and address.startswith(f"{sub}.7"), f"bound {address} from the range")
        acked = time.monotonic()
        expect_bound(dev, address, "after the decline")

        # Renumbered: dnsmasq, started anew, knows only A.B.C.80-89 and refuses the renewal at T1.
        dns.stop()
        leases = os.path.join(args.work, "dnsmasq.leases")
        if os.path.exists(leases):
            os.unlink(leases)
        dns.start([f"--dhcp-range={sub}.80,{sub}.89,255.255.255.0,2m"])
        wait_for("dnsmasq's DHCPNAK of the renewal", 90, lambda: dns.lines("DHCPNAK"), step=0.2)
        renewal = wait_for("the refused renewal on the wire", 10, lambda: watch.arrived(3, acked, ciaddr=address))
        check(not renewal[0][2], "the refused renewal is a unicast REQUEST from the address")
        discover = wait_for("DISCOVER after the DHCPNAK", 10, lambda: watch.messages(1, after=renewal[0][0]), step=0.1)
        gap = discover[0][0] - renewal[0][0]
        check(gap <= 5 and discover[0][3] == "0.0.0.0", f"DISCOVER from 0.0.0.0 {gap:.1f} s after the refused renewal")
        check(not ping(address, 1), f"no answer at {address} after the DHCPNAK")
        left = acked + 120 - time.monotonic()
        check(left > 30, f"the address was dropped {left:.0f} s before the lease would have ended")
        renumbered = wait_for("the DHCPACK of the new range", 30,
                              lambda: leased(dns, mac_text, exclude=(held, address)), step=0.2)
        check(renumbered.startswith(f"{sub}.8"), f"bound {renumbered} from the new range")
        expect_bound(dev, renumbered, "after the DHCPNAK")
    finally:
        dns.stop()


def run_return(args, dev, watch):
    sub = args.subnet
    dns = Dnsmasq(args.iface, args.work, [f"--dhcp-range={sub}.50,{sub}.59,255.255.255.0,2m"])
    try:
        _, acked = dnsmasq_lease(args, dev, dns)
        dns.stop()
        stopped = time.monotonic()
        # The lease ends 2 minutes after the ACK; from then on DISCOVER, backing off.
        discovers = lambda: watch.messages(1, after=acked + 5)  # noqa: E731
        first = wait_for("DISCOVER at the lease's end", 150, discovers, step=0.5)[0]
        check(abs(first[0] - acked - 120) <= 8, f"the first DISCOVER {first[0] - acked:.0f} s after the ACK (120)")
        wait_for("five DISCOVERs", 100, lambda: len(discovers()) >= 5, step=0.5)
        five = discovers()[:5]
        gaps = [round(b[0] - a[0], 1) for a, b in zip(five, five[1:])]
        # Each wait is a second either way at random; the host's timers run late on a loaded machine.
        check(all(abs(g - e) <= 2 + e / 20 for g, e in zip(gaps, [4, 8, 16, 32])),
              f"DISCOVERs {gaps} s apart (4, 8, 16, 32)")
        check(all(m[3] == "0.0.0.0" and m[2] for m in five), "the DISCOVERs are broadcast from 0.0.0.0")
        dns.start()
        down = time.monotonic() - stopped
        check(down >= 170, f"dnsmasq started again {down:.0f} s after it stopped")
        again = wait_for("the new lease's DHCPACK", 80, lambda: leased(dns, dev_mac_text(dev)), step=0.5)
        sixth = wait_for("the sixth DISCOVER on the wire", 10, lambda: watch.arrived(1, five[4][0] + 0.5))
        gap = sixth[0][0] - five[4][0]
        check(abs(gap - 64) <= 2 + 64 / 20, f"the sixth DISCOVER {gap:.1f} s after the fifth (64)")
        check(bool(dns.lines("DHCPDISCOVER")), "dnsmasq answered a DISCOVER: a new lease")
        expect_bound(dev, again, "from the server back")
    finally:
        dns.stop()


class NakServer(DeviceDhcp):
    """A scapy DHCP server that refuses the first REQUEST, ACKs the second, refuses the renewal, stays
    silent for five DISCOVERs and then gives A.B.C.51."""

    def __init__(self, iface, subnet, mac, lease):
        self.lease = lease
        self.ip, self.offer = f"{subnet}.1", f"{subnet}.50"
        self.later = f"{subnet}.51"
        self.step = "refuse"
        self.naks = []  # (time, the refused REQUEST's ciaddr)
        self.acks = []  # (time, address)
        self.silent = 0
        self.events = threading.Lock()
        super().__init__(iface, mac)

    def reply(self, req, kind, address):
        broadcast = kind == 6 or req[BOOTP].flags & 0x8000
        dst = "ff:ff:ff:ff:ff:ff" if broadcast else req.src
        options = [("message-type", kind), ("server_id", self.ip)]
        if kind != 6:
            options += [("lease_time", self.lease), ("subnet_mask", "255.255.255.0"), ("router", self.ip)]
        pkt = (Ether(src=self.sock.getsockname()[4], dst=dst) /
               IP(src=self.ip, dst="255.255.255.255" if broadcast else address) /
               UDP(sport=67, dport=68) /
               BOOTP(op=2, xid=req[BOOTP].xid, yiaddr=address if kind != 6 else "0.0.0.0", siaddr=self.ip,
                     chaddr=req[BOOTP].chaddr, flags=req[BOOTP].flags) /
               DHCP(options=options + ["end"]))
        self.sock.send(bytes(pkt))

    def handle(self, pkt, kind, broadcast, now):
        ciaddr = pkt[BOOTP].ciaddr
        with self.events:
            if self.step == "silent" and kind == 1:
                self.silent += 1
                if self.silent < 6:
                    return
                self.step = "back"
            address = self.later if self.step == "back" else self.offer
            if kind == 1 and self.step in ("refuse", "ack", "back"):
                self.reply(pkt, 2, address)
            elif kind == 3 and self.step == "refuse":
                self.reply(pkt, 6, address)
                self.naks.append((now, ciaddr))
                self.step = "ack"
            elif kind == 3 and self.step in ("ack", "back") and ciaddr == "0.0.0.0":
                self.reply(pkt, 5, address)
                self.acks.append((now, address))
                self.step = "bound" if self.step == "ack" else "done"
            elif kind == 3 and self.step == "bound" and ciaddr == self.offer:
                self.reply(pkt, 6, address)
                self.naks.append((now, ciaddr))
                self.step = "silent"


def run_nak(args, dev, watch):
    lease = 30
    server = NakServer(args.iface, args.subnet, dev.mac, lease)
    try:
        dev.set(set_dhcp(), "option 3 (DHCP)")
        # REQUESTING: the NAK starts discovery again at once.
        wait_for("the first DHCPNAK", 20, lambda: server.naks)
        naked = server.naks[0][0]
        again = wait_for("DISCOVER after the first DHCPNAK", 10, lambda: watch.messages(1, after=naked), step=0.1)
        check(again[0][0] - naked <= 3, f"DISCOVER {again[0][0] - naked:.1f} s after the DHCPNAK of the REQUEST")
        wait_for("the ACK", 20, lambda: server.acks)
        acked, address = server.acks[0]
        expect_bound(dev, address, f"a {lease}-s lease")
        # RENEWING: the renewal at T1 is refused; the address goes at once.
        wait_for("the DHCPNAK of the renewal", lease, lambda: len(server.naks) >= 2, step=0.1)
        naked = server.naks[1][0]
        renewal = wait_for("the refused renewal on the wire", 10, lambda: watch.arrived(3, acked + 1, ciaddr=address))
        check(not renewal[0][2] and abs(renewal[0][0] - acked - lease / 2) <= 2,
              f"the renewal is unicast from {address}, {renewal[0][0] - acked:.1f} s after the ACK")
        first = wait_for("DISCOVER after the refused renewal", 10, lambda: watch.messages(1, after=naked), step=0.1)
        check(first[0][0] - naked <= 3 and first[0][3] == "0.0.0.0",
              f"DISCOVER from 0.0.0.0 {first[0][0] - naked:.1f} s after the DHCPNAK of the renewal")
        check(not ping(address, 1), f"no answer at {address} after the DHCPNAK")
        left = acked + lease - time.monotonic()
        check(left > 5, f"the address was dropped {left:.0f} s before the lease would have ended")
        # No server: DISCOVER backs off to 64 s; the sixth is answered.
        wait_for("the second lease", 4 + 8 + 16 + 32 + 64 + 30, lambda: len(server.acks) >= 2, step=0.5)
        six = wait_for("six DISCOVERs on the wire", 10, lambda: watch.arrived(1, naked, count=6))[:6]
        gaps = [round(b[0] - a[0], 1) for a, b in zip(six, six[1:])]
        check(len(six) == 6 and all(abs(g - e) <= 2 + e / 20 for g, e in zip(gaps, [4, 8, 16, 32, 64])),
              f"DISCOVERs {gaps} s apart (4, 8, 16, 32, 64, each a second either way)")
        expect_bound(dev, server.acks[1][1], "after the silence")
    finally:
        server.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("mode", choices=["renew", "decline", "return", "nak"])
    ap.add_argument("--iface", required=True)
    ap.add_argument("--mac", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--subnet", required=True)
    ap.add_argument("--static")
    args = ap.parse_args()
    # Ended by the test: the servers started here end too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    software_checksums()
    dev = Device(args.iface, bytes.fromhex(args.mac.replace(":", "").replace("-", "")))
    watch = DhcpWatch(args.iface, dev.mac)
    try:
        dev.identify()
        {"renew": run_renew, "decline": run_decline, "return": run_return, "nak": run_nak}[args.mode](args, dev, watch)
    except Failure as e:
        print(f"FAIL: {e}", flush=True)
        print(f"dhcp {args.mode}: {check.passed} passed, 1 failed")
        return 1
    finally:
        watch.close()
    print(f"dhcp {args.mode}: {check.passed} passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
