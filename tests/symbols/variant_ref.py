#!/usr/bin/env python3
"""Reference writer of the serialised form of values holding variants, from its layout table.

Usage: variant_ref.py JSON
JSON is a list of items, each {"raw": HEX} (bytes as they stand) or {"variant": V}, with V:
  {"guid": TEXT, "size": n, "count": c, "typeId": t, "flags": f, "value": HEX}   value travels raw
  {"guid": TEXT, "size": n, "count": c, "typeId": t, "flags": f, "items": [...]} value with nested variants
Prints the stream as hex.
"""
import json
import struct
import sys


def guid_bytes(text):
    raw = bytes.fromhex(text.replace("-", "").replace("{", "").replace("}", ""))
    d1, d2, d3 = struct.unpack(">IHH", raw[:8])
    return struct.pack("<IHH", d1, d2, d3) + raw[8:]


def variant(v):
    # Header: GUID, u32 byte size, u16 element count, u8 type id, u8 flags without bits 0 and 1.
    out = guid_bytes(v["guid"]) + struct.pack("<IHBB", v["size"], v["count"], v["typeId"], v["flags"] & ~3)
    area = max(v["size"], 8)
    if "items" in v:
        body = items(v["items"])
        # A nested value brings at least its 8-byte field.
        body += bytes(max(0, 8 - v["size"]))
    else:
        body = bytes.fromhex(v["value"]).ljust(area, b"\0")
    return out + body


def items(lst):
    return b"".join(bytes.fromhex(i["raw"]) if "raw" in i else variant(i["variant"]) for i in lst)


if __name__ == "__main__":
    print(items(json.loads(sys.argv[1])).hex())
