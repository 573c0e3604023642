#!/usr/bin/env bash
# Additional symbol sets through orbalix-host plc: a cyclic watch on Alpha streams while a set with
# Gamma and a structure type is added and removed again. Both are online changes: Alpha keeps its
# handle and the watch its client (the stream goes on with notification handle 1), Gamma takes the
# next index while the set is in; a set that was never added is refused.
source "$(dirname "$0")/host_test_lib.sh"
decode() { /usr/bin/python3 "$KOLVARIS_SOURCE_DIR/tests/integration/notify_stream.py"; }
cat >"$dir/base.json" <<'JSON'
{"types": [{"name": "DINT", "size": 4, "dataType": 3}],
 "symbols": [{"name": "Alpha", "type": "DINT", "group": 16448, "offset": 0, "size": 4},
  {"name": "Beta", "type": "DINT", "group": 16448, "offset": 8, "size": 4}]}
JSON
cat >"$dir/set.json" <<'JSON'
{"types": [{"name": "ST_Pair", "size": 8, "dataType": 65, "members": [
    {"name": "a", "type": "DINT", "size": 4, "offset": 0, "dataType": 3},
    {"name": "b", "type": "DINT", "size": 4, "offset": 4, "dataType": 3}]}],
 "symbols": [{"name": "Gamma", "type": "DINT", "group": 16448, "offset": 64, "size": 4},
  {"name": "Pair", "type": "ST_Pair", "group": 16448, "offset": 72, "size": 8}]}
JSON
symgen "$dir/base.json" -o "$dir/base.bin"
symgen "$dir/set.json" -o "$dir/set.bin"
cp "$dir/set.bin" "$dir/other.bin"
# Alpha = 0x11 (index 0 of version 1: handle 0x01000000), Gamma = 0x2A, Pair.b = 0x63. A 10-ms cyclic
# watch on Alpha, 25 ms before the set, 25 ms with it and 25 ms after it.
out=$("$ORBALIX_HOST" plc --memory 0x4040:0:11000000 --memory 0x4040:64:2a000000 --memory 0x4040:76:63000000 \
    --download "$dir/base.bin" --zem-notify 0xF005:0x01000000:4:3:100000:100000 --virtual --for 0.025 \
    --symbols-add "$dir/set.bin" --zem-read 0xF005:0x01000000:4 --zem-rw '0xF003:0:4:"Gamma"' \
    --zem-read 0xF005:0x01000002:4 --zem-rw '0xF004:0:4:"Pair.b"' --for 0.025 \
    --symbols-remove "$dir/other.bin" --symbols-remove "$dir/set.bin" --zem-read 0xF005:0x01000002:4 \
    --zem-rw '0xF004:0:4:"Gamma"' --zem-read 0xF005:0x01000000:4 --for 0.025 --zem-unnotify 1 2>&1) || true
# The answer's hex line after the N-th line that contains the text (log lines may come between).
answer() { awk -v t="$1" -v n="$2" 'index($0, t) {k++; if (k == n) {while (!/^    0000:/) getline; print; exit}}' <<<"$out"; }

grep -q 'zem notify 0xF005:0x01000000 -> result 0x0, handle 1' <<<"$out" || fail "watch not added"
grep -q "symbol set add $dir/set.bin -> result 0x0" <<<"$out" || fail "set not added"
[ "$(answer 'zem rw 0xF003:0:4:5 bytes' 1 | awk '{print $2 $3 $4 $5}')" = 02000001 ] || fail "Gamma's handle"
[ "$(answer 'zem read 0xF005:0x01000002:4' 1 | awk '{print $2}')" = 2a ] || fail "Gamma's value"
[ "$(answer 'zem rw 0xF004:0:4:6 bytes' 1 | awk '{print $2}')" = 63 ] || fail "Pair.b through the set's type"
ok
grep -q "symbol set remove $dir/other.bin -> result 0x9811070C" <<<"$out" || fail "a set never added not refused"
grep -q "symbol set remove $dir/set.bin -> result 0x0" <<<"$out" || fail "set not removed"
grep -q 'zem read 0xF005:0x01000002:4 -> result 0x0' <<<"$(grep 'zem read 0xF005:0x01000002' <<<"$out" | sed -n 2p)" &&
    fail "Gamma's handle still reads after the remove"
grep -q 'zem rw 0xF004:0:4:5 bytes -> result 0x710' <<<"$out" || fail "Gamma found after the remove"
[ "$(answer 'zem read 0xF005:0x01000000:4' 2 | awk '{print $2}')" = 11 ] || fail "Alpha's handle after the remove"
grep -q 'zem unnotify 1 -> result 0x0' <<<"$out" || fail "the watch did not live through both changes"
ok
# 10 ms apart from 10 to 70 ms: the stream never paused for the changes.
decoded=$(decode <<<"$out") || fail "decoder refused the streams"
[[ $(wc -l <<<"$decoded") -eq 7 ]] || fail "expected 7 samples, got: $decoded"
awk 'NR > 1 && $1 - prev != 100000 { exit 1 } { prev = $1 } $2 != 1 || $3 != "11000000" { exit 1 }' \
    <<<"$decoded" || fail "samples not 10 ms apart or not Alpha: $decoded"
ok
echo "host_symbol_sets: $passed passed, 0 failed"
