#!/usr/bin/env bash
# orbalix-host plc: the test PLC host takes a symbol download written by tools/symgen, reports the
# symbol version, uploads both tables as they were downloaded, answers a data type by name, and
# refuses hostile downloads with their ZEM result and the server's log line.
source "$(dirname "$0")/host_test_lib.sh"
plc() { out=$("$ORBALIX_HOST" plc "$@" 2>&1) || fail "plc $* exited $?"; }
fixtures=$KOLVARIS_SOURCE_DIR/tests/symbols/fixtures

# 1. The worked fixture: installed, version 1, both tables back, a type by name.
symgen "$fixtures/motor.json" -o "$dir/motor.bin"
[ "$(stat -c %s "$dir/motor.bin")" = 227 ] || fail "fixture is not 227 bytes"
plc --download "$dir/motor.bin" --zem-read 0xF008:0:1 --zem-read 0xF00B:0:1000 --zem-read 0xF00E:0:1000 \
    --zem-rw '0xF011:0:4:"ST_Motor"' --zem-read 0xF00C:0:8
grep -q 'zem write 0xF00D:0:227 bytes -> result 0x0' <<<"$out" || fail "download not taken"
grep -q 'zem read 0xF008:0:1 -> result 0x0, 1 bytes' <<<"$out" || fail "version not read"
grep -q '0000: 01  ' <<<"$out" || fail "version is not 1"
grep -q 'zem read 0xF00B:0:1000 -> result 0x0, 46 bytes' <<<"$out" || fail "symbol table not uploaded"
grep -q 'zem read 0xF00E:0:1000 -> result 0x0, 157 bytes' <<<"$out" || fail "data type table not uploaded"
grep -q 'zem rw 0xF011:0:4:8 bytes -> result 0x0, 4 bytes' <<<"$out" || fail "type by name not answered"
grep -q '0000: 9d 00 00 00' <<<"$out" || fail "type length not answered"
ok
# The upload is the download's symbol table byte for byte.
table=$(od -An -tx1 -j24 -N46 "$dir/motor.bin" | tr -s ' \n' ' ' | sed 's/^ //; s/ $//')
dumped=$(awk '/zem read 0xF00B:0:1000/ {f = 1; next} f && /^    [0-9a-f]+:/ {for (i = 2; i <= 17 && i <= NF; i++) if ($i ~ /^[0-9a-f][0-9a-f]$/) printf "%s ", $i; next} f {exit}' <<<"$out" | sed 's/ $//')
[ "$table" = "$dumped" ] || fail "upload differs: $dumped"
ok

# 2. An image of the same description, version 4.
symgen "$fixtures/motor.json" --image --version 4 -o "$dir/motor.img"
plc --image "$dir/motor.img" --zem-read 0xF00F:0:64
grep -q 'zem write 0xF01C:0:267 bytes -> result 0x0' <<<"$out" || fail "image not taken"
grep -q 'zem read 0xF00F:0:64 -> result 0x0, 64 bytes' <<<"$out" || fail "upload info not read"
ok

# 3. Hostile downloads: forged sizes, an entry past its table, a short write.
symgen "$fixtures/motor.json" --set symbolSize=0xFFFFFFF0 -o "$dir/wrap.bin"
symgen "$fixtures/motor.json" --set symbolCount=2 -o "$dir/count.bin"
head -c 100 "$dir/motor.bin" >"$dir/short.bin"
plc --download "$dir/wrap.bin" --download "$dir/count.bin" --download "$dir/short.bin" --zem-read 0xF008:0:1
grep -q 'zem write 0xF00D:0:227 bytes -> result 0x70A' <<<"$out" || fail "wrapping sizes not refused"
grep -q 'CZemWatchServerR0::AllocSymbolData, offs > m_nSymSize!' <<<"$out" || fail "no log line for the count"
grep -q 'CZemWatchServerR0::AllocSymbolData, failed!' <<<"$out" || fail "no failed line"
grep -q 'zem write 0xF00D:0:100 bytes -> result 0x70A' <<<"$out" || fail "short download not refused"
grep -q 'zem read 0xF008:0:1 -> result 0x710' <<<"$out" || fail "hostile download left symbol data"
ok

# 4. Bad options.
if "$ORBALIX_HOST" plc --zem-rw 0xF011:0:4 >/dev/null 2>&1; then fail "bad --zem-rw accepted"; fi
if "$ORBALIX_HOST" plc --download "$dir/none.bin" >/dev/null 2>&1; then fail "missing file accepted"; fi
ok
echo "host_plc: $passed passed, 0 failed"
