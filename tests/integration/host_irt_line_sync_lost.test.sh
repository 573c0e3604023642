#!/usr/bin/env bash
# examples/irt-line.json with the cable behind device 2 pulled for 4 s in RT class 3 data exchange
# (virtual time): device 3 loses its sync master and its AR (each side logs the end once), devices 1
# and 2 keep theirs; once the cable is back device 3 takes the master's sync again, its port runs RT
# class 3 and the AR is established again, and its input frames reach the controller valid.
set -euo pipefail
: "${KOLVARIS_SOURCE_DIR:?}"
scenario=$(mktemp --suffix=.json)
trap 'rm -f "$scenario"' EXIT  # until the lib's own trap
/usr/bin/python3 - "$KOLVARIS_SOURCE_DIR/examples/irt-line.json" "$scenario" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))
c = {x["name"]: x for x in s["components"]}
c["PN-Device-2"]["ports"][1]["cable"]["breaks"] = [{"at": 12, "for": 4}]
json.dump(s, open(sys.argv[2], "w"))
PY
HOST_RUN_SECONDS=30
source "$(dirname "$0")/host_controller_lib.sh" "$scenario"
rm -f "$scenario"

grep -q 'cable PN-Device-2 port 2 - PN-Device-3 port 1 pulled at 12.000 s' <<<"$out" || fail "the cable was not pulled"
[ "$(grep -c 'PN-Controller: Profinet IO -> AR with device "irt-device-3" is aborted' <<<"$out")" -eq 1 ] ||
    fail "the controller's end of device 3's AR not logged once"
[ "$(grep -c 'PN-Device-3: Profinet IO -> AR with "irt-controller" is aborted' <<<"$out")" -eq 1 ] ||
    fail "device 3's end of its AR not logged once"
grep -q '^ran 30000 cycles; PN-Controller: AR ends 1, reconnects 1; PN-Device-1: AR ends 0, reconnects 0; PN-Device-2: AR ends 0, reconnects 0; PN-Device-3: AR ends 1, reconnects 1$' <<<"$out" ||
    fail "ends and reconnects: $(grep '^ran ' <<<"$out")"
for d in 1 2; do
    grep -q "PN-Device-$d: sync clock set to the master's time 1 times" <<<"$out" || fail "device $d lost its sync"
done
grep -q "PN-Device-3: sync clock set to the master's time 2 times, the last 1[6-9]\." <<<"$out" ||
    fail "device 3 did not take the master's sync again: $(grep 'PN-Device-3: sync clock' <<<"$out")"
# Device 3's input frame (FrameID 0x0104) valid at the controller after the AR is back.
dev3=02:00:5e:10:00:30
n=()
counts n "pn_rt.frame_id == 0x0104 && eth.src == $dev3 && pn_rt.ds_valid == 1 && frame.time_relative > 21" \
         "pn_rt.frame_id == 0x0104 && eth.src == $dev3 && frame.time_relative > 12.1 && frame.time_relative < 15.9"
[ "${n[0]}" -ge 8500 ] || fail "only ${n[0]} valid input frames of device 3 after 21 s"
echo "device 3: ${n[0]} valid input frames after 21 s, ${n[1]} while its cable was pulled"
pcap_lint "$pcap" >/dev/null || fail "capture not clean"
grep -q '^live allocations: 0$' <<<"$out" || fail "host run leaked"
echo "host_irt_line_sync_lost: passed"
