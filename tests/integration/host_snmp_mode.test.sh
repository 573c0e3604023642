#!/usr/bin/env bash
# The SNMP mode word in virtual time, read through ZEM 0xF859 offset 1, of examples/device.json's device
# and of examples/controller.json's controller (whose stations do not read their persisted values, so
# the host writes the mode as the runtime does at run time): on with both communities (2) from the
# scenario's default; the scenario's "SNMP"."mode" sets another; a mode written at run time (ZEM 0xF859
# offset 1) is kept across runs on one --state directory, where the scenario's default no longer applies.
source "$(dirname "$0")/host_test_lib.sh"
: "${KOLVARIS_MODULE:?}"
run() { out=$("$ORBALIX_HOST" run "$1" --module "$KOLVARIS_MODULE" --virtual --for 3 "${@:2}" 2>&1) || fail "run exited $?"; }
# The mode component $name's read at $1 s answered, as the four bytes' hex.
mode_at() {
    grep -A1 "$name at $1.000 s: zem read 0xF859:1:4 -> result 0x0, 4 bytes" <<<"$out" |
        sed -n 's/^ *0000: \(.. .. .. ..\).*/\1/p'
}

for case in device:PN-Device controller:PN-Controller; do
    example=$KOLVARIS_SOURCE_DIR/examples/${case%%:*}.json
    name=${case#*:}

    # 1. The default, then a write at run time, on a fresh state.
    run "$example" --state "$dir/state-$name" --zem-read 0xF859:1:4+1 --zem-write 0xF859:1:01000000+1.5 \
        --zem-read 0xF859:1:4+2
    grep -q "SNMP mode 2: from the scenario" <<<"$out" || fail "$name: no default mode"
    [ "$(mode_at 1)" = "02 00 00 00" ] || fail "$name: mode at 1 s: $(mode_at 1)"
    [ "$(mode_at 2)" = "01 00 00 00" ] || fail "$name: mode after the write: $(mode_at 2)"
    ok

    # 2. The same state: the mode written is kept, the scenario's default does not replace it.
    run "$example" --state "$dir/state-$name" --zem-read 0xF859:1:4+1
    grep -q "SNMP mode 1: stored" <<<"$out" || fail "$name: the stored mode was not found"
    [ "$(mode_at 1)" = "01 00 00 00" ] || fail "$name: mode after the restart: $(mode_at 1)"
    ok

    # 3. A scenario's own mode, on a fresh state.
    /usr/bin/python3 - "$example" "$dir/nocheck.json" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))
s["components"][0].setdefault("SNMP", {})["mode"] = 255
json.dump(s, open(sys.argv[2], "w"))
PY
    run "$dir/nocheck.json" --zem-read 0xF859:1:4+1
    [ "$(mode_at 1)" = "ff 00 00 00" ] || fail "$name: the scenario's mode 255: $(mode_at 1)"
    ok
done
echo "snmp mode: $passed passed, 0 failed"
