#!/usr/bin/env bash
# The station status words in words, against the wire. examples/controller.json in virtual time: before
# the AR the controller's device station has no valid frames (problem indicator) and the device, without
# an AR, reports a problem; in data exchange the device says "provider run" because the controller's
# frames say run, and the controller says "data valid" without a problem because the device's frames say
# valid and no problem (tshark reads DataStatus 0x35 both ways). The controller alone: no device answers
# its Identify (code 2).
HOST_RUN_SECONDS=10
source "$(dirname "$0")/host_controller_lib.sh" controller.json --status 2.5
check_cyclic_exchange
line() { grep -F "$1" <<<"$out" >/dev/null || fail "no line with: $1"; }
line 'status at 2.5 s: 2500 periods (late at most 0.00 ms, 0 over a period late, 0 given up), frames sent 2, received 2; PN-Controller: station 1 status 0x8 DCP 0 (no valid data, problem indicator), AR ends 0, reconnects 0; PN-Device: station 0 status 0x8 DCP 6 (no data exchange, problem indicator), AR ends 0, reconnects 0'
line '; PN-Controller: station 1 status 0x2 DCP 6 (named and addressed, data valid), AR ends 0, reconnects 0; PN-Device: station 0 status 0x5 DCP 6 (data exchange, provider run), AR ends 0, reconnects 0'
# The closing lines, while the AR still runs.
grep -A2 '^ran 10000 cycles;' <<<"$out" | tail -n 2 >"$dir/closing.txt"
diff - "$dir/closing.txt" <<'TXT' || fail "the closing lines"
  PN-Controller: station 1 status 0x2 DCP 6 (named and addressed, data valid)
  PN-Device: station 0 status 0x5 DCP 6 (data exchange, provider run)
TXT
# What the words stand for, in the last second's frames: valid (0x04), run (0x10), no problem (0x20).
for src in "$ctl" "$dev"; do
    ds=$(tshark -r "$pcap" -Y "pn_rt && eth.src == $src && frame.time_relative > 9" -T fields -e pn_rt.ds 2>/dev/null | sort -u)
    [ "$ds" = 0x35 ] || fail "$src sent DataStatus '$ds' in the last second"
done

# The controller alone: after the first Identify (4 s) has waited 3 s for an answer.
alone=$dir/alone.json
/usr/bin/python3 - "$KOLVARIS_SOURCE_DIR/examples/controller.json" "$alone" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))
s["components"] = s["components"][:1]
json.dump(s, open(sys.argv[2], "w"))
PY
out=$("$ORBALIX_HOST" run "$alone" --module "$KOLVARIS_MODULE" --virtual --for 9 --status 8.5 2>&1) || fail "host exited"
line '; PN-Controller: station 1 status 0x2 DCP 0 (no device answered the Identify)'
echo "host_status_words: passed"
