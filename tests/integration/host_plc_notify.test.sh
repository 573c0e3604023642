#!/usr/bin/env bash
# orbalix-host plc: a cyclic device notification streams at its rate in virtual time and stops on
# delete; the streams are decoded by an independent reader of the stream layout. The PROFINET
# component and its stations answer added and deleted notifications without symbol data or client
# lists.
source "$(dirname "$0")/host_test_lib.sh"
decode() { /usr/bin/python3 "$KOLVARIS_SOURCE_DIR/tests/integration/notify_stream.py"; }
/usr/bin/python3 "$KOLVARIS_SOURCE_DIR/tools/symgen/symgen.py" "$KOLVARIS_SOURCE_DIR/tests/symbols/fixtures/indirect.json" \
    -o "$dir/indirect.bin"
out=$("$ORBALIX_HOST" plc --download "$dir/indirect.bin" --zem-rw '0xF003:0:4:"n"' 2>&1) || fail "no handle"
handle=$(grep -A1 'zem rw 0xF003' <<<"$out" | tail -1 | awk '{print "0x" $5 $4 $3 $2}')
[[ "$handle" =~ ^0x[0-9a-f]{8}$ ]] || fail "no handle for n"

# n = 0x11223344 at offset 32 of 0x4040; 10 ms cyclic, sent at once: 5 streams in 45 ms, none after the delete.
out=$("$ORBALIX_HOST" plc --memory 0x4040:32:44332211 --download "$dir/indirect.bin" \
    --zem-notify "0xF005:$((handle)):4:3:0:100000" --virtual --for 0.045 --zem-unnotify 1 --for 0.05 \
    --zem-unnotify 1 2>&1) || true
grep -q 'zem notify 0xF005:[0-9]* -> result 0x0, handle 1' <<<"$out" || fail "notification not added"
grep -q 'zem unnotify 1 -> result 0x0' <<<"$out" || fail "delete failed"
grep -q 'zem unnotify 1 -> result 0x714' <<<"$out" || fail "a second delete did not answer 0x714"
decoded=$(decode <<<"$out") || fail "decoder refused the streams"
[[ $(wc -l <<<"$decoded") -eq 5 ]] || fail "expected 5 samples, got: $decoded"
awk 'NR > 1 && $1 - prev != 100000 { exit 1 } { prev = $1 } $2 != 1 || $3 != "44332211" { exit 1 }' \
    <<<"$decoded" || fail "samples not 10 ms apart or not n: $decoded"

# Mode 5 in task 0 samples the symbol version every period; mode 5 in task 1 has no list.
out=$("$ORBALIX_HOST" plc --download "$dir/indirect.bin" --zem-notify "0xF008:0:1:5:0:0" \
    --zem-notify "0xF008:0:1:5:0:1" --virtual --for 0.003 2>&1) || true
grep -q 'zem notify 0xF008:0 -> result 0x70B' <<<"$out" || fail "task 1 not refused"
decoded=$(decode <<<"$out") || fail "decoder refused the streams"
[[ $(wc -l <<<"$decoded") -eq 3 ]] || fail "expected 3 samples, got: $decoded"

# The PROFINET component keeps the server's own answers: 0x710 without symbol data, 0x718 without
# client lists.
out=$("$ORBALIX_HOST" run "$KOLVARIS_SOURCE_DIR/examples/device.json" --module "${KOLVARIS_MODULE:?}" --virtual \
    --for 0 --zem-notify 0xF005:1:4:3:0:0 --zem-notify 0xF008:0:1:3:0:0 2>&1) || true
grep -q 'zem notify 0xF005:1:4 -> result 0x710' <<<"$out" || fail "0xF005 without symbol data"
grep -q 'zem notify 0xF008:0:1 -> result 0x718' <<<"$out" || fail "0xF008 without client lists"
# So do a station's own server (controller station 1, port 851), the base's 0x701 for other groups,
# and deletes, which find no client lists.
out=$("$ORBALIX_HOST" run "$KOLVARIS_SOURCE_DIR/examples/controller.json" --module "${KOLVARIS_MODULE:?}" \
    --virtual --for 0 --zem-notify 0xF005:1:4:3:0:0@1 --zem-notify 0xF008:0:1:3:0:0@1 \
    --zem-notify 0xF020:0:4:3:0:0 --zem-unnotify 1 --zem-unnotify 1@1 2>&1) || true
grep -q 'zem notify 0xF005:1:4 station 1 -> result 0x710' <<<"$out" || fail "station: 0xF005 without symbol data"
grep -q 'zem notify 0xF008:0:1 station 1 -> result 0x718' <<<"$out" || fail "station: 0xF008 without client lists"
grep -q 'zem notify 0xF020:0:4 -> result 0x701' <<<"$out" || fail "another group not answered 0x701"
grep -q 'zem unnotify 1 -> result 0x718' <<<"$out" || fail "a delete at the component"
grep -q 'zem unnotify 1 station 1 -> result 0x718' <<<"$out" || fail "a delete at the station"
echo "host_plc_notify: passed"
