#!/usr/bin/python3
"""The rest of an MRP ring around a manager in orbalix-host, from the peer namespace.

The manager's two ring ports are veths whose peer ends (--ports A B) are here. Relaying every frame
between the two ends closes the ring; stopping it, or a LinkDown of a client, opens it. MRP frames are
built and read as raw bytes (scapy has no MRP layer); the relay uses plain AF_PACKET sockets.

Steps, each checked from the manager's own frames:
  open       no relaying from the start: the ring never closes, the manager forwards between its ports
  closed     relaying: MRP_Test frames on both ports carry RingState 1 (closed)
  opened     relaying stopped: TopologyChange on both ports within test count x test interval and a
             margin for a loaded host; then RingState 0
  reclosed   relaying again: RingState 1
  linkdown   a client's LinkDown (ring still relayed): TopologyChange at once
  linkup     the client's LinkUp: closed again
  foreign    a LinkDown of another domain: no TopologyChange, still closed
  rival      test frames of another manager of the domain (a priority tie, then a better priority)
             and its topology change: the manager keeps its own ring, still closed, no TopologyChange
  tagged     a client's LinkDown and LinkUp in 802.1Q-tagged frames (priority 7, VLAN 0), their
             sequence IDs wrapping from 0xFFFF to 0: TopologyChange at once, then closed
  flapping   ten LinkDown/LinkUp pairs 5 ms apart: the manager ends with the ring closed

With --client the host runs an MRP client on the two ports and this script is its manager and the
rest of the ring (no relaying: the client forwards between its ring ports itself):
  forwarding    the manager's test frames cross the client both ways
  linkdown      the second ring link goes down (its peer end set down): LinkDown on the first port,
                sent 1 + link-change count times at the link-down interval, then no more
  linkup        the link back without an answer: LinkUp as often, then the client forwards again
  topology      down and up again, and the manager's TopologyChange answers the first LinkUp: the client
                forwards at once, before its LinkUp repeats run out
"""
import argparse
import subprocess
import socket
import struct
import sys
import threading
import time
import uuid

from stamped import receive, stamp_arrivals

ETH_P_ALL = 0x0003
ETH_P_MRP = 0x88E3
PACKET_OUTGOING = 4
MC_TEST = bytes.fromhex("01154e000001")
MC_CONTROL = bytes.fromhex("01154e000002")
T_END, T_COMMON, T_TEST, T_TOPOLOGY, T_LINKDOWN, T_LINKUP = 0, 1, 2, 3, 4, 5
MC_PASS = bytes.fromhex("ffffffffffff")
ETH_P_LOCAL = 0x88B6  # local experimental: a plain frame the ring passes on


def fail(text):
    print(f"FAIL: {text}")
    sys.exit(1)


def check(ok, text):
    if not ok:
        fail(text)
    print(f"  ok: {text}")


def parse_mrp(frame):
    """(first TLV type, its value, domain UUID) of an MRP frame, or None."""
    at = 12
    if len(frame) >= 18 and frame[12:14] == b"\x81\x00":
        at = 16
    if len(frame) < at + 4 or struct.unpack_from("!H", frame, at)[0] != ETH_P_MRP:
        return None
    at += 4  # EtherType, MRP_Version
    first = None
    domain = None
    while at + 2 <= len(frame):
        kind, length = frame[at], frame[at + 1]
        value = frame[at + 2:at + 2 + length]
        if len(value) < length:
            return None
        if kind == T_END:
            break
        if first is None:
            first = (kind, value)
        elif kind == T_COMMON and length >= 18:
            domain = uuid.UUID(bytes=bytes(value[2:18]))
        at += 2 + length
    if first is None:
        return None
    return first[0], first[1], domain


class Ring:
    """Two ends of the manager's ring ports: a relay between them and a log of the manager's MRP frames."""

    def __init__(self, ports):
        self.socks = []
        for name in ports:
            s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
            s.bind((name, 0))
            s.settimeout(0.05)
            stamp_arrivals(s)
            self.socks.append(s)
        self.relaying = threading.Event()
        self.stop = threading.Event()
        self.lock = threading.Lock()
        self.log = []  # (time, port, kind, value, domain)
        self.threads = [threading.Thread(target=self.run, args=(i,), daemon=True) for i in range(2)]
        for t in self.threads:
            t.start()

    def run(self, port):
        own, other = self.socks[port], self.socks[1 - port]
        while not self.stop.is_set():
            try:
                frame, addr, stamp = receive(own)
            except socket.timeout:
                continue
            except OSError:
                time.sleep(0.01)  # the port's link is down
                continue
            if addr[2] == PACKET_OUTGOING:
                continue
            if b"kolvaris-mrp-pass" in frame:
                with self.lock:
                    self.log.append((stamp, port, "pass", b"", None))
                continue
            mrp = parse_mrp(frame)
            if mrp:
                with self.lock:
                    self.log.append((stamp, port, mrp[0], bytes(mrp[1]), mrp[2]))
            if self.relaying.is_set():
                other.send(frame)

    def close(self):
        self.stop.set()
        for t in self.threads:
            t.join()
        for s in self.socks:
            s.close()

    def frames(self, kind, after, port=None):
        with self.lock:
            return [e for e in self.log if e[2] == kind and e[0] >= after and (port is None or e[1] == port)]

    def wait(self, what, seconds, test):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            got = test()
            if got:
                return got
            time.sleep(0.01)
        fail(f"{what}: not within {seconds} s")

    def ring_state(self, after, port):
        """RingState of the manager's test frames on a port after a time (MRP_Test: Prio, SA, PortRole,
        RingState, ...)."""
        return [struct.unpack_from("!H", e[3], 10)[0] for e in self.frames(T_TEST, after, port) if len(e[3]) >= 12]

    def wait_state(self, what, state, seconds=5.0):
        start = time.monotonic()

        def settled():
            # Two test frames in a row with the state on each port.
            return all(s[-2:] == [state, state] for s in (self.ring_state(start, p) for p in (0, 1)))

        self.wait(what, seconds, settled)

    def send_pdu(self, port, dst, mac, first, domain, sequence, tagged=False):
        # MRP_Version 1, the first TLV, MRP_Common, MRP_End; tagged: priority 7, VLAN 0.
        body = struct.pack("!H", 1) + first
        body += bytes([T_COMMON, 18]) + struct.pack("!H", sequence & 0xFFFF) + domain.bytes
        body += bytes([T_END, 0])
        tag = struct.pack("!HH", 0x8100, 0xE000) if tagged else b""
        frame = dst + mac + tag + struct.pack("!H", ETH_P_MRP) + body
        self.socks[port].send(frame.ljust(60, b"\0"))

    def send_link_change(self, port, kind, domain, sequence, mac, tagged=False):
        # LinkDown/LinkUp: SA, PortRole, Interval, Blocked and 2 bytes of padding inside the TLV, as
        # tshark reads it (a length of 12 makes it take the next TLV's first bytes as the padding).
        first = bytes([kind, 14]) + mac + struct.pack("!HHHH", 0, 20, 1, 0)
        self.send_pdu(port, MC_CONTROL, mac, first, domain, sequence, tagged)

    def send_test(self, port, domain, sequence, mac, prio):
        # MRP_Test of another manager: Prio, SA, PortRole, RingState (closed), Transition, TimeStamp.
        first = bytes([T_TEST, 18]) + struct.pack("!H", prio) + mac + struct.pack("!HHHI", 0, 1, 1, sequence)
        self.send_pdu(port, MC_TEST, mac, first, domain, sequence)

    def send_topology_change(self, port, domain, sequence, mac, prio):
        # MRP_TopologyChange of another manager: Prio, SA, Interval.
        first = bytes([T_TOPOLOGY, 10]) + struct.pack("!H", prio) + mac + struct.pack("!H", 0)
        self.send_pdu(port, MC_CONTROL, mac, first, domain, sequence)


def link_changes(ring, kind, after):
    """The client's LinkDown or LinkUp frames after a time: (time, SA, PortRole, Interval, Blocked)."""
    out = []
    for e in ring.frames(kind, after, 0):
        if len(e[3]) >= 12:
            out.append((e[0], e[3][:6]) + struct.unpack_from("!HHH", e[3], 6))
    return out


def run_client(ring, args, domain):
    manager = bytes.fromhex("020000cc0001")
    count = args.link_count
    sequence = [0xFFF0]  # wraps during the run
    stop_tests = threading.Event()

    def tests():
        # The manager's test frames into both ports, each with its own priority so the two are told apart.
        while not stop_tests.is_set():
            for port in (0, 1):
                sequence[0] += 1
                try:
                    ring.send_test(port, domain, sequence[0], manager, 0x8000 + port)
                except OSError:
                    pass  # the port's link is down
            time.sleep(args.test_ms / 1000)

    def crossed(after, into):
        # A test frame sent into port `into` came out of the other port.
        return [e for e in ring.frames(T_TEST, after, 1 - into) if len(e[3]) >= 2 and struct.unpack_from("!H", e[3])[0] == 0x8000 + into]

    def link(up):
        subprocess.run(["ip", "link", "set", args.ports[1], "up" if up else "down"], check=True)

    def check_changes(kind, name, after, expected):
        # All repeats within a generous bound, then a quiet spell without more (the spacing is the
        # capture's to show: this script reads frames late on a loaded machine).
        ring.wait(f"{expected} {name} frames", 10, lambda: len(link_changes(ring, kind, after)) >= expected)
        time.sleep(count * args.link_ms / 1000 + 0.5)
        got = link_changes(ring, kind, after)
        check(len(got) == expected, f"{name} sent {expected} times")
        # On an interface the station's MAC is the interface's; every frame carries the same one.
        check(got[0][1] != bytes(6) and all(g[1] == got[0][1] and g[2] == 0 and g[3] == args.link_ms and g[4] == 1
                                            for g in got),
              f"{name}: one SA, PortRole 0, Interval {args.link_ms} ms, Blocked 1")

    worker = threading.Thread(target=tests, daemon=True)
    worker.start()
    try:
        t0 = time.monotonic()
        ring.wait("test frames crossing the client both ways", 10, lambda: crossed(t0, 0) and crossed(t0, 1))
        check(True, "forwarding: the manager's test frames cross the client both ways")

        t1 = time.monotonic()
        link(False)
        check_changes(T_LINKDOWN, "LinkDown", t1, 1 + count)
        t = time.monotonic()
        time.sleep(0.3)
        check(not ring.frames(T_LINKDOWN, t), "then no more LinkDown")

        t2 = time.monotonic()
        link(True)
        check_changes(T_LINKUP, "LinkUp", t2, 1 + count)
        t = time.monotonic()
        ring.wait("test frames crossing again", 5, lambda: crossed(t, 0) and crossed(t, 1))
        check(True, "unanswered LinkUp: the client forwards again after its repeats")

        link(False)
        ring.wait("LinkDown again", 5, lambda: ring.frames(T_LINKDOWN, t))
        time.sleep(count * args.link_ms / 1000 + 0.5)
        t3 = time.monotonic()
        link(True)
        first = ring.wait("LinkUp again", 5, lambda: ring.frames(T_LINKUP, t3))
        ring.send_topology_change(0, domain, 0xFFFF, manager, 0x8000)
        answered = time.monotonic()
        ring.wait("test frames crossing after the TopologyChange", 5,
                  lambda: crossed(answered, 0) and crossed(answered, 1))
        time.sleep(count * args.link_ms / 1000 + 0.5)
        ups = ring.frames(T_LINKUP, t3)
        print(f"  answered LinkUp: {len(ups)} LinkUp frames")
        check(first and len(ups) < 1 + count, "a TopologyChange ends the LinkUp repeats: the client forwards at once")
    finally:
        stop_tests.set()
        worker.join()
        link(True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ports", nargs=2, required=True)
    ap.add_argument("--domain", required=True)
    ap.add_argument("--test-ms", type=int, default=20)
    ap.add_argument("--test-count", type=int, default=3)
    ap.add_argument("--client", action="store_true", help="the host runs a client, this script its manager")
    ap.add_argument("--link-ms", type=int, default=20)
    ap.add_argument("--link-count", type=int, default=4)
    args = ap.parse_args()
    domain = uuid.UUID(args.domain)
    if args.client:
        ring = Ring(args.ports)
        try:
            run_client(ring, args, domain)
        finally:
            ring.close()
        print("mrp client peer: passed")
        return
    client = bytes.fromhex("020000aa0001")
    # The host runs its MRP step in its acyclic cycle and is stretched on a loaded machine: the open
    # ring is allowed a margin beyond the test frames it waits for.
    open_limit = args.test_count * args.test_ms / 1000 + 0.5

    ring = Ring(args.ports)
    try:
        # The manager sends test frames on both ports from the start.
        ring.wait("the manager's test frames on both ports", 10,
                  lambda: ring.frames(T_TEST, 0, 0) and ring.frames(T_TEST, 0, 1))
        domains = {e[4] for e in ring.frames(T_TEST, 0)}
        check(domains == {domain}, f"the test frames carry the domain {domain}")

        # Never closed: once its tests have not come round the manager forwards between its ports, as
        # for a ring that opens (a frame sent into one port comes out of the other).
        def passes():
            ring.socks[0].send(MC_PASS + bytes(6) + struct.pack("!H", ETH_P_LOCAL) + b"kolvaris-mrp-pass".ljust(46, b"\0"))
            time.sleep(0.05)
            with ring.lock:
                return any(e[2] == "pass" and e[1] == 1 for e in ring.log)
        ring.wait("a frame crossing the manager of a ring open from the start", 10, passes)
        check(True, "open from the start: the manager forwards between its ring ports")

        ring.relaying.set()
        ring.wait_state("closed", 1)
        check(True, "relayed: the manager's test frames carry RingState 1 (closed)")

        time.sleep(0.3)
        ring.relaying.clear()
        t0 = time.monotonic()
        ring.wait("TopologyChange on both ports", 5,
                  lambda: ring.frames(T_TOPOLOGY, t0, 0) and ring.frames(T_TOPOLOGY, t0, 1))
        dt = max(ring.frames(T_TOPOLOGY, t0, p)[0][0] for p in (0, 1)) - t0
        print(f"  ring opened: TopologyChange on both ports {dt * 1000:.0f} ms after relaying stopped")
        check(dt <= open_limit, f"TopologyChange within {open_limit * 1000:.0f} ms")
        ring.wait_state("open", 0)
        check(True, "then RingState 0 (open)")

        ring.relaying.set()
        ring.wait_state("closed again", 1)
        check(True, "relayed again: RingState 1")

        time.sleep(0.5)
        quiet = time.monotonic() - 0.3
        check(not ring.frames(T_TOPOLOGY, quiet), "no TopologyChange while the ring stays closed")
        t1 = time.monotonic()
        ring.send_link_change(0, T_LINKDOWN, domain, 1, client)
        ring.wait("TopologyChange after the LinkDown", 5, lambda: ring.frames(T_TOPOLOGY, t1))
        dt = ring.frames(T_TOPOLOGY, t1)[0][0] - t1
        print(f"  LinkDown: TopologyChange {dt * 1000:.0f} ms later")
        check(dt <= open_limit, f"TopologyChange at once (within {open_limit * 1000:.0f} ms)")

        ring.send_link_change(0, T_LINKUP, domain, 2, client)
        ring.wait_state("closed after LinkUp", 1)
        check(True, "LinkUp, relayed: RingState 1")

        time.sleep(0.5)
        t2 = time.monotonic()
        ring.send_link_change(0, T_LINKDOWN, uuid.UUID("00000000-0000-4000-8000-0000000000aa"), 3, client)
        time.sleep(1.0)
        check(not ring.frames(T_TOPOLOGY, t2), "a LinkDown of another domain changes nothing")
        check(all(s == 1 for p in (0, 1) for s in ring.ring_state(t2, p)), "and the ring stays closed")

        # Another manager of the domain: its test frames (a tie with the manager's default priority
        # 0x8000, then a better one) and its topology change do not drive this manager's ring.
        rival = bytes.fromhex("020000bb0001")
        t3 = time.monotonic()
        for i in range(20):
            ring.send_test(i % 2, domain, 0xFFF0 + i, rival, 0x8000 if i < 10 else 0x0000)
            time.sleep(0.01)
        ring.send_topology_change(0, domain, 0x10, rival, 0x0000)
        time.sleep(0.5)
        check(not [e for e in ring.frames(T_TOPOLOGY, t3)], "a rival manager's frames: no TopologyChange")
        check(ring.ring_state(t3, 0) and all(s == 1 for p in (0, 1) for s in ring.ring_state(t3, p)),
              "and the ring stays closed")

        # A client's tagged LinkDown and LinkUp, sequence IDs wrapping.
        t4 = time.monotonic()
        ring.send_link_change(1, T_LINKDOWN, domain, 0xFFFF, client, tagged=True)
        ring.wait("TopologyChange after the tagged LinkDown", 5, lambda: ring.frames(T_TOPOLOGY, t4))
        dt = ring.frames(T_TOPOLOGY, t4)[0][0] - t4
        check(dt <= open_limit, f"tagged LinkDown: TopologyChange within {open_limit * 1000:.0f} ms")
        ring.send_link_change(1, T_LINKUP, domain, 0x0000, client, tagged=True)
        ring.wait_state("closed after the tagged LinkUp", 1)
        check(True, "tagged LinkUp (sequence wrapped to 0), relayed: RingState 1")

        # A flapping link: LinkDown and LinkUp in quick turns; the ring is closed at the end.
        for i in range(10):
            ring.send_link_change(0, T_LINKDOWN, domain, 0x100 + 2 * i, client)
            time.sleep(0.005)
            ring.send_link_change(0, T_LINKUP, domain, 0x101 + 2 * i, client)
            time.sleep(0.005)
        ring.wait_state("closed after the flapping link", 1)
        check(True, "ten LinkDown/LinkUp pairs 5 ms apart: RingState 1")
    finally:
        ring.close()
    print("mrp peer: passed")


if __name__ == "__main__":
    main()
