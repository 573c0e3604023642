#!/usr/bin/env python3
"""Writes symbol downloads (ZEM write 0xF00D) and symbol images (0xF01C) from a readable JSON
description of data types and symbols.

Description (all keys optional unless noted):
  {"types": [TYPE...], "symbols": [SYMBOL...], "maxDynSymbols": 100, "onlineChange": false,
   "extension": {"value": 0, "options": 0, "ext16": "hex", "unpackedSymbols": 0, "unpackedTypes": 0,
                 "nameVersion": 0, "length": 64},
   "header": {field: value}      overrides of the download or image header fields
   "generate": {"count": N, "prefix": "Sym", "group": 16448, "type": "DINT", "size": 4}}
  TYPE:   {"name" (required), "type", "comment", "size", "offset", "dataType", "flags", "version", "hash",
           "typeHash", "dims": [[lower, count]...], "members": [TYPE...], "guid": "8-4-4-4-12",
           "copyMask": "hex", "methods": [METHOD...], "attributes": [[name, value]...],
           "enums": [[name, value]...], "formerNames": [[key, name]...], "extraWord": n,
           "copyTable": [[plcOffset, flatOffset, length, subItem, flags]...], "override": {...}}
  SYMBOL: {"name" (required), "type", "comment", "group", "offset", "size", "dataType", "flags",
           "guid", "attributes", "extFlags", "formerNames", "override": {...}}
  METHOD: {"name", "returnType", "comment", "index", "returnSize", "returnAlignment", "returnDataType",
           "returnGuid", "flags", "params": [PARAM...]}
  PARAM:  {"name", "type", "comment", "size", "alignment", "dataType", "flags", "guid", "countIndex"}
Flag bits for GUID, attributes, extended flags, methods, enums, former names, copy mask and copy
table are set from the parts present. "override" replaces any fixed field after encoding: length,
nameLength, typeLength, commentLength, dimensions, subItems, size, offset, flags, and the counts
attributeCount, methodCount, enumCount, copyCount; "append" adds hex bytes inside the record
(counted in its length unless length is overridden).
Header fields: symbolCount, symbolSize, typeCount, typeSize, maxDynSymbols, flags, version,
headerLength, imageFlags. Python 3 standard library only.
"""
import argparse
import json
import struct
import sys


def guid_bytes(text):
    h = text.replace("-", "").replace("{", "").replace("}", "")
    raw = bytes.fromhex(h)
    if len(raw) != 16:
        raise ValueError("GUID needs 16 bytes: %s" % text)
    d1, d2, d3 = struct.unpack(">IHH", raw[:8])
    return struct.pack("<IHH", d1, d2, d3) + raw[8:]


def texts(*values):
    return b"".join(v.encode("latin-1") + b"\0" for v in values)


def attributes(items):
    out = struct.pack("<H", len(items))
    for name, value in items:
        n, v = name.encode("latin-1"), str(value).encode("latin-1")
        out += struct.pack("<BB", len(n), len(v)) + n + b"\0" + v + b"\0"
    return out


def former_names(items):
    out = b""
    for i, (key, name) in enumerate(items):
        k = key & 0x7FFFFFFF
        if i + 1 < len(items):
            k |= 0x80000000
        n = name.encode("latin-1")
        out += struct.pack("<IH", k, len(n)) + n + b"\0"
    return out


def patch(record, fields, override):
    """Overwrites fixed fields named in override; fields maps a name to (offset, struct format)."""
    rec = bytearray(record)
    for key, value in override.items():
        if key in fields:
            off, fmt = fields[key]
            struct.pack_into(fmt, rec, off, value & ((1 << (8 * struct.calcsize(fmt))) - 1))
    return bytes(rec)


def encode_method(m):
    name, rtype, comment = m.get("name", ""), m.get("returnType", ""), m.get("comment", "")
    params = b""
    for p in m.get("params", []):
        pn, pt, pc = p.get("name", ""), p.get("type", ""), p.get("comment", "")
        guid = guid_bytes(p["guid"]) if "guid" in p else b"\0" * 16
        body = struct.pack("<IIIII4x16sHHHH", 0, p.get("size", 4), p.get("alignment", 4), p.get("dataType", 3),
                           p.get("flags", 1), guid, p.get("countIndex", 0), len(pn), len(pt), len(pc))
        body += texts(pn, pt, pc)
        params += struct.pack("<I", len(body)) + body[4:]
    plist = m.get("params", [])
    fixed = struct.pack("<I4sIII4x16sIIHHHH", 0, b"\0" * 4, m.get("index", 0), m.get("returnSize", 0),
                        m.get("returnAlignment", 0),
                        guid_bytes(m["returnGuid"]) if "returnGuid" in m else b"\0" * 16,
                        m.get("returnDataType", 0), m.get("flags", 0),
                        len(name), len(rtype), len(comment), len(plist))
    body = fixed + texts(name, rtype, comment) + params
    body = struct.pack("<I", len(body)) + body[4:]
    ov = m.get("override", {})
    return patch(body, {"length": (0, "<I"), "nameLength": (48, "<H"), "paramCount": (54, "<H")}, ov)


TYPE_FIELDS = {"length": (0, "<I"), "version": (4, "<I"), "hash": (8, "<I"), "typeHash": (12, "<I"),
               "size": (16, "<I"), "offset": (20, "<I"), "dataType": (24, "<I"), "flags": (28, "<I"),
               "nameLength": (32, "<H"), "typeLength": (34, "<H"), "commentLength": (36, "<H"),
               "dimensions": (38, "<H"), "subItems": (40, "<H")}

SYM_FIELDS = {"length": (0, "<I"), "group": (4, "<I"), "offset": (8, "<I"), "size": (12, "<I"),
              "dataType": (16, "<I"), "flags": (20, "<H"), "nameLength": (24, "<H"), "typeLength": (26, "<H"),
              "commentLength": (28, "<H")}


def encode_type(t):
    name, tname, comment = t["name"], t.get("type", ""), t.get("comment", "")
    flags = t.get("flags", 0)
    dims = t.get("dims", [])
    members = [encode_type(m) for m in t.get("members", [])]
    size = t.get("size", 0)
    tail = b""
    ov = t.get("override", {})
    if "guid" in t:
        flags |= 0x80
        tail += guid_bytes(t["guid"])
    if "copyMask" in t:
        flags |= 0x200
        tail += bytes.fromhex(t["copyMask"])
    if "methods" in t:
        flags |= 0x800
        tail += struct.pack("<H", ov.get("methodCount", len(t["methods"]))) + b"".join(
            encode_method(m) for m in t["methods"])
    if "attributes" in t:
        flags |= 0x1000
        a = attributes(t["attributes"])
        if "attributeCount" in ov:
            a = struct.pack("<H", ov["attributeCount"]) + a[2:]
        tail += a
    if "enums" in t:
        flags |= 0x2000
        tail += struct.pack("<H", ov.get("enumCount", len(t["enums"])))
        for ename, value in t["enums"]:
            n = ename.encode("latin-1")
            tail += struct.pack("<B", len(n)) + n + b"\0" + (value & ((1 << (8 * size)) - 1)).to_bytes(size, "little")
    if "formerNames" in t:
        flags |= 0x01000000
        tail += former_names(t["formerNames"])
    if "extraWord" in t:
        flags |= 0x80000000
        tail += struct.pack("<I", t["extraWord"])
    if "copyTable" in t:
        flags |= 0x10000000
        tail += struct.pack("<H", ov.get("copyCount", len(t["copyTable"])))
        for e in t["copyTable"]:
            tail += struct.pack("<IIIHH", *e)
    body = struct.pack("<IIIIIIIIHHHHH", 0, t.get("version", 0), t.get("hash", 0), t.get("typeHash", 0), size,
                       t.get("offset", 0), t.get("dataType", 65), flags, len(name), len(tname), len(comment),
                       len(dims), len(members))
    body += texts(name, tname, comment)
    for lower, count in dims:
        body += struct.pack("<iI", lower, count)
    body += b"".join(members) + tail + bytes.fromhex(ov.get("append", ""))
    body = struct.pack("<I", len(body)) + body[4:]
    return patch(body, TYPE_FIELDS, ov)


def encode_symbol(s):
    name, tname, comment = s["name"], s.get("type", ""), s.get("comment", "")
    flags = s.get("flags", 0)
    tail = b""
    ov = s.get("override", {})
    if "guid" in s:
        flags |= 0x0008
        tail += guid_bytes(s["guid"])
    if "attributes" in s:
        flags |= 0x1000
        a = attributes(s["attributes"])
        if "attributeCount" in ov:
            a = struct.pack("<H", ov["attributeCount"]) + a[2:]
        tail += a
    ext = s.get("extFlags")
    if "formerNames" in s:
        ext = (ext or 0) | 0x4
    if ext is not None:
        flags |= 0x8000
        tail += struct.pack("<I", ext)
        if ext & 0x4:
            tail += former_names(s.get("formerNames", []))
    body = struct.pack("<IIIIIHHHHH", 0, s.get("group", 0x4040), s.get("offset", 0), s.get("size", 4),
                       s.get("dataType", 3), flags, 0, len(name), len(tname), len(comment))
    body += texts(name, tname, comment) + tail + bytes.fromhex(ov.get("append", ""))
    body = struct.pack("<I", len(body)) + body[4:]
    return patch(body, SYM_FIELDS, ov)


class DescriptionError(Exception):
    pass


# A field of the wrong kind or range fails inside struct or bytes; name the record it came from.
BAD_FIELD = (KeyError, TypeError, ValueError, AttributeError, OverflowError, struct.error)


def encode_all(kind, records, encode):
    out = []
    for r in records:
        try:
            out.append(encode(r))
        except BAD_FIELD as e:
            name = r.get("name") if isinstance(r, dict) else r
            raise DescriptionError("%s %r: %s" % (kind, name, "no %s" % e if isinstance(e, KeyError) else e)) from None
    return b"".join(out)


def fold(name):
    return bytes(c + 32 if 65 <= c <= 90 else c for c in name.encode("latin-1"))


def build(desc, image=False, version=3, sort=True, generate=None):
    types = list(desc.get("types", []))
    symbols = list(desc.get("symbols", []))
    gen = generate or desc.get("generate")
    if gen:
        count, prefix = gen["count"], gen.get("prefix", "Sym")
        size = gen.get("size", 4)
        width = max(6, len(str(count)))
        for i in range(count):
            symbols.append({"name": "%s%0*d" % (prefix, width, i), "type": gen.get("type", "DINT"),
                            "group": gen.get("group", 0x4040), "offset": i * size, "size": size,
                            "dataType": gen.get("dataType", 3)})
    if sort:
        types.sort(key=lambda t: fold(t["name"]))
        symbols.sort(key=lambda s: fold(s["name"]))
    sym_table = encode_all("symbol", symbols, encode_symbol)
    type_table = encode_all("type", types, encode_type)
    h = desc.get("header", {})
    e = desc.get("extension")
    online = 1 if desc.get("onlineChange") else 0
    if not image:
        head = struct.pack("<IIIIII", h.get("symbolCount", len(symbols)), h.get("symbolSize", len(sym_table)),
                           h.get("typeCount", len(types)), h.get("typeSize", len(type_table)),
                           h.get("maxDynSymbols", desc.get("maxDynSymbols", 100)), h.get("flags", online))
        out = head + sym_table + type_table
        if e is not None:
            ext = struct.pack("<II8s16sIII", e.get("value", 0), e.get("options", 0), b"",
                              bytes.fromhex(e.get("ext16", "00" * 16)), e.get("unpackedSymbols", 0),
                              e.get("unpackedTypes", 0), e.get("nameVersion", 0))
            ext = ext.ljust(64, b"\0")[: e.get("length", 64)]
            out += ext
        return out
    e = e or {}
    options = e.get("options", 0)
    flags = h.get("imageFlags", online | ((options & 0x7F) << 1))
    head = struct.pack("<BBHIIIIIIIIIII16s", h.get("version", version), 0, h.get("headerLength", 64),
                       h.get("symbolCount", len(symbols)), h.get("symbolSize", len(sym_table)),
                       h.get("typeCount", len(types)), h.get("typeSize", len(type_table)),
                       h.get("maxDynSymbols", desc.get("maxDynSymbols", 100)), e.get("value", 0), flags,
                       e.get("unpackedSymbols", 0), e.get("unpackedTypes", 0), e.get("nameVersion", 0), 0,
                       bytes.fromhex(e.get("ext16", "00" * 16)))
    return head + sym_table + type_table


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("description", help="JSON description, - for standard input")
    ap.add_argument("-o", "--output", help="output file (default: standard output)")
    ap.add_argument("--image", action="store_true", help="write a 0xF01C image instead of a 0xF00D download")
    ap.add_argument("--version", type=int, default=3, choices=[3, 4], help="image format version")
    ap.add_argument("--no-sort", action="store_true", help="keep the description's order of names")
    ap.add_argument("--symbols", type=int, help="append a run of N generated DINT symbols")
    ap.add_argument("--set", action="append", default=[], metavar="FIELD=VALUE",
                    help="override a header field, e.g. --set symbolSize=0xFFFFFFF0")
    ap.add_argument("--hex", action="store_true", help="print hex instead of binary")
    args = ap.parse_args(argv)
    try:
        src = sys.stdin if args.description == "-" else open(args.description)
        desc = json.load(src)
    except (OSError, ValueError) as e:
        ap.exit(2, f"{ap.prog}: {args.description}: {e.strerror if isinstance(e, OSError) else e}\n")
    if not isinstance(desc, dict):
        ap.exit(2, f"{ap.prog}: {args.description}: expected a JSON object\n")
    for item in args.set:
        key, _, value = item.partition("=")
        try:
            desc.setdefault("header", {})[key] = int(value, 0)
        except ValueError:
            ap.error(f"--set {item}: expected FIELD=NUMBER")
    gen = {"count": args.symbols} if args.symbols is not None else None
    try:
        data = build(desc, image=args.image, version=args.version, sort=not args.no_sort, generate=gen)
    except DescriptionError as e:
        ap.exit(2, f"{ap.prog}: {args.description}: {e}\n")
    except BAD_FIELD as e:
        ap.exit(2, f"{ap.prog}: {args.description}: {'no %s' % e if isinstance(e, KeyError) else e}\n")
    if args.hex:
        data = (data.hex() + "\n").encode()
    if args.output:
        try:
            with open(args.output, "wb") as f:
                f.write(data)
        except OSError as e:
            ap.exit(1, f"{ap.prog}: {args.output}: {e.strerror}\n")
    else:
        sys.stdout.buffer.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
