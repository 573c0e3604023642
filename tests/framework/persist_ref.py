#!/usr/bin/python3
"""Reference of the symbol server's persistent and runtime-state files, written again from their rules.

fingerprint DOWNLOAD [--image-count N --image-hex HEX]: the symbol-data fingerprint of a symgen
download (0xF00D form) as the server computes it once the download is installed: MD5 over the record
{symbol count, symbol table size, type count, type table size, persistent record count, persistent
image length (u32 each), MD5 of each table and of the image that is not empty, capacity of the first
dynamic pool (u32)}. The installed type table differs from the download's in one way: a type with more
than 3 members gets its members' positions in the low 16 bits of their hash words.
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


def main(argv):
    if len(argv) >= 2 and argv[0] == "fingerprint":
        with open(argv[1], "rb") as f:
            download = f.read()
        opts = dict(zip(argv[2::2], argv[3::2]))
        image = bytes.fromhex(opts.get("--image-hex", ""))
        pool = int(opts["--pool"], 0) if "--pool" in opts else None
        print(fingerprint(download, image, int(opts.get("--image-count", "0"), 0), pool))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
