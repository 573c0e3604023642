#!/usr/bin/python3
"""A coupler in hardware mode with terminals on its EtherCAT bus, seen from outside, for terminals.test.sh.

    terminals.py MODE --iface IF --scenario DEVICE.json --device-ip IP

MODE is one of
    terminals   Connect with the terminal slots as expected submodules; the start-up records that describe
                slot 1's process data (0x2011 PDO description, 0x2016 and 0x2017 explicit lists) and a user
                record 0x3000 before data exchange (it goes into the linked object's dictionary); PrmEnd and
                ApplicationReady; in data exchange the terminals' inputs come back in the input frames at
                their slots' places, user records 0x3000 and 0x4800 of slot 1 go to the terminal and its
                answers complete the writes; the last outputs sent to slot 1 are logged as "slot 1 outputs: HEX"
                for the shell to find in the terminal image the host printed

Exit status as controller.py's.
"""
import argparse
import json
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import controller as ctl  # noqa: E402
from controller_modes import run  # noqa: E402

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


def write_ok(c, slot, index, data, step):
    status, st = c.write_record(slot, 1, index, data, step)
    ctl.check(status == OK and st == OK, "%s (0x%04X): %s / %s" % (step, index, ctl.hexs(status), ctl.hexs(st)))


def mode_terminals(c, args):
    comp = json.load(open(args.scenario))["components"][0]
    c.connect()
    write_ok(c, 1, 0x2011, PDO_DESCRIPTION, "PDO description")
    write_ok(c, 1, 0x2016, RECEIVE_LIST, "receive PDO list")
    write_ok(c, 1, 0x2017, SEND_LIST, "send PDO list")
    write_ok(c, 1, 0x3000, USER_BEFORE, "user record before data exchange")
    ctl.log("  start-up records 0x2011, 0x2016, 0x2017 and 0x3000 written")
    c.prm_end_and_ready()
    c.pump(3 * ctl.CYCLE_S)
    since = c.now()
    c.pump(1.0)
    frames = [f for f in c.inputs if f[0] >= since]
    ctl.check(frames, "no input frames in data exchange")
    sdu = frames[-1][4]
    for slot, t in enumerate(comp["terminals"], 1):
        sub = next(s for s in c.dev.subs if s.slot == slot and s.subslot == 1)
        want = bytes.fromhex(t["inputs"])[:sub.inlen]
        got = sdu[sub.in_data:sub.in_data + sub.inlen]
        ctl.check(got == want, "slot %d inputs %s, the terminal's %s expected" % (slot, got.hex(), want.hex()))
        ctl.check(sdu[sub.in_data + sub.inlen] == 0x80, "slot %d IOPS 0x%02X" % (slot, sdu[sub.in_data + sub.inlen]))
    ctl.log("  the terminals' inputs in the input frames: %s" % ", ".join(
        "slot %d %s" % (i, t["inputs"].lower()) for i, t in enumerate(comp["terminals"], 1)))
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


def main():
    p = argparse.ArgumentParser()
    p.add_argument("mode", choices=["terminals"])
    p.add_argument("--iface", required=True)
    p.add_argument("--scenario", required=True)
    p.add_argument("--device-ip", required=True)
    args = p.parse_args()
    return run({"terminals": mode_terminals}[args.mode], args)


if __name__ == "__main__":
    sys.exit(main())
