#!/usr/bin/env bash
# Handles and values by handle through orbalix-host plc (tests/symbols/fixtures/speed.json): 0xF003 of
# "Motor.Speed" twice gives one handle, 0xF007 gives its {group, offset, size}, a 0xF005 write then read
# gives the bytes the PLC memory holds, 0xF006 releases it; a dynamic handle that leaves 100 free entries
# asks the memory service for a pool, which is installed and given back with the symbol data.
source "$(dirname "$0")/host_test_lib.sh"
symgen "$KOLVARIS_SOURCE_DIR/tests/symbols/fixtures/speed.json" \
    -o "$dir/speed.bin"
plc() { out=$("$ORBALIX_HOST" plc --download "$dir/speed.bin" "$@" 2>&1) || fail "plc $* exited $?"; }
# The hex line after the N-th line that starts with the given text.
answer() { awk -v t="$1" -v n="$2" 'index($0, t) == 1 {k++; if (k == n) {getline; print; exit}}' <<<"$out"; }

plc --zem-rw '0xF003:0:4:"Motor.Speed"' --zem-rw '0xF003:0:4:"Motor.Speed"' --zem-rw '0xF007:0:64:"Motor.Speed"'
first=$(answer '  zem rw 0xF003' 1)
[ -n "$first" ] && [ "$first" = "$(answer '  zem rw 0xF003' 2)" ] || fail "two handles for one path"
grep -q '0000: 20 40 00 00 10 00 00 00 02 00 00 00' <<<"$out" || fail "0xF007 is not {0x4020, 16, 2}"
ok

handle=$(awk '{print "0x" $5 $4 $3 $2}' <<<"$first")
plc --zem-rw '0xF003:0:4:"Motor.Speed"' --zem-write "0xF005:$handle:3412" --zem-read "0xF005:$handle:2" \
    --json-view 'INT@0x4020:16' --zem-write "0xF006:0:$(sed 's/^0x\(..\)\(..\)\(..\)\(..\)$/\4\3\2\1/' <<<"$handle")"
grep -q "zem write 0xF005:$handle:2 bytes -> result 0x0" <<<"$out" || fail "write by handle"
[ "$(answer "  zem read 0xF005:$handle:2" 1 | awk '{print $2 $3}')" = 3412 ] || fail "read by handle"
[ "$(answer '  json view INT@0x4020:16' 1)" = 4660 ] || fail "the PLC memory does not hold 0x1234"
grep -q 'zem write 0xF006:0:4 bytes -> result 0x0' <<<"$out" || fail "release"
ok

plc --zem-rw '0xF003:0:4:"aInt[3]"' --zem-read 0xF005:0x01800000:2
grep -q 'ZemIncreaseDynSymPool Con' <<<"$out" || fail "no pool installed"
grep -q '^memory service: 1 pool requests, 1 blocks lent$' <<<"$out" || fail "no pool request"
grep -q '^memory service: 0 blocks lent after the host stopped$' <<<"$out" || fail "pool not given back"
ok
echo "host_handles: $passed passed, 0 failed"
