#!/usr/bin/env python3
"""Reference encoder of HUX messages carrying ZEM requests and responses, written from the layout tables.

Usage: zem_codec.py SEED COUNT SOURCE_NET_ID SOURCE_PORT
Prints one case per line:
  KIND CMD INVOKE TARGET_NET_ID TARGET_PORT FIELDS... msg=HEX
KIND is "req" or "res"; FIELDS are key=value (integers in decimal, byte strings in hex, "-" when empty),
in the order of the command's table; msg is the whole message: the 32-byte header and the data.
"""
import random
import struct
import sys

# HUX header, host byte order (little-endian here): target net id, target port, source net id,
# source port, command, state flags, data length, error, invoke id.
HEADER = struct.Struct("<6sH6sHHHIII")
assert HEADER.size == 32

FLAG_RESPONSE = 0x0001
FLAG_ZEM = 0x0004

# Request fields per command, in table order.
REQUESTS = {
    1: [],
    2: ["ig", "io", "len"],
    3: ["ig", "io", "data"],
    4: [],
    5: ["zs", "ds", "data"],
    6: ["ig", "io", "attrib"],
    7: ["handle"],
    8: ["data"],
    9: ["ig", "io", "rlen", "data"],
}
RESPONSES = {
    1: ["result", "version", "name"],
    2: ["result", "data"],
    3: ["result"],
    4: ["result", "zs", "ds"],
    5: ["result"],
    6: ["result", "handle"],
    7: ["result"],
    9: ["result", "data"],
}


def encode_request(cmd, f):
    if cmd in (1, 4):
        return b""
    if cmd == 2:
        return struct.pack("<III", f["ig"], f["io"], f["len"])
    if cmd == 3:
        return struct.pack("<III", f["ig"], f["io"], len(f["data"])) + f["data"]
    if cmd == 5:
        return struct.pack("<HHI", f["zs"], f["ds"], len(f["data"])) + f["data"]
    if cmd == 6:
        return struct.pack("<II", f["ig"], f["io"]) + f["attrib"]
    if cmd == 7:
        return struct.pack("<I", f["handle"])
    if cmd == 8:
        return struct.pack("<I", len(f["data"])) + f["data"]
    if cmd == 9:
        return struct.pack("<IIII", f["ig"], f["io"], f["rlen"], len(f["data"])) + f["data"]
    raise ValueError(cmd)


def encode_response(cmd, f):
    if cmd == 1:
        # The name is cut to 15 characters and NUL-terminated in a 16-byte field.
        return struct.pack("<II16s", f["result"], f["version"], f["name"][:15])
    if cmd in (2, 9):
        return struct.pack("<II", f["result"], len(f["data"])) + f["data"]
    if cmd in (3, 5, 7):
        return struct.pack("<I", f["result"])
    if cmd == 4:
        return struct.pack("<IHH", f["result"], f["zs"], f["ds"])
    if cmd == 6:
        return struct.pack("<II", f["result"], f["handle"])
    raise ValueError(cmd)


def parse_net_id(text):
    parts = [int(x) for x in text.split(".")]
    assert len(parts) == 6
    return bytes(parts)


def net_id_text(b):
    return ".".join(str(x) for x in b)


def show(v):
    if isinstance(v, bytes):
        return v.hex() if v else "-"
    return str(v)


def main():
    rng = random.Random(int(sys.argv[1]))
    count = int(sys.argv[2])
    source_net = parse_net_id(sys.argv[3])
    source_port = int(sys.argv[4])

    def u32():
        return rng.choice([0, 1, 0x701, 0xFFFFFFFF, 0x80000000, rng.getrandbits(32)])

    def u16():
        return rng.choice([0, 5, 15, 0xFFFF, rng.getrandbits(16)])

    def data():
        n = rng.choice([0, 1, 3, 4, 31, 32, 33, rng.randrange(0, 600)])
        return bytes(rng.getrandbits(8) for _ in range(n))

    def name():
        n = rng.choice([0, 1, 14, 15, 16, 31, rng.randrange(0, 40)])
        return bytes(rng.choice(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_") for _ in range(n))

    makers = {
        "ig": u32, "io": u32, "len": u32, "rlen": u32, "handle": u32, "result": u32, "version": u32,
        "zs": u16, "ds": u16, "data": data, "name": name,
        "attrib": lambda: bytes(rng.getrandbits(8) for _ in range(32)),
    }

    cases = [("req", c) for c in REQUESTS] + [("res", c) for c in RESPONSES]
    cases += [rng.choice(cases) for _ in range(count)]
    for kind, cmd in cases:
        keys = REQUESTS[cmd] if kind == "req" else RESPONSES[cmd]
        f = {k: makers[k]() for k in keys}
        body = encode_request(cmd, f) if kind == "req" else encode_response(cmd, f)
        target_net = bytes(rng.getrandbits(8) for _ in range(6))
        target_port = rng.getrandbits(16)
        invoke = u32()
        flags = FLAG_ZEM | (FLAG_RESPONSE if kind == "res" else 0)
        header = HEADER.pack(target_net, target_port, source_net, source_port, cmd, flags, len(body), 0, invoke)
        fields = " ".join(f"{k}={show(f[k])}" for k in keys)
        line = f"{kind} {cmd} {invoke} {net_id_text(target_net)} {target_port}"
        if fields:
            line += " " + fields
        print(f"{line} msg={(header + body).hex()}")


if __name__ == "__main__":
    main()
