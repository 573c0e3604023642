#!/usr/bin/python3
"""LLDP between the device module and lldpd, an independent LLDP agent, in the peer namespace.

    lldp_peer.py --iface IF --scenario DEVICE.json --device-ip IP --work DIR

lldpd runs on IF (tx-interval 1 s, so its TTL is 4 s) with its control socket in DIR. The controller of
controller.py connects to the device and reads what it learnt of lldpd: PDPortDataReal (0x802A) and the
port's diagnosis (0x800A) under PDPortDataCheck. lldpcli shows what lldpd learnt of the device.

Exit status: 0 every check passed; 1 a check failed; 3 the device gave no answer at a step.
"""
import argparse
import json
import os
import signal
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import controller as ctl  # noqa: E402
from controller import Fail, NoAnswer, check, hexs, log, mac_text, walk_blocks  # noqa: E402

OK = b"\0\0\0\0"
REMOTE_MISMATCH = 0x8001
PEER_PORT_MISMATCH = 0x8001
NO_PEER = 0x8005


class Lldpd:
    def __init__(self, iface, work):
        self.iface, self.sock, self.log = iface, os.path.join(work, "lldpd.sock"), os.path.join(work, "lldpd.log")
        self.proc = None

    def start(self):
        if os.path.exists(self.sock):
            os.unlink(self.sock)
        # Its own process group: lldpd runs as two processes, and a SIGKILL must reach both at once, or
        # the survivor still sends the shutdown frame.
        self.proc = subprocess.Popen(["lldpd", "-d", "-u", self.sock, "-I", self.iface], start_new_session=True,
                                     stdout=open(self.log, "a"), stderr=subprocess.STDOUT)
        for _ in range(50):
            if os.path.exists(self.sock) and self.cli("show", "configuration", quiet=True) is not None:
                break
            time.sleep(0.1)
        self.cli("configure", "lldp", "tx-interval", "1")

    def cli(self, *words, quiet=False):
        r = subprocess.run(["lldpcli", "-u", self.sock] + list(words), capture_output=True, text=True, timeout=10)
        if r.returncode != 0:
            if quiet:
                return None
            raise Fail("lldpcli %s: %s" % (" ".join(words), r.stderr.strip()))
        return r.stdout

    def stop(self, sig):
        if not self.proc:
            return
        if sig == signal.SIGKILL:
            os.killpg(self.proc.pid, sig)
        else:
            self.proc.send_signal(sig)
        self.proc.wait(timeout=10)
        self.proc = None


def port_data_real(c, port):
    """The peers of PDPortDataReal: a list of (peer port id, peer chassis id, line delay, peer MAC)."""
    status, data = c.read_record(port.slot, port.subslot, 0x802A, "read PDPortDataReal")
    check(status == OK, "read PDPortDataReal: status %s" % hexs(status))
    blocks = walk_blocks(data)
    check(blocks[0][0] == 0x020F, "PDPortDataReal block 0x%04X" % blocks[0][0])
    whole = blocks[0][3]
    off = 12
    own = whole[off + 1:off + 1 + whole[off]]
    off += 1 + whole[off]
    n = whole[off]
    off = (off + 1 + 3) // 4 * 4
    peers = []
    for _ in range(n):
        start = off
        pid = whole[off + 1:off + 1 + whole[off]]
        off += 1 + whole[off]
        cid = whole[off + 1:off + 1 + whole[off]]
        off += 1 + whole[off]
        off = start + (off - start + 3) // 4 * 4
        delay, = struct.unpack_from(">I", whole, off)
        mac = whole[off + 4:off + 10]
        off += 12
        peers.append((pid.decode(errors="replace"), cid.decode(errors="replace"), delay, mac))
    return own.decode(errors="replace"), peers


def channel_errors(c, port):
    """(ChannelErrorType, ExtChannelErrorType) of the port submodule's diagnosis entries."""
    status, data = c.read_record(port.slot, port.subslot, 0x800A, "read diagnosis 0x800A")
    check(status == OK, "read 0x800A: status %s" % hexs(status))
    out = []
    for btype, _, body, _ in walk_blocks(data) if data else []:
        if btype != 0x0010 or len(body) < 14:
            continue
        usi, = struct.unpack_from(">H", body, 12)
        if usi != 0x8002:
            continue
        for off in range(14, len(body) - 11, 12):
            _, _, err, ext = struct.unpack_from(">HHHH", body, off)
            out.append((err, ext))
    return out


def write_check_peers(c, port, peer_port, peer_station):
    peers = bytes([1, len(peer_port)]) + peer_port + bytes([len(peer_station)]) + peer_station
    cp = struct.pack(">HHBB", 0x020A, 0, 1, 0) + peers
    cp += b"\0" * (-len(cp) % 4)
    cp = cp[:2] + struct.pack(">H", len(cp) - 4) + cp[4:]
    rec = struct.pack(">HHBBHHH", 0x0200, 8 + len(cp), 1, 0, 0, port.slot, port.subslot) + cp
    status, st = c.write_record(port.slot, port.subslot, 0x802B, rec, "write PDPortDataCheck")
    check(status == OK and st == OK, "write PDPortDataCheck: status %s / %s" % (hexs(status), hexs(st)))


def wait_for(c, seconds, probe, what):
    """Polls probe() while the cyclic exchange goes on; its last value once true, else a failure."""
    end = time.monotonic() + seconds
    while True:
        v = probe()
        if v:
            return v
        if time.monotonic() >= end:
            raise Fail("%s within %.1f s" % (what, seconds))
        c.pump(0.25)


def run(args):
    dev = ctl.Device(args.scenario, args.device_ip)
    c = ctl.Controller(args, dev)
    peer_mac = c.own_mac_b
    port = next(s for s in dev.subs if s.subslot & 0xF000 == 0x8000 and s.subslot & 0xFF)
    lldpd = Lldpd(args.iface, args.work)
    lldpd.start()
    try:
        # lldpd sees the device.
        def device_seen():
            out = lldpd.cli("show", "neighbors", "details", "-f", "json")
            ifs = json.loads(out).get("lldp", {}).get("interface", [])
            if isinstance(ifs, dict):
                ifs = [ifs]
            for entry in ifs:
                for name, v in (entry.items() if isinstance(entry, dict) else []):
                    if name == args.iface:
                        return v
            return None
        n = wait_for(c, 12, device_seen, "lldpd learning the device")
        chassis = n["chassis"]
        (cname, cval), = chassis.items() if len(chassis) == 1 else [(None, chassis)]
        cid = cval["id"]
        check(cid["type"] == "local" and cid["value"] == dev.name, "lldpd: chassis id %s" % cid)
        check(n["port"]["id"] == {"type": "local", "value": "port-001"}, "lldpd: port id %s" % n["port"]["id"])
        check(str(n["port"].get("ttl", n.get("ttl", {}).get("ttl"))) == "20", "lldpd: ttl %s" % n["port"].get("ttl"))
        check(dev.ip in json.dumps(cval.get("mgmt-ip")), "lldpd: mgmt-ip %s" % cval.get("mgmt-ip"))
        check("auto-negotiation" in n["port"], "lldpd: no auto-negotiation from the 802.3 TLV")
        unknown = n.get("unknown-tlvs", {}).get("unknown-tlv", [])
        if isinstance(unknown, dict):
            unknown = [unknown]
        subtypes = sorted(int(u["subtype"]) for u in unknown if u.get("oui", "").upper() == "00,0E,CF")
        check(2 in subtypes and 5 in subtypes, "lldpd: PROFINET TLVs %s" % subtypes)
        log("  lldpd sees %s port-001 ttl 20, mgmt %s, PROFINET subtypes %s" % (dev.name, dev.ip, subtypes))

        # The device learns lldpd. First with PDPortDataCheck naming port-003, lldpd's default ids.
        c.connect()
        write_check_peers(c, port, b"port-003", b"peer-station")
        c.prm_end_and_ready()
        own, peers = wait_for(c, 8, lambda: (lambda r: r if r[1] else None)(port_data_real(c, port)),
                              "a peer in PDPortDataReal")
        check(own == "port-001", "own port id %r" % own)
        check(len(peers) == 1, "peers %s" % peers)
        pid, cid, delay, mac = peers[0]
        mac_re = "%02x-%02x-%02x-%02x-%02x-%02x"
        check(pid == mac_re % tuple(peer_mac) and cid == mac_re % tuple(peer_mac),
              "lldpd's MAC ids as %r / %r" % (pid, cid))
        check(delay == 0 and mac == peer_mac, "LineDelay %d, PeerMACAddress %s" % (delay, mac_text(mac)))
        log("  PDPortDataReal: lldpd's default ids %s / %s" % (pid, cid))

        lldpd.cli("configure", "system", "chassisid", "peer-station")
        lldpd.cli("configure", "ports", args.iface, "lldp", "portidsubtype", "local", "port-002.peer-station")
        own, peers = wait_for(c, 6, lambda: (lambda r: r if r[1] and r[1][0][0] == "port-002" else None)(
            port_data_real(c, port)), "lldpd's new ids in PDPortDataReal")
        check(len(peers) == 1 and peers[0][1] == "peer-station" and peers[0][3] == peer_mac,
              "peers after the change: %s" % peers)
        log("  PDPortDataReal: one peer, port-002 of peer-station, %s" % mac_text(peers[0][3]))

        # Port name mismatch within two LLDP intervals.
        errs = wait_for(c, 2.5, lambda: (lambda e: e if (REMOTE_MISMATCH, PEER_PORT_MISMATCH) in e else None)(
            channel_errors(c, port)), "a remote mismatch / peer port name entry")
        log("  0x800A: %s" % ["%04X/%04X" % e for e in errs])

        # lldpd takes the name the check expects: the mismatch goes.
        lldpd.cli("configure", "ports", args.iface, "lldp", "portidsubtype", "local", "port-003.peer-station")
        wait_for(c, 2.5, lambda: not [x for x in channel_errors(c, port) if x[0] == REMOTE_MISMATCH],
                 "the mismatch gone with the right names")
        errs = channel_errors(c, port)
        log("  0x800A with the right names: %s" % (["%04X/%04X" % e for e in errs] or "no entry"))

        # SIGKILL: gone when its TTL of 4 s runs out, then "no peer detected".
        lldpd.stop(signal.SIGKILL)
        killed = time.monotonic()
        wait_for(c, 7, lambda: not port_data_real(c, port)[1], "lldpd gone from PDPortDataReal")
        aged = time.monotonic() - killed
        check(aged >= 2.5, "lldpd gone %.1f s after SIGKILL, before its TTL" % aged)
        errs = wait_for(c, 2, lambda: (lambda e: e if (REMOTE_MISMATCH, NO_PEER) in e else None)(
            channel_errors(c, port)), "a no peer detected entry")
        log("  lldpd aged out %.1f s after SIGKILL; 0x800A: %s" % (aged, ["%04X/%04X" % e for e in errs]))

        # SIGTERM: its shutdown frame (TTL 0) removes it at once.
        lldpd.start()
        lldpd.cli("configure", "system", "chassisid", "peer-station")
        wait_for(c, 6, lambda: port_data_real(c, port)[1], "lldpd back in PDPortDataReal")
        lldpd.stop(signal.SIGTERM)
        stopped = time.monotonic()
        wait_for(c, 1.5, lambda: not port_data_real(c, port)[1], "lldpd gone after its shutdown frame")
        log("  lldpd's shutdown frame removed it after %.1f s" % (time.monotonic() - stopped))
        c.release()
    finally:
        lldpd.stop(signal.SIGTERM)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--iface", required=True)
    p.add_argument("--scenario", required=True)
    p.add_argument("--device-ip", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("--seconds", type=float, default=5.0)
    args = p.parse_args()
    try:
        run(args)
    except NoAnswer as e:
        log("NO ANSWER: %s" % e)
        return 3
    except Fail as e:
        log("FAIL: %s" % e)
        return 1
    log("PASS lldp")
    return 0


if __name__ == "__main__":
    sys.exit(main())
