#!/usr/bin/env python3
"""Writes the forged symbol downloads kept as seeds of the symbol_download fuzz harness
(fuzz/corpus/symbol_download/forged_*), each made from the worked fixture motor.json: sizes and counts
with no data behind them, which once made the server allocate and zero gigabytes before refusing
them, and tables that a server can never serve consistently (a type that contains itself, sizes,
counts and offsets past their type or past 32 bits, a symbol whose size is not its type's). Each seed
is the harness's kind byte (0: a 0xF00D download, 1: a 0xF01C image) followed by the write data.
Usage: forged.py OUTPUT_DIRECTORY [NAME...] (all seeds without names). Python 3 standard library only."""
import os
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
MOTOR = os.path.join(HERE, "..", "..", "tests", "symbols", "fixtures", "motor.json")


def symgen(*args, description=MOTOR):
    return subprocess.run([sys.executable, os.path.join(HERE, "symgen.py"), description, *args],
                          check=True, capture_output=True).stdout


def types_read_as_extension():
    # The header's type size stops short: the rest of the type record is taken as the extension, whose
    # unpacked sizes then read the text around the type's name (0x54530002, 0x746F4D5F).
    d = bytearray(symgen())
    sym_size = struct.unpack_from("<I", d, 4)[0]
    at = d.index(b"\x02\x00ST_Motor", 24 + sym_size)
    ext = at - 32
    struct.pack_into("<I", d, 12, ext - 24 - sym_size)
    return bytes(d)


def motor(change):
    """symgen's download of motor.json after change(description) edited it."""
    import json
    import tempfile
    desc = json.load(open(MOTOR))
    change(desc)
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        json.dump(desc, f)
    try:
        return symgen(description=f.name)
    finally:
        os.unlink(f.name)


def motor_with_extension(**extension):
    return motor(lambda d: d.__setitem__("extension", extension))


def st_motor(d):
    return d["types"][0]


def member(d, name):
    return next(m for m in st_motor(d)["members"] if m["name"] == name)


def contains_itself(d):
    # A member of the type's own type, inside its size: only the type graph shows it.
    st_motor(d)["members"].append({"name": "self", "type": "ST_Motor", "size": 4, "offset": 0, "dataType": 65})


def huge_array(d):
    # 4e9 elements in 8 bytes: the count runs past the type's size.
    d["types"].append({"name": "ARRAY [0..3999999999] OF INT", "type": "INT", "size": 8, "dataType": 2,
                       "dims": [[0, 4000000000]]})
    d["symbols"].append({"name": "aHuge", "type": "ARRAY [0..3999999999] OF INT", "group": 16448, "offset": 8,
                         "size": 8, "dataType": 2})


def override(record, **fields):
    record.setdefault("override", {}).update(fields)


SEEDS = {
    "forged_types_read_as_extension": lambda: b"\0" + types_read_as_extension(),
    "forged_unpacked_symbols": lambda: b"\0" + motor_with_extension(unpackedSymbols=0x40000000),
    "forged_max_dyn_symbols": lambda: b"\0" + symgen("--set", "maxDynSymbols=0xFFFFFFFF"),
    "forged_image_unpacked_types": lambda: b"\1" + image_with_unpacked_types(0x7FFFFFF0),
    "forged_type_contains_itself": lambda: b"\0" + motor(contains_itself),
    "forged_array_count": lambda: b"\0" + motor(huge_array),
    "forged_symbol_size": lambda: b"\0" + motor(lambda d: override(d["symbols"][0], size=0xFFFFFFFF)),
    "forged_type_size": lambda: b"\0" + motor(lambda d: override(st_motor(d), size=0xFFFFFFFF)),
    # 0xFFFFFFFF + 2 wraps to 1 in 32 bits.
    "forged_member_offset": lambda: b"\0" + motor(lambda d: member(d, "nRpm").update(offset=0xFFFFFFFF)),
}


def image_with_unpacked_types(size):
    d = bytearray(symgen("--image"))
    struct.pack_into("<I", d, 36, size)
    return bytes(d)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    names = sys.argv[2:] or list(SEEDS)
    for name in names:
        make = SEEDS[name]
        with open(os.path.join(out, name), "wb") as f:
            f.write(make())


if __name__ == "__main__":
    main()
