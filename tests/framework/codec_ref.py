#!/usr/bin/env python3
"""Reference MD5 and base64 of random byte strings, from Python's hashlib and base64.

Usage: codec_ref.py SEED COUNT
Prints per input: "md5 HEX DIGEST" and "b64 HEX STANDARD URL_UNPADDED" ("-" for empty).
"""
import base64
import hashlib
import random
import sys


def field(s):
    return s if s else "-"


def main():
    rng = random.Random(int(sys.argv[1]))
    count = int(sys.argv[2])
    # Lengths around the MD5 padding and block boundaries, then random ones.
    lengths = [0, 1, 2, 3, 55, 56, 57, 63, 64, 65, 119, 120, 128, 4097]
    lengths += [rng.randrange(0, 300) for _ in range(count)]
    for n in lengths:
        data = bytes(rng.randrange(256) for _ in range(n))
        hexdata = field(data.hex())
        print("md5", hexdata, hashlib.md5(data).hexdigest())
        std = base64.b64encode(data).decode()
        url = base64.urlsafe_b64encode(data).decode().rstrip("=")
        print("b64", hexdata, field(std), field(url))


if __name__ == "__main__":
    main()
