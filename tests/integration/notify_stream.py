"""Decodes the device-notification streams orbalix-host plc prints and checks them.

Each "notification" line is followed by the stream as hex (16 bytes a line) and the host's own
decoded "stamp T handle H: bytes" lines. The stream layout: u32 stamp count, per stamp u64 time,
u32 sample count, per sample u32 handle, u32 size and the data. Prints one line per stamp found
("T H hex") and fails when the bytes do not hold what the counts say or disagree with the host.
"""
import re
import struct
import sys


def decode(stream):
    stamps = []
    (count,) = struct.unpack_from("<I", stream, 0)
    at = 4
    for _ in range(count):
        time, n = struct.unpack_from("<QI", stream, at)
        at += 12
        samples = []
        for _ in range(n):
            handle, size = struct.unpack_from("<II", stream, at)
            at += 8
            if at + size > len(stream):
                raise ValueError("sample past the stream")
            samples.append((handle, stream[at:at + size]))
            at += size
        stamps.append((time, samples))
    if at != len(stream):
        raise ValueError("%d bytes behind the last stamp" % (len(stream) - at))
    return stamps


def main():
    lines = sys.stdin.read().splitlines()
    notes = []
    i = 0
    while i < len(lines):
        m = re.match(r"\s*notification invoke (\d+): stream (\d+) bytes", lines[i])
        i += 1
        if not m:
            continue
        raw = bytearray()
        while i < len(lines) and re.match(r"\s+[0-9a-f]{4}:", lines[i]):
            raw += bytes.fromhex(" ".join(lines[i].split(":", 1)[1][:48].split()))
            i += 1
        if len(raw) != int(m.group(2)):
            sys.exit("stream length %s but %d bytes" % (m.group(2), len(raw)))
        host = []
        while i < len(lines) and lines[i].strip().startswith("stamp "):
            t, h, data = re.match(r"\s*stamp (\d+) handle (\d+):(.*)", lines[i]).groups()
            host.append((int(t), int(h), bytes.fromhex("".join(data.split()))))
            i += 1
        mine = [(t, h, d) for t, samples in decode(bytes(raw)) for h, d in samples]
        if mine != host:
            sys.exit("decoded %r, host printed %r" % (mine, host))
        notes.append(mine)
    for note in notes:
        for t, h, d in note:
            print(t, h, d.hex())


if __name__ == "__main__":
    main()
