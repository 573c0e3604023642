#!/usr/bin/env bash
# orbalix-host run on both examples: the component is created, configured over ZEM, its stations are
# listed, the statistics record is read back, and nothing is left allocated.
set -euo pipefail
: "${ORBALIX_HOST:?}" "${KOLVARIS_MODULE:?}" "${KOLVARIS_SOURCE_DIR:?}"
fail() { echo "FAIL: $*" >&2; echo "$out" >&2; exit 1; }

out=$("$ORBALIX_HOST" run "$KOLVARIS_SOURCE_DIR/examples/device.json" --module "$KOLVARIS_MODULE" --virtual --for 0 \
      --zem-read 0xFA80:0:96 --zem-read 0xFA80:4:96 2>&1) || fail "device run exited $?"
grep -q 'component "PN-Device" (device)' <<<"$out" || fail "device component not created"
grep -q 'role record (92 bytes): 0x0$' <<<"$out" || fail "device role record refused"
grep -q 'station configuration (.*1 stations): result 0x0' <<<"$out" || fail "device block not accepted"
grep -q '^  station 0: status' <<<"$out" || fail "device station 0 not built"
grep -q 'zem read 0xFA80:0:96 -> result 0x0, 96 bytes' <<<"$out" || fail "statistics not read"
grep -q 'zem read 0xFA80:4:96 -> result 0x703' <<<"$out" || fail "statistics offset 4 not refused"
grep -q 'orbalix-ro\|orbalix-rw' <<<"$out" && fail "SNMP community printed"
grep -q '^live allocations: 0$' <<<"$out" || fail "device run leaked"

out=$("$ORBALIX_HOST" run "$KOLVARIS_SOURCE_DIR/examples/controller.json" --module "$KOLVARIS_MODULE" --virtual --for 0 2>&1) ||
    fail "controller run exited $?"
grep -q 'component "PN-Controller" (controller)' <<<"$out" || fail "controller component not created"
grep -q 'role record (464 bytes): 0x0$' <<<"$out" || fail "controller role record refused"
grep -q 'station configuration (.*1 stations): result 0x0' <<<"$out" || fail "controller block not accepted"
for s in 0 1 2; do
    grep -q "^  station $s: status" <<<"$out" || fail "controller station $s missing"
done
grep -q '^live allocations: 0$' <<<"$out" || fail "controller run leaked"

# A scenario that does not parse is refused with the field it names.
bad=$(mktemp)
trap 'rm -f "$bad"' EXIT
echo '{"components":[{"name":"x","role":"router"}]}' >"$bad"
if out=$("$ORBALIX_HOST" run "$bad" --module "$KOLVARIS_MODULE" 2>&1); then fail "bad role accepted"; fi
grep -q 'components\[0\].role' <<<"$out" || fail "bad role not named"
echo "host_run: 1 passed, 0 failed"
