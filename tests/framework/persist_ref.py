#!/usr/bin/python3
"""Reference of the symbol server's persistent and runtime-state files, written again from their rules.

fingerprint DOWNLOAD [--image-count N --image-hex HEX] [--pool N]: the symbol-data fingerprint of a
symgen download (0xF00D form) as the server computes it once the download is installed: MD5 over the
record {symbol count, symbol table size, type count, type table size, persistent record count,
persistent image length (u32 each), MD5 of each table and of the image that is not empty, capacity of
the first dynamic pool (u32)}. The installed type table differs from the download's in one way: a type
with more than 3 members gets its members' positions in the low 16 bits of their hash words. The image
is this file's own (its records as a download builds them, values zero) unless one is given.

archive DOWNLOAD [--memory GROUP:OFFSET:HEX ...] [--variant GROUP:OFFSET:TYPE:HEX ...]: the archive a
save writes after a refresh, in hex: the image stream (records of the persistent symbols and members,
their values from the memory given, zeros elsewhere), the dereference stream and the data-type stream
(every type, as the image is not empty and no type is flagged for it). Bit members keep their bits from
bit 0 on; a bit symbol (size 0) its bit in bit 0 of 4 data bytes. A variant symbol given a value of a
type (above 8 bytes: it owns its value out of line) brings dereference records: the variant whole
("name^") when the symbol is persistent, else the persistent members of its value ("name^.x"). The
address of an owned value is the host's own: its 8 bytes in the image print as "??". Variant members of
symbols (in structures and arrays, "P.h.v^.x", "P.arr[2]^") count as variant symbols; a value's own
variants, held inline, bring records by their paths too ("P.q^.w^" whole when persistent, else
"P.q^.u^.x"), and a whole variant's data holds them serialised.

inline DOWNLOAD TYPE HEX: the 32 bytes of a variant that holds a TYPE value of up to 8 bytes inline.

snapshot DOWNLOAD VERSION [--memory GROUP:OFFSET:HEX ...] [--pointer GROUP:OFFSET:TGROUP:TOFFSET ...]:
the redundancy snapshot a host with that memory writes at that symbol version, in hex, its pointers
relocated as the test host does.
"""
import hashlib
import struct
import sys

DOWNLOAD_HEAD = 24
MEMBER_INDEX_ABOVE = 3


def entries(table):
    """(offset, entry) of a table of length-prefixed entries."""
    at = 0
    while at + 4 <= len(table):
        n = struct.unpack_from("<I", table, at)[0]
        if n < 4 or at + n > len(table):
            raise ValueError("entry at %d: length %d" % (at, n))
        yield at, table[at:at + n]
        at += n


def member_offsets(entry):
    """Offsets, inside a type entry, of its member entries."""
    name_len, type_len, comment_len, dims, subs = struct.unpack_from("<HHHHH", entry, 32)
    at = 42 + name_len + 1 + type_len + 1 + comment_len + 1 + 8 * dims
    out = []
    for _ in range(subs):
        out.append(at)
        at += struct.unpack_from("<I", entry, at)[0]
    return out


def installed_types(types):
    """The type table with the member positions written into the hash words."""
    out = bytearray(types)
    for at, entry in entries(bytes(types)):
        members = member_offsets(entry)
        if len(members) <= MEMBER_INDEX_ABOVE:
            continue
        for position, m in enumerate(members):
            word = struct.unpack_from("<I", out, at + m + 8)[0]
            struct.pack_into("<I", out, at + m + 8, (word & 0xFFFF0000) | position)
    return bytes(out)


def fingerprint(download, image=b"", image_count=0, pool=None):
    n_sym, cb_sym, n_types, cb_types, max_dyn, _flags = struct.unpack_from("<6I", download, 0)
    symbols = download[DOWNLOAD_HEAD:DOWNLOAD_HEAD + cb_sym]
    types = installed_types(download[DOWNLOAD_HEAD + cb_sym:DOWNLOAD_HEAD + cb_sym + cb_types])
    record = struct.pack("<6I", n_sym, cb_sym, n_types, cb_types, image_count if image else 0, len(image))
    for table in (symbols, types, image):
        if table:
            record += hashlib.md5(table).digest()
    record += struct.pack("<I", max_dyn if pool is None else pool)
    return hashlib.md5(record).hexdigest()


SYM_PERSISTENT, SYM_BIT, SYM_GUID, SYM_RESET_INIT = 0x1, 0x2, 0x8, 0x4000
SYM_ATTRIBUTES, SYM_EXT_FLAGS, SYM_EXT_NO_SNAPSHOT = 0x1000, 0x8000, 0x2
ARENAS = (0x4020, 0x4030, 0xF020, 0x4040)
TYPE_PERSISTENT_MEMBERS, TYPE_VARIANTS, TYPE_FOR_ARCHIVE, TYPE_GUID = 0x100, 0x40000000, 0x200000, 0x80
MEMBER_PERSISTENT, MEMBER_BIT, MEMBER_STATIC, MEMBER_PROPERTY, MEMBER_RESET_INIT = 0x100, 0x20, 0x20000, 0x40, \
    0x400000
VARIANT_TYPE = "VARIANTTYPE"
REC_BIT, REC_VARIANTS, REC_RESET_INIT, REC_GUID, REC_CONTAINER = 0x0800, 0x1000, 0x2000, 0x4000, 0x8000


def texts_at(entry, at, *lengths):
    out = []
    for n in lengths:
        out.append(entry[at:at + n].decode("latin-1"))
        at += n + 1
    return out, at


def parse_symbol(entry):
    group, offset, size, _type_id, flags, _r, name_len, type_len, comment_len = struct.unpack_from(
        "<IIIIHHHHH", entry, 4)
    (name, tname, _c), at = texts_at(entry, 30, name_len, type_len, comment_len)
    guid = entry[at:at + 16] if flags & SYM_GUID else None
    at += 16 if flags & SYM_GUID else 0
    if flags & SYM_ATTRIBUTES:
        count = struct.unpack_from("<H", entry, at)[0]
        at += 2
        for _ in range(count):
            at += 2 + entry[at] + 1 + entry[at + 1] + 1
    ext = struct.unpack_from("<I", entry, at)[0] if flags & SYM_EXT_FLAGS else 0
    return {"name": name, "type": tname, "group": group, "offset": offset, "size": size, "flags": flags,
            "guid": guid, "ext": ext}


def parse_type(entry):
    size, offset, _type_id, flags = struct.unpack_from("<IIII", entry, 16)
    name_len, type_len, comment_len, n_dims, n_subs = struct.unpack_from("<HHHHH", entry, 32)
    (name, tname, _c), at = texts_at(entry, 42, name_len, type_len, comment_len)
    dims = [struct.unpack_from("<iI", entry, at + 8 * k) for k in range(n_dims)]
    at += 8 * n_dims
    members = []
    for _ in range(n_subs):
        n = struct.unpack_from("<I", entry, at)[0]
        members.append(parse_type(entry[at:at + n]))
        at += n
    guid = entry[at:at + 16] if flags & TYPE_GUID else None
    return {"name": name, "type": tname, "size": size, "offset": offset, "flags": flags, "dims": dims,
            "members": members, "guid": guid}


def record(name, level, flags, data, guid, size=None, padded=True):
    raw = name.encode("latin-1")
    body = struct.pack("<IHH", len(data) if size is None else size, flags | level, len(raw))
    body += raw + b"\0" * (((len(raw) + 4) & ~3) - len(raw))
    body += data + (b"\0" * (((len(data) + 3) & ~3) - len(data)) if padded else b"")
    if guid is not None and flags & REC_GUID:
        body += guid
    return struct.pack("<I", len(body) + 4) + body


def tables(download):
    """The download's symbols (in order) and types (by name)."""
    _n_sym, cb_sym, _n_types, cb_types = struct.unpack_from("<4I", download, 0)
    symbols = [parse_symbol(e) for _, e in entries(download[DOWNLOAD_HEAD:DOWNLOAD_HEAD + cb_sym])]
    types = {t["name"]: t for t in (parse_type(e) for _, e in
                                    entries(download[DOWNLOAD_HEAD + cb_sym:DOWNLOAD_HEAD + cb_sym + cb_types]))}
    return symbols, types


def is_variant(t):
    """A value of the variant type: its records carry the variants flag too."""
    return t is not None and t["name"] == VARIANT_TYPE


def image(download, memory):
    """The image records, in the symbol array's order, with their values."""
    symbols, types = tables(download)

    def value(group, offset, size):
        return bytes(memory.get((group, offset + k), 0) for k in range(size))

    def bit(group, at):
        """Bit at of a byte area, as the bit form of its group addresses it."""
        return (memory.get((group, at // 8), 0) >> (at % 8)) & 1

    def bits(group, at, n):
        """n bits from bit at, bit j in bit j % 8 of byte j / 8."""
        out = bytearray((n + 7) // 8)
        for j in range(n):
            out[j // 8] |= bit(group, at + j) << (j % 8)
        return bytes(out)

    def alias_target(t):
        while t and not t["members"] and not t["dims"] and t["type"] in types and \
                not t["type"].startswith(("POINTER TO ", "REFERENCE TO ")):
            t = types[t["type"]]
        return t

    out = []

    def walk(t, level, group, offset):
        t = alias_target(t)
        if t is None:
            return
        if t["dims"]:
            element = types.get(t["type"])
            counts = [c for _, c in t["dims"]]
            strides, product = [], 1
            for c in counts:
                product *= c
                strides.append(t["size"] // product if product else 0)
            def elements(k, indices, at):
                if k == len(counts):
                    yield indices, at
                    return
                for i in range(counts[k]):
                    yield from elements(k + 1, indices + [t["dims"][k][0] + i], at + i * strides[k])
            for indices, at in elements(0, [], offset):
                out.append(record("[" + ",".join(str(i) for i in indices) + "]", level, REC_CONTAINER, b"", None))
                walk(element, level + 1, group, at)
            return
        for m in t["members"]:
            if m["flags"] & (MEMBER_STATIC | MEMBER_PROPERTY):
                continue
            mt = types.get(m["type"])
            flags = (REC_RESET_INIT if m["flags"] & MEMBER_RESET_INIT else 0) | \
                (REC_GUID if m["flags"] & TYPE_GUID else 0) | \
                (REC_VARIANTS if (m["flags"] | (mt["flags"] if mt else 0)) & TYPE_VARIANTS or is_variant(mt) else 0)
            if m["flags"] & MEMBER_PERSISTENT and m["flags"] & MEMBER_BIT:
                out.append(record("." + m["name"], level, flags | REC_BIT,
                                  bits(group, offset * 8 + m["offset"], m["size"]), m["guid"], m["size"]))
            elif m["flags"] & MEMBER_PERSISTENT:
                out.append(record("." + m["name"], level, flags, value(group, offset + m["offset"], m["size"]),
                                  m["guid"]))
            elif mt and mt["flags"] & TYPE_PERSISTENT_MEMBERS:
                out.append(record("." + m["name"], level, REC_CONTAINER, b"", None))
                walk(mt, level + 1, group, offset + m["offset"])

    for s in symbols:
        t = types.get(s["type"])
        if s["flags"] & SYM_PERSISTENT:
            flags = (REC_RESET_INIT if s["flags"] & SYM_RESET_INIT else 0) | \
                (REC_GUID if s["flags"] & SYM_GUID else 0) | \
                (REC_VARIANTS if t and t["flags"] & TYPE_VARIANTS or is_variant(t) else 0)
            if s["size"]:
                data = value(s["group"], s["offset"], s["size"])
            elif s["flags"] & SYM_BIT:
                # A bit symbol (bit group: the byte group + 1, offsets in bits) keeps its bit in bit 0.
                data = bytes([bit(s["group"] - 1, s["offset"])]) + b"\0" * 3
            else:
                data = b"\0" * 4
            out.append(record(s["name"], 0, flags, data, s["guid"], s["size"]))
        elif t and t["flags"] & TYPE_PERSISTENT_MEMBERS:
            out.append(record(s["name"], 0, REC_CONTAINER, b"", None))
            walk(t, 1, s["group"], s["offset"])
    return out


SYM_EXT_VARIANT, VARIANT_HEADER, VARIANT_SIZE, VARIANT_OUT_OF_LINE_OWNED = 0x10, 24, 32, 0x3
BASE_TYPE_GUID_FAMILY, MAX_PERSIST_LEVEL, MAX_TYPE_NESTING, PERSIST_MAX_LEVEL, ZEM_STRING = 0x18071995, 64, 64, 199, 30


def zem_type_of(guid, size):
    """The ZEM type id a variant takes from its value's type GUID."""
    if not size:
        return 0
    if struct.unpack_from("<I", guid)[0] != BASE_TYPE_GUID_FAMILY or any(guid[4:11]):
        return 65
    if guid[11] == 1:
        return 30
    if any(guid[11:15]):
        return 65
    return {1: 17, 2: 17, 3: 16, 4: 18, 5: 18, 6: 2, 7: 19, 8: 19, 9: 3, 10: 21, 11: 21, 12: 20, 13: 4, 14: 5,
            0x1E: 11}.get(guid[15], 65)


def variant_memory(download, memory, variants, address):
    """The memory with each variant's 32 bytes: header, and the address of its owned value."""
    _symbols, types = tables(download)
    mem = dict(memory)
    for (group, offset), (tname, value) in variants.items():
        guid = types[tname]["guid"]
        head = guid + struct.pack("<IHBB", len(value), 1, zem_type_of(guid, len(value)), VARIANT_OUT_OF_LINE_OWNED)
        for i, b in enumerate(head + bytes([address]) * 8):
            mem[(group, offset + i)] = b
    return mem


def variant_members(types, t, offset, persistent, path, found, depth=0):
    """found(offset, persistent, path) for each variant a value of type t holds, by member paths and
    element indices; a variant is persistent when it or a member on the way is."""
    if t is None or depth > MAX_TYPE_NESTING:
        return
    if t["dims"]:
        variant_elements(types, t, offset, persistent, path, found, depth)
        return
    for m in t["members"]:
        if m["flags"] & (MEMBER_STATIC | MEMBER_PROPERTY):
            continue
        u = types.get(m["type"])
        if not m["flags"] & TYPE_VARIANTS and not (u and u["flags"] & TYPE_VARIANTS):
            continue
        pm = persistent or bool(m["flags"] & MEMBER_PERSISTENT)
        at, mpath = offset + m["offset"], path + "." + m["name"]
        if m["flags"] & TYPE_VARIANTS:
            if u and u["dims"]:
                variant_elements(types, u, at, pm, mpath, found, depth + 1)
            else:
                found(at, pm, mpath)
        else:
            variant_members(types, u, at, pm, mpath, found, depth + 1)


def variant_elements(types, a, offset, persistent, path, found, depth):
    """The elements of an array that are or hold variants, in row-major order."""
    e = types.get(a["type"])
    counts = [c for _, c in a["dims"]]
    total = 1
    for c in counts:
        total *= c
    if e is None or depth > MAX_TYPE_NESTING or not total or total > a["size"]:
        return
    if not e["flags"] & TYPE_VARIANTS and not is_variant(e):
        return
    strides, product = [], 1
    for c in counts:
        product *= c
        strides.append(a["size"] // product)

    def dimension(k, indices, at):
        if k == len(counts):
            epath = path + "[" + ",".join(str(i) for i in indices) + "]"
            if is_variant(e):
                found(at, persistent, epath)
            else:
                variant_members(types, e, at, persistent, epath, found, depth + 1)
            return
        for i in range(counts[k]):
            dimension(k + 1, indices + [a["dims"][k][0] + i], at + i * strides[k])
    dimension(0, [], offset)


def variant_list(symbols, types):
    """(group, offset, persistent, name) of every variant symbol and variant member of a symbol."""
    out = []
    for s in symbols:
        t = types.get(s["type"])
        persistent = bool(s["flags"] & SYM_PERSISTENT or (t and t["flags"] & TYPE_PERSISTENT_MEMBERS))

        def found(offset, pm, path, group=s["group"]):
            out.append((group, offset, pm, path))
        if s["ext"] & SYM_EXT_VARIANT and not (t and t["dims"]):
            found(s["offset"], persistent, s["name"])
        elif s["ext"] & SYM_EXT_VARIANT or (t and t["flags"] & TYPE_VARIANTS):
            variant_members(types, t, s["offset"], persistent, s["name"], found)
    return out


def nested_variant_offsets(types, t, base=0, depth=0):
    """Offsets of the variants inside a value of type t, as the variant serialiser walks them."""
    if t is None or depth > 2 * MAX_TYPE_NESTING:
        return []
    if is_variant(t):
        return [base]
    out = []
    if t["members"]:
        for m in t["members"]:
            if m["flags"] & (MEMBER_STATIC | MEMBER_PROPERTY):
                continue
            if m["flags"] & TYPE_VARIANTS:
                out += [base + m["offset"] + k for k in range(0, m["size"] - VARIANT_SIZE + 1, VARIANT_SIZE)]
                continue
            u = types.get(m["type"])
            if u and u["flags"] & TYPE_VARIANTS:
                out += nested_variant_offsets(types, u, base + m["offset"], depth + 1)
    elif t["dims"]:
        e = types.get(t["type"])
        total = 1
        for _, c in t["dims"]:
            total *= c
        if e and total and total <= t["size"]:
            for i in range(total):
                out += nested_variant_offsets(types, e, base + i * (t["size"] // total), depth + 1)
    elif t["type"] in types and types[t["type"]] is not t:
        out += nested_variant_offsets(types, types[t["type"]], base, depth + 1)
    return out


def serialised_variant(types, head, value):
    """A variant as the server serialises it: its header without the out-of-line and owned bits, then
    its value, each nested variant (held inline) again serialised; a value under 8 bytes fills 8."""
    t = by_guid(types, head[:16])
    out = bytearray(head[:23] + bytes([head[23] & ~3]) + value)
    if t is not None and head[22] != ZEM_STRING:
        for o in nested_variant_offsets(types, t):
            if o + VARIANT_SIZE <= len(value):
                out[VARIANT_HEADER + o + 23] &= ~3
    return bytes(out) + b"\0" * (8 - len(value) if len(value) < 8 else 0)


def by_guid(types, guid):
    return next((t for t in types.values() if t["guid"] == guid), None)


def deref_records(download, variants):
    """The dereference records of the variants (symbols and members of symbols) that own a value:
    persistent ones whole, of the others the persistent members of the value and, for the variants nested
    in the value (held inline there), the same again by their paths."""
    symbols, types = tables(download)
    out = []

    def items(t, name, value, depth):
        if t is None or depth > MAX_PERSIST_LEVEL:
            return
        if t["dims"]:
            element = types.get(t["type"])
            counts = [c for _, c in t["dims"]]
            total = 1
            for c in counts:
                total *= c
            stride = t["size"] // total if total else 0
            for i in range(total):
                rest, index = i, [0] * len(counts)
                for d in reversed(range(len(counts))):
                    index[d] = t["dims"][d][0] + rest % counts[d]
                    rest //= counts[d]
                if (i + 1) * stride <= len(value):
                    items(element, name + "[" + ",".join(str(k) for k in index) + "]",
                          value[i * stride:(i + 1) * stride], depth + 1)
            return
        if t["members"]:
            for m in t["members"]:
                if m["flags"] & (MEMBER_STATIC | MEMBER_PROPERTY | MEMBER_BIT):
                    continue
                if m["offset"] + m["size"] > len(value):
                    continue
                mt = types.get(m["type"])
                if m["flags"] & MEMBER_PERSISTENT and not m["flags"] & TYPE_VARIANTS:
                    out.append(record(name + "." + m["name"], 0, 0, value[m["offset"]:m["offset"] + m["size"]],
                                      None))
                elif not m["flags"] & MEMBER_PERSISTENT and mt and mt["flags"] & TYPE_PERSISTENT_MEMBERS:
                    items(mt, name + "." + m["name"], value[m["offset"]:m["offset"] + m["size"]], depth + 1)
            return
        if t["type"] and not t["type"].startswith(("POINTER TO ", "REFERENCE TO ")):
            items(types.get(t["type"]), name, value, depth + 1)

    def whole(name, head, value):
        out.append(record(name + "^", 0, 0, serialised_variant(types, head, value), None, padded=False))

    def held(name, head, value, depth):
        t = by_guid(types, head[:16])
        if t is None or depth > PERSIST_MAX_LEVEL:
            return
        name += "^"
        if t["flags"] & TYPE_PERSISTENT_MEMBERS:
            items(t, name, value, 0)
        if t["flags"] & TYPE_VARIANTS:
            def nested(offset, persistent, path):
                if offset + VARIANT_SIZE > len(value):
                    return
                v = value[offset:offset + VARIANT_SIZE]
                size = struct.unpack_from("<I", v, 16)[0]
                if persistent:
                    whole(path, v[:VARIANT_HEADER], v[VARIANT_HEADER:])
                elif v[22] == 65:
                    held(path, v[:VARIANT_HEADER], v[VARIANT_HEADER:VARIANT_HEADER + min(size, 8)], depth + 1)
            variant_members(types, t, 0, False, name, nested)

    for group, offset, persistent, name in variant_list(symbols, types):
        value = variants.get((group, offset))
        if value is None or len(value[1]) <= 8:
            continue
        guid = types[value[0]]["guid"]
        head = guid + struct.pack("<IHBB", len(value[1]), 1, zem_type_of(guid, len(value[1])), 0)
        if persistent:
            whole(name, head, value[1])
        else:
            held(name, head, value[1], 0)
    return out


def archive(download, memory, variants=None, address=0):
    variants = variants or {}
    records = image(download, variant_memory(download, memory, variants, address))
    _n_sym, cb_sym, n_types, cb_types = struct.unpack_from("<4I", download, 0)
    body = b"".join(records)
    out = struct.pack("<II", len(records), len(body)) + body
    derefs = deref_records(download, variants)
    out += struct.pack("<II", len(derefs), sum(len(r) for r in derefs)) + b"".join(derefs)
    table = installed_types(download[DOWNLOAD_HEAD + cb_sym:DOWNLOAD_HEAD + cb_sym + cb_types])
    chosen = [e for _, e in entries(table) if struct.unpack_from("<I", e, 28)[0] & TYPE_FOR_ARCHIVE]
    if chosen:
        out += struct.pack("<II", len(chosen), sum(len(e) for e in chosen)) + b"".join(chosen)
    elif records:
        out += struct.pack("<II", n_types, cb_types) + table
    else:
        out += struct.pack("<II", 0, 0)
    return out


def fold(name):
    """The server's name order: ASCII letters compare without case."""
    return name.upper().encode("latin-1")


def snapshot(download, version, memory, pointers):
    """Version byte, then each symbol's value in name order, leaving out extended flag 0x2; a pointer
    placed at (group, offset) to (target group, target offset) reads as (arena number + 1) << 32 | offset."""
    _n_sym, cb_sym = struct.unpack_from("<2I", download, 0)
    symbols = [parse_symbol(e) for _, e in entries(download[DOWNLOAD_HEAD:DOWNLOAD_HEAD + cb_sym])]
    mem = dict(memory)
    for (group, offset), (tgroup, toffset) in pointers.items():
        for i, b in enumerate(struct.pack("<Q", (ARENAS.index(tgroup) + 1) << 32 | toffset)):
            mem[(group, offset + i)] = b
    out = bytes([version])
    for s in sorted(symbols, key=lambda s: fold(s["name"])):
        if not s["ext"] & SYM_EXT_NO_SNAPSHOT:
            out += bytes(mem.get((s["group"], s["offset"] + k), 0) for k in range(s["size"]))
    return out


def memory_options(args):
    """--memory GROUP:OFFSET:HEX, --pointer GROUP:OFFSET:TGROUP:TOFFSET and --variant
    GROUP:OFFSET:TYPE:HEX options."""
    memory, pointers, variants = {}, {}, {}
    for k in range(0, len(args) - 1, 2):
        if args[k] == "--memory":
            group, offset, data = args[k + 1].split(":")
            for i, b in enumerate(bytes.fromhex(data)):
                memory[(int(group, 0), int(offset, 0) + i)] = b
        elif args[k] == "--pointer":
            g, o, tg, to = (int(v, 0) for v in args[k + 1].split(":"))
            pointers[(g, o)] = (tg, to)
        elif args[k] == "--variant":
            head, data = args[k + 1].rsplit(":", 1)
            group, offset, tname = head.split(":", 2)
            variants[(int(group, 0), int(offset, 0))] = (tname, bytes.fromhex(data))
    return memory, pointers, variants


def main(argv):
    if len(argv) >= 2 and argv[0] == "fingerprint":
        with open(argv[1], "rb") as f:
            download = f.read()
        opts = dict(zip(argv[2::2], argv[3::2]))
        own = image(download, {})
        data = bytes.fromhex(opts["--image-hex"]) if "--image-hex" in opts else b"".join(own)
        count = int(opts["--image-count"], 0) if "--image-count" in opts else len(own)
        pool = int(opts["--pool"], 0) if "--pool" in opts else None
        print(fingerprint(download, data, count, pool))
        return 0
    if len(argv) >= 2 and argv[0] == "archive":
        with open(argv[1], "rb") as f:
            download = f.read()
        memory, _, variants = memory_options(argv[2:])
        # Bytes that differ between two value addresses are the address: shown as "??".
        low, high = archive(download, memory, variants, 0).hex(), archive(download, memory, variants, 0xFF).hex()
        print("".join(a if a == b else "?" for a, b in zip(low, high)))
        return 0
    if len(argv) == 4 and argv[0] == "inline":
        with open(argv[1], "rb") as f:
            _symbols, types = tables(f.read())
        guid, value = types[argv[2]]["guid"], bytes.fromhex(argv[3])[:8]
        print((guid + struct.pack("<IHBB", len(value), 1, zem_type_of(guid, len(value)), 0) +
               value.ljust(8, b"\0")).hex())
        return 0
    if len(argv) >= 3 and argv[0] == "snapshot":
        with open(argv[1], "rb") as f:
            download = f.read()
        memory, pointers, _ = memory_options(argv[3:])
        print(snapshot(download, int(argv[2], 0), memory, pointers).hex())
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
