#!/usr/bin/env bash
# examples/irt-line.json with its cables plugged in the wrong order: the controller's cable goes to
# device 2, device 2 goes on to device 1 and device 1 to device 3, while the configuration (and so
# every device's PDPortDataCheck) still expects controller - 1 - 2 - 3. Each device finds a neighbour
# other than the one it was told to expect and reports it with a port data change alarm (remote
# mismatch, peer name of station), and no port reaches RT class 3 run (the IRT exchange does not
# start); in the correct line they do. A new PDPortDataCheck is held against the next LLDP frame of the
# neighbour, not against the one it sent before: device 2's port 1 sees the controller's frame 9 ms
# before its check is written (about 7 s into the run) and reports at the controller's next one, 5 s on,
# so the run lasts 15 s.
source "$(dirname "$0")/host_test_lib.sh"
: "${KOLVARIS_MODULE:?}"
need_tools tshark
fail() { echo "FAIL: $*" >&2; exit 1; }

/usr/bin/python3 - "$KOLVARIS_SOURCE_DIR/examples/irt-line.json" "$dir/swapped.json" <<'EOF'
import json, sys
d = json.load(open(sys.argv[1]))
c = {x["name"]: x for x in d["components"]}
c["PN-Controller"]["ports"][0]["cable"]["to"] = "PN-Device-2"
c["PN-Device-2"]["ports"][1]["cable"] = {"to": "PN-Device-1", "port": 1, "delayNs": 100}
c["PN-Device-1"]["ports"][1]["cable"] = {"to": "PN-Device-3", "port": 1, "delayNs": 100}
json.dump(d, open(sys.argv[2], "w"), indent=2)
EOF

pcap=$dir/swapped.pcap
out=$("$ORBALIX_HOST" run "$dir/swapped.json" --module "$KOLVARIS_MODULE" --virtual --for 15 --pcap "$pcap" 2>&1) ||
    { echo "$out" >&2; fail "host exited"; }
source "$KOLVARIS_SOURCE_DIR/tests/integration/tshark_counts.sh"
mismatch() {
    echo "eth.src == 02:00:5e:10:00:${1%:*} && pn_io.alarm_type == 0x000e && pn_io.subslot_nr == ${1#*:} &&
          pn_io.channel_error_type == 0x8001 && pn_io.ext_channel_error_type8001 == $2"
}
# Every port on the line now sees a station it does not expect (0x8000). Where the port name differs
# too (device 1's port 1 sees port-002 of device 2, device 2's port 1 the controller's port-001, each
# expecting the other), that is reported as well (0x8001).
stations=(10:0x8001 10:0x8002 20:0x8001 20:0x8002 30:0x8001)
ports=(10:0x8001 20:0x8001)
filters=()
for d in "${stations[@]}"; do filters+=("$(mismatch "$d" 0x8000)"); done
for d in "${ports[@]}"; do filters+=("$(mismatch "$d" 0x8001)"); done
filters+=("lldp && lldp.profinet.rtc3_port_status == 0x0004")
counts n "${filters[@]}"
i=0
for d in "${stations[@]}"; do
    [ "${n[i++]}" -ge 1 ] || fail "device 02:00:5e:10:00:${d%:*} reported no peer station mismatch at ${d#*:}"
done
for d in "${ports[@]}"; do
    [ "${n[i++]}" -ge 1 ] || fail "device 02:00:5e:10:00:${d%:*} reported no peer port mismatch at ${d#*:}"
done
[ "${n[i]}" -eq 0 ] || fail "a port reached RT class 3 run on the miswired line"
pcap_lint "$pcap" >/dev/null || fail "capture not clean"
echo "host_irt_line_swapped: passed"
