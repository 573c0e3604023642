#!/usr/bin/env bash
# orbalix-host run in virtual time with a scenario "LED": the device on standalone hardware (no linked
# object) steps its status LEDs every 100 ms into the LED area's control words, which the host prints
# as they change; the run's own timestamps show the 200-ms blink of a device no controller runs.
source "$(dirname "$0")/host_test_lib.sh"
: "${KOLVARIS_MODULE:?}"

scenario() {  # $1: output file, $2: python expression changing component c
    /usr/bin/python3 - "$KOLVARIS_SOURCE_DIR/examples/device.json" "$1" "$2" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))
c = s["components"][0]
exec(sys.argv[3])
json.dump(s, open(sys.argv[2], "w"))
PY
}
run() {
    out=$("$ORBALIX_HOST" run "$1" --module "$KOLVARIS_MODULE" --virtual --for 3 2>&1) || fail "$1 exited $?"
}

scenario "$dir/leds.json" 'c["linkedObject"] = 0; c["LED"] = {"addressSwitch": 5, "hardwareId": 0}'
run "$dir/leds.json"
grep -q '^  LED area 0x03090200, hardware-id area 0x03090300: 0x0$' <<<"$out" || fail "areas not given"
leds=$(grep '^  PN-Device: LED words ' <<<"$out" || true)
# Configured (word 0 lit) and not running: the run LED (word 3) blinks every 200 ms.
[ "$(grep -c ' 0x1 0x0 0x0 0x1 at ' <<<"$leds")" -ge 5 ] || fail "run LED not lit every 400 ms"
[ "$(grep -c ' 0x1 0x0 0x0 0x0 at ' <<<"$leds")" -ge 5 ] || fail "run LED not dark every 400 ms"
/usr/bin/python3 - "$leds" <<'PY' || fail "LED changes not 200 ms apart"
import sys
t = [float(l.split(" at ")[1].split()[0]) for l in sys.argv[1].splitlines()]
gaps = [round(b - a, 3) for a, b in zip(t[1:], t[2:])]
sys.exit(0 if gaps and all(g == 0.2 for g in gaps) else 1)
PY
grep -q '^live allocations: 0$' <<<"$out" || fail "leaked"
ok

# With a linked object the hardware is not standalone: the area is given, no LED steps.
scenario "$dir/linked.json" 'c["linkedObject"] = 0x03031010; c["LED"] = {"addressSwitch": 5}'
run "$dir/linked.json"
grep -q '^  LED area 0x03090200' <<<"$out" || fail "areas not given (linked)"
! grep -q 'LED words' <<<"$out" || fail "LEDs stepped with a linked object"
ok

# Bad scenario fields are refused.
scenario "$dir/bad.json" 'c["LED"] = {"addressSwitch": 70000}'
if out=$("$ORBALIX_HOST" run "$dir/bad.json" --module "$KOLVARIS_MODULE" --virtual --for 0 2>&1); then
    fail "address switch beyond 16 bits taken"
fi
grep -q 'LED.addressSwitch' <<<"$out" || fail "no reason for the refused switch"
ok
echo "host_leds: $passed passed, 0 failed"
