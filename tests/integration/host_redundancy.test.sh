#!/usr/bin/env bash
# orbalix-host plc, redundancy between processes: a primary writes a snapshot of its PLC values, a
# standby at another symbol version applies it (values, pointers placed in its own memory, the
# primary's handles) and compares it; the file is byte for byte what persist_ref.py writes.
source "$(dirname "$0")/host_test_lib.sh"
plc() { out=$("$ORBALIX_HOST" plc "$@" 2>&1) || fail "plc $* exited $?"; }
# A snapshot or state that is refused is a refusal: every step is made, the status is 3.
plc_refused() { expect_status 3 "$ORBALIX_HOST" plc "$@"; }
symgen "$KOLVARIS_SOURCE_DIR/tests/symbols/fixtures/snapshot.json" -o "$dir/snap.bin"
values="443322110000bbbb8081828384858687000000000a0a0800c1c0c0c0117a0000"
primary=(--memory "0x4040:0:$values" --memory "0x4040:40:5500000000e00000"
         --pointer 0x4040:32:0x4040:8 --pointer 0x4040:48:0x4040:0)

# 1. The primary: its handle of A, then the snapshot; Python writes the same bytes.
plc --download "$dir/snap.bin" "${primary[@]}" --zem-rw '0xF003:0:4:"A"' --snapshot-save "$dir/a.snap"
grep -q "snapshot save $dir/a.snap -> result 0x0, 49 bytes" <<<"$out" || fail "snapshot not saved"
grep -q '0000: 00 00 00 01' <<<"$out" || fail "primary handle of A"
want=$(/usr/bin/python3 "$KOLVARIS_SOURCE_DIR/tests/framework/persist_ref.py" snapshot "$dir/snap.bin" 1 \
    --memory "0x4040:0:$values" --memory "0x4040:40:5500000000e00000" \
    --pointer 0x4040:32:0x4040:8 --pointer 0x4040:48:0x4040:0)
[ "$(od -An -v -tx1 "$dir/a.snap" | tr -d ' \n')" = "$want" ] || fail "snapshot differs from Python's"
ok

# 2. The standby, downloaded twice (version 2) with other values: it differs (a refusal, exit status
# 3), then takes the snapshot.
ff=$(printf 'ff%.0s' $(seq 1 64))
expect_status 3 "$ORBALIX_HOST" plc --download "$dir/snap.bin" --download "$dir/snap.bin" --memory "0x4040:0:$ff" \
    --snapshot-compare "$dir/a.snap" --snapshot-apply "$dir/a.snap" --snapshot-compare "$dir/a.snap" \
    --zem-read 0xF005:0x01000000:4 --zem-rw '0xF004:0:2:"P.p^"' --zem-rw '0xF004:0:2:"Q^"' \
    --zem-rw '0xF004:0:2:"B"' --zem-rw '0xF004:0:4:"P.ex"'
grep -q "snapshot compare $dir/a.snap -> result 0x98110706" <<<"$out" || fail "standby equal before the apply"
grep -q "snapshot apply $dir/a.snap -> result 0x0, version 1, 0 bytes left" <<<"$out" || fail "apply"
grep -q "snapshot compare $dir/a.snap -> result 0x0, 0 bytes left" <<<"$out" || fail "compare after the apply"
grep -q "compare symbl 'A' (ffffffff/11223344) failed" <<<"$out" || fail "compare warning"
# The primary's handle of A, P.p^ (C), Q^ (A), and the excluded B and P.ex as the standby had them.
[ "$(grep -o '^    0000: [0-9a-f ]*[0-9a-f]' <<<"$out" | tr -d '\n')" = \
  "    0000: 44 33 22 11    0000: 80 81    0000: 44 33    0000: ff ff    0000: ff ff ff ff" ] ||
    fail "values, pointer targets or excluded values on the standby"
ok

# 3. Cut and hostile snapshots change nothing.
head -c 48 "$dir/a.snap" >"$dir/cut.snap"
printf '\x00' | cat - <(tail -c +2 "$dir/a.snap") >"$dir/zero.snap"
plc_refused --download "$dir/snap.bin" --memory "0x4040:0:$ff" --snapshot-apply "$dir/cut.snap" \
    --snapshot-apply "$dir/zero.snap" --zem-rw '0xF004:0:4:"A"'
grep -q "snapshot apply $dir/cut.snap -> result 0x98110705, version 1" <<<"$out" || fail "cut snapshot applied"
grep -q "snapshot apply $dir/zero.snap -> result 0x98110706, version 1" <<<"$out" || fail "version 0 applied"
grep -q '0000: ff ff ff ff' <<<"$out" || fail "a refused snapshot wrote values"
ok
# 4. Runtime state: the primary's dynamic handle and an on-change watch on it go to a standby at
# another version with the snapshot; it compares equal there and the handle reads the standby's value.
# The standby's own handle makes it ask for the same second pool the primary has.
plc --download "$dir/snap.bin" "${primary[@]}" --zem-rw '0xF003:0:4:"P.x"' \
    --zem-notify 0xF005:0x01800000:4:4:0:0 --state-save "$dir/a.state" --dump "$dir/a.json"
grep -q '0000: 00 00 80 01' <<<"$out" || fail "primary's dynamic handle"
grep -q "state save $dir/a.state -> result 0x0" <<<"$out" || fail "state not saved"
jq -e 'length > 6 and .[0].name == "m_nSymbolVersion" and .[1].elements[0].Offset == 1
       and (.[] | select(.Name? == "m_pparrWatchClients") | .Length) == 2' "$dir/a.json" >/dev/null ||
    fail "dump: $(head -c 600 "$dir/a.json")"
expect_status 3 "$ORBALIX_HOST" plc --download "$dir/snap.bin" --download "$dir/snap.bin" --memory "0x4040:0:$ff" \
    --zem-rw '0xF003:0:4:"S.a"' --snapshot-apply "$dir/a.snap" --state-compare "$dir/a.state" \
    --state-load "$dir/a.state" \
    --state-compare "$dir/a.state" --zem-read 0xF005:0x01800000:4
grep -q "state compare $dir/a.state -> result 0x98110706" <<<"$out" || fail "standby's state equal before the load"
grep -q "state load $dir/a.state -> result 0x0, 0 bytes left" <<<"$out" || fail "state not loaded"
grep -q "state compare $dir/a.state -> result 0x0, 0 bytes left" <<<"$out" || fail "state differs after the load"
grep -A1 'zem read 0xF005:0x01800000:4 -> result 0x0' <<<"$out" | grep -q '0000: 55 00 00 00' ||
    fail "the primary's dynamic handle on the standby"
head -c 6 "$dir/a.state" >"$dir/cut.state"
plc_refused --download "$dir/snap.bin" --state-load "$dir/cut.state"
grep -q "state load $dir/cut.state -> result 0x98110705" <<<"$out" || fail "cut state loaded"
ok
echo "host_redundancy: $passed passed, 0 failed"
