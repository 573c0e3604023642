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
printf '\0\0\0\0\0' >"$dir/zero.snap"
symgen "$fixtures/motor.json" --set symbolCount=2 -o "$dir/count.bin"
head -c 100 "$dir/motor.bin" >"$dir/short.bin"
expect_status 3 "$ORBALIX_HOST" plc --download "$dir/wrap.bin" --download "$dir/count.bin" --download "$dir/short.bin" \
    --zem-read 0xF008:0:1
grep -q 'zem write 0xF00D:0:227 bytes -> result 0x70A' <<<"$out" || fail "wrapping sizes not refused"
grep -q 'CZemWatchServerR0::AllocSymbolData, offs > m_nSymSize!' <<<"$out" || fail "no log line for the count"
grep -q 'CZemWatchServerR0::AllocSymbolData, failed!' <<<"$out" || fail "no failed line"
grep -q 'zem write 0xF00D:0:100 bytes -> result 0x70A' <<<"$out" || fail "short download not refused"
grep -q 'zem read 0xF008:0:1 -> result 0x710' <<<"$out" || fail "hostile download left symbol data"
ok

# The server logs while it refuses: its lines come between result lines, never inside one.
grep -q 'AllocSymbolData' <<<"$out" || fail "no server log line to interleave"
if grep -E '^  zem ' <<<"$out" | grep -v ' -> ' | grep -q .; then fail "a result line split from its request"; fi
if grep -E '^  zem .*[0-9]{4}-[0-9]{2}-[0-9]{2} ' <<<"$out" | grep -q .; then fail "a log line inside a result line"; fi
ok

# 4. One exit status per outcome: 0 all answered with 0, 3 a refused request (a download, a ZEM
# request, a notification, a compare that differs, a snapshot, state or symbol set not taken, a type
# not known), with every step still made, 1 a file not written or a step the host could not make;
# numbers echoed as typed.
head -c 300 /dev/zero | tr '\0' '\253' >"$dir/other.state"
printf '\0\0\0\0\0' >"$dir/zero.snap"
symgen "$fixtures/motor.json" --set symbolCount=2 -o "$dir/count.bin"
while IFS='|' read -r want args line; do
    # shellcheck disable=SC2086
    expect_status "$want" "$ORBALIX_HOST" plc $args
    grep -qF -- "$line" <<<"$out" || fail "plc $args: no \"$line\""
    if grep -q 'zem notify .* -> result 0x[1-9A-F][0-9A-F]*, handle' <<<"$out"; then fail "plc $args: a refused notification with a handle"; fi
done <<EOF
0|--download $dir/motor.bin --zem-read 0xF008:0x0:1|  zem read 0xF008:0x0:1 -> result 0x0, 1 bytes
3|--download $dir/short.bin --zem-read 0xF008:0:1|  zem read 0xF008:0:1 -> result 0x710
3|--zem-read 0xF008:0x0:1 --zem-read 0xF008:0:1|  zem read 0xF008:0x0:1 -> result 0x710
3|--download $dir/motor.bin --zem-read 0xF005:0x0100FFFF:4|  zem read 0xF005:0x0100FFFF:4 -> result 0x703
3|--download $dir/motor.bin --zem-notify 0xF005:0x0100FFFF:4:3:0:0|  zem notify 0xF005:0x0100FFFF -> result 0x703
3|--download $dir/motor.bin --zem-unnotify 0x7|  zem unnotify 0x7 -> result 0x714
3|--snapshot-compare /dev/null|  snapshot compare /dev/null -> result 0x98110705
3|--state-compare $dir/other.state|  state compare $dir/other.state -> result 0x98110706
3|--download $dir/motor.bin --snapshot-apply $dir/zero.snap|  snapshot apply $dir/zero.snap -> result 0x98110706
3|--download $dir/motor.bin --state-load $dir/other.state|  state load $dir/other.state -> result 0x98110706
3|--symbols-add $dir/count.bin|  symbol set add $dir/count.bin -> result 0x80004005
3|--download $dir/motor.bin --symbols-remove $dir/motor.bin|  symbol set remove $dir/motor.bin -> result 0x9811070C
3|--download $dir/motor.bin --json-view Nope@0x4040:0|  json view Nope@0x4040:0 -> no type "Nope"
3|--download $dir/motor.bin --variant 0x4040:0:Nope:00|  variant 0x4040:0 Nope -> refused
1|--state-save $dir|  state save $dir -> result 0x0, 24 bytes (not written)
1|--persist-save $dir|  persist save $dir -> result 0x0, 24 bytes (not written)
1|--download $dir/motor.bin --json-view ST_Motor@0x4040:999999999|  json view ST_Motor@0x4040:999999999 -> no PLC memory
1|--download $dir/motor.bin --symbols-add $dir/motor.bin --symbols-add $dir/motor.bin|  symbol set add $dir/motor.bin -> added already
EOF
ok

# 5. Bad command lines name what is wrong (exit status 2, no usage dump).
while IFS='|' read -r args message; do
    # shellcheck disable=SC2086
    expect_status 2 "$ORBALIX_HOST" plc $args
    grep -qF -- "orbalix-host: $message" <<<"$out" || fail "plc $args: no \"$message\""
    if grep -q '^usage:' <<<"$out"; then fail "plc $args: the whole usage printed"; fi
done <<EOF
--zem-rw 0xF011:0:4|bad --zem-rw 0xF011:0:4
--bogus|unknown option --bogus
--download|--download needs a value
--zem-read 0xF008:0:1 stray|unexpected argument stray
EOF
# A file that cannot be read is a failed step (exit status 1), not a bad command line, whichever option
# names it; a directory is no file either, and an endless file is refused at a bound (the timeout only
# keeps a fault from hanging the test).
while IFS='|' read -r args file reason; do
    # shellcheck disable=SC2086
    expect_status 1 timeout 600 "$ORBALIX_HOST" plc $args
    grep -qF -- "orbalix-host: cannot read $file: $reason" <<<"$out" || fail "plc $args: the file not named"
    if grep -q 'orbalix-host: bad \|^usage:' <<<"$out"; then fail "plc $args: called a bad argument"; fi
done <<EOF
--download $dir/none.bin|$dir/none.bin|No such file or directory
--image $dir/none.img|$dir/none.img|
--json @$dir/none.json|$dir/none.json|
--download $dir|$dir|Is a directory
--symbols-add $dir|$dir|Is a directory
--symbols-remove $dir|$dir|Is a directory
--persist-restore $dir|$dir|Is a directory
--snapshot-apply $dir|$dir|Is a directory
--snapshot-compare $dir|$dir|Is a directory
--state-load $dir|$dir|Is a directory
--state-compare $dir/none.state|$dir/none.state|No such file or directory
--download /dev/zero|/dev/zero|larger than 256 MiB
--state-load /dev/zero|/dev/zero|larger than 256 MiB
--json @/dev/zero|/dev/zero|larger than 256 MiB
EOF
# The download writer names a bad description the same way, without a traceback.
echo '{"symbols": [' >"$dir/broken.json"
echo '{"types": [{"name": "DINT", "size": "4"}]}' >"$dir/kind.json"
echo '{"symbols": [{"name": "A", "guid": "zz"}]}' >"$dir/guid.json"
echo '{"symbols": [{"type": "DINT"}], "header": {"flags": -1}}' >"$dir/noname.json"
while IFS='|' read -r status args message; do
    # shellcheck disable=SC2086
    expect_status "$status" symgen $args
    grep -qF -- "$message" <<<"$out" || fail "symgen $args: no \"$message\""
    if grep -q 'Traceback' <<<"$out"; then fail "symgen $args: a traceback"; fi
done <<EOF
2|$dir/none.json -o $dir/x.bin|symgen.py: $dir/none.json: No such file or directory
2|$dir/broken.json -o $dir/x.bin|symgen.py: $dir/broken.json: Expecting value
2|$fixtures/motor.json --set symbolSize|--set symbolSize: expected FIELD=NUMBER
2|$dir/kind.json -o $dir/x.bin|symgen.py: $dir/kind.json: type 'DINT': required argument is not an integer
2|$dir/guid.json -o $dir/x.bin|symgen.py: $dir/guid.json: symbol 'A': non-hexadecimal number
2|$dir/noname.json -o $dir/x.bin|symgen.py: $dir/noname.json: no 'name'
2|$fixtures/motor.json --set flags=-1|symgen.py: $fixtures/motor.json: argument out of range
1|$fixtures/motor.json -o $dir/no/x.bin|symgen.py: $dir/no/x.bin: No such file or directory
EOF
expect_status 0 "$ORBALIX_HOST" plc --help
grep -q '^exit status: 0 ' <<<"$out" || fail "plc --help does not document the exit status"
# The synopsis (the usage lines before the description) names every option the description explains.
synopsis=$(sed -n '1,/^  runs/p' <<<"$out")
for option in $(sed '1,/^  runs/d' <<<"$out" | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    grep -q -- "\[$option[] |]\|$option[ |].*\]\||$option" <<<"$synopsis" || fail "plc synopsis lacks $option"
done
ok
echo "host_plc: $passed passed, 0 failed"
