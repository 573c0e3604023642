#!/usr/bin/env bash
# orbalix-host with a host IO object bound to the device's slot 1: the object is named to the
# component, and its scripted states go in at their times, each one raising the station's control bit.
set -euo pipefail
: "${ORBALIX_HOST:?}" "${KOLVARIS_MODULE:?}" "${KOLVARIS_SOURCE_DIR:?}"
fail() { echo "FAIL: $*" >&2; echo "$out" >&2; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

/usr/bin/python3 - "$KOLVARIS_SOURCE_DIR/examples/device.json" "$dir/io.json" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))
c = s["components"][0]
c["stations"][0]["devices"][0]["modules"][1]["submodules"][0]["ioObject"] = 0
c["ioObjects"] = [{"states": [{"at": 0.1, "flags": 1, "errorType": 256}, {"at": 0.12, "flags": 2}]}]
c["moduleStates"] = [{"slot": 1, "state": 7}]
json.dump(s, open(sys.argv[2], "w"))
PY
out=$("$ORBALIX_HOST" run "$dir/io.json" --module "$KOLVARIS_MODULE" --virtual --for 0.5 2>&1) || fail "run exited $?"
grep -q '^  io objects 1: 0x0$' <<<"$out" || fail "IO object list refused"
grep -q 'io object state at 0.100 s: flags 0x1, error type 0x0100' <<<"$out" || fail "first state not set"
grep -q 'io object state at 0.120 s: flags 0x2' <<<"$out" || fail "second state not set"
grep -q '^  module state of slot 1: 7$' <<<"$out" || fail "module state not scripted"
grep -q '^live allocations: 0$' <<<"$out" || fail "run leaked"

# Bound numbers follow the submodules' order.
/usr/bin/python3 - "$dir/io.json" "$dir/bad.json" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))
s["components"][0]["stations"][0]["devices"][0]["modules"][1]["submodules"][0]["ioObject"] = 3
json.dump(s, open(sys.argv[2], "w"))
PY
if out=$("$ORBALIX_HOST" run "$dir/bad.json" --module "$KOLVARIS_MODULE" --virtual --for 0 2>&1); then
    fail "an IO object number out of order was taken"
fi
grep -q 'ioObject' <<<"$out" || fail "the bad field is not named"
echo "host_io_objects: 1 passed, 0 failed"
