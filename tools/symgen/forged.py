#!/usr/bin/env python3
"""Writes the forged symbol downloads kept as seeds of the symbol_download fuzz harness
(fuzz/corpus/symbol_download/forged_*): files that once made the server allocate and zero gigabytes
before refusing them. Each seed is the harness's kind byte (0: a 0xF00D download, 1: a 0xF01C image)
followed by the write data. Usage: forged.py OUTPUT_DIRECTORY. Python 3 standard library only."""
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


def motor_with_extension(**extension):
    import json
    import tempfile
    desc = json.load(open(MOTOR))
    desc["extension"] = extension
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        json.dump(desc, f)
    try:
        return symgen(description=f.name)
    finally:
        os.unlink(f.name)


SEEDS = {
    "forged_types_read_as_extension": lambda: b"\0" + types_read_as_extension(),
    "forged_unpacked_symbols": lambda: b"\0" + motor_with_extension(unpackedSymbols=0x40000000),
    "forged_max_dyn_symbols": lambda: b"\0" + symgen("--set", "maxDynSymbols=0xFFFFFFFF"),
    "forged_image_unpacked_types": lambda: b"\1" + image_with_unpacked_types(0x7FFFFFF0),
}


def image_with_unpacked_types(size):
    d = bytearray(symgen("--image"))
    struct.pack_into("<I", d, 36, size)
    return bytes(d)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    for name, make in SEEDS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(make())


if __name__ == "__main__":
    main()
