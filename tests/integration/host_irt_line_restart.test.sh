#!/usr/bin/env bash
# examples/irt-line.json with a device image area on each IRT device (the full layout with the ports'
# IR frame tables), run twice in virtual time on one state directory.
#  1. The first run starts with empty tables (no parameter file yet); after the controller wrote each
#     device its PDIRData the tables hold the phases, and each device saved its parameter file. The
#     controller's device list (0xF839) shows each device station's two line ports, towards the
#     controller (kind 1) and away from it (kind 2), and each station's planned times: when its own
#     output frame reaches it, and the end of the cycle's IRT output part, which the first device's
#     frame, planned last, sets: its arrival, 40 bytes on the wire (3,200 ns) and 3,000 ns.
#  2. The second run loads the files: at Op, before any AR, each table is what the first run ended
#     with, programmed from the IR data the file gave back.
source "$(dirname "$0")/host_test_lib.sh"
: "${KOLVARIS_MODULE:?}"
fail() { echo "FAIL: $*" >&2; exit 1; }

/usr/bin/python3 - "$KOLVARIS_SOURCE_DIR/examples/irt-line.json" "$dir/line.json" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))
for c in s["components"]:
    if c["role"] == "device":
        c["deviceImage"] = True
json.dump(s, open(sys.argv[2], "w"), indent=1)
PY

run() {
    "$ORBALIX_HOST" run "$dir/line.json" --module "$KOLVARIS_MODULE" --virtual --for "$1" --state "$dir/state" \
        "${@:2}" 2>&1 || { echo "$out" >&2; fail "host exited"; }
}
# "DEVICE port P: enabled E, N entries M/C ..." of every device port at one point of a run.
tables() { grep "IR frame table $2:" <<<"$1" | sed "s/ IR frame table $2://" | sort; }

out=""
out=$(run 10 --zem-read 0xF839:0:4096+9)
first_op=$(tables "$out" "at Op")
first_end=$(tables "$out" "at the end")
[ "$(wc -l <<<"$first_op")" -eq 6 ] || fail "not six device ports with a table: $first_op"
grep -qv "enabled 1, 0 entries$" <<<"$first_op" && fail "a table held entries before any IR data: $first_op"
while read -r line; do
    [[ $line =~ enabled\ 1,\ ([0-9]+)\ entries ]] && [ "${BASH_REMATCH[1]}" -ge 1 ] ||
        fail "no IR frame table after the line ran: $line"
done <<<"$first_end"
for id in 3030120 3030130 3030140; do
    [ -s "$dir/state/files/Profinet_Parameters_$id" ] || fail "device $id saved no parameter file"
done
echo "first run: tables at the end"
sed 's/^/  /' <<<"$first_end"

# The device list: three device stations, each with its two ports on the line.
kinds=$(/usr/bin/python3 - <<PY
import re, struct, sys
out = """$out"""
lines = out.splitlines()
start = next(i for i, l in enumerate(lines) if "PN-Controller" in l and "zem read 0xF839" in l and "result 0x0" in l)
d = bytearray()
for l in lines[start + 1:]:
    m = re.match(r"\s+[0-9a-f]{4}: ((?:[0-9a-f]{2} )+)", l)
    if not m:
        break
    d += bytes.fromhex(m.group(1))
u16 = lambda at: struct.unpack_from("<H", d, at)[0]
u32 = lambda at: struct.unpack_from("<I", d, at)[0]
assert u32(0) == 0x00010001, "list header"
at, kinds, times = 8, [], []
for _ in range(u32(4)):
    n = u16(at + 6)
    at += 8 + (n + 3) // 4 * 4
    kind = u16(at + 20)
    if kind == 2:
        times.append((u32(at + 24 + 16), u32(at + 24 + 40)))
    at += 24 + (44 if kind == 2 else 0)
    crs = u16(at) + u16(at + 2)
    at += 4 + 20 * crs + 4
    ports = u32(at)
    at += 4
    station = []
    for _ in range(ports):
        k = u32(at)
        at += 4 + (24 if k in (1, 2) else 0) + 16
        station.append(str(k))
    kinds.append("/".join(station))
assert at == len(d), "list length %d, %d walked" % (len(d), at)
assert len(times) == 3, "sync data of %d stations" % len(times)
end = times[0][1]
assert all(e == end for _, e in times), "IRT output ends differ: %s" % times
assert times[0][0] + 3200 + 3000 == end, "first device's frame at %d, end %d" % times[0]
assert all(0 < t < end for t, _ in times), "planned arrivals %s" % times
print(" ".join(kinds))
PY
) || fail "device list not read"
[ "$kinds" = "1/2 1/2 1/2" ] || fail "port kinds of the device stations: $kinds"
echo "device list: port kinds $kinds"

out=$(run 1)
grep -c "parameters loaded from the parameter file" <<<"$out" | grep -qx 3 || fail "not every device loaded its file"
second_op=$(tables "$out" "at Op")
[ "$second_op" = "$first_end" ] || fail "tables at Op of the second run: $second_op, not $first_end"
echo "second run: the tables at Op are those the first run ended with"
echo "host_irt_line_restart: passed"
