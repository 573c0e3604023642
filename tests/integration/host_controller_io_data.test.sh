#!/usr/bin/env bash
# The controller's output data from the scenario: slot 2 of examples/controller.json's device station
# gets "outputData" (a pattern, then a counter). In virtual time the host writes it into the controller's
# image before every period: the controller's output frames carry it to the module's device, and at the
# end of the run the host prints what the controller sent and the inputs it received, per submodule.
HOST_RUN_SECONDS=10
scenario=$(mktemp --suffix=.json)
/usr/bin/python3 - "${KOLVARIS_SOURCE_DIR:?}/examples/controller.json" "$scenario" "${OUTPUT_DATA:-5A A5 01}" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))
s["components"][0]["stations"][0]["devices"][0]["modules"][2]["submodules"][0]["outputData"] = sys.argv[3]
s["components"][0].pop("zemReads", None)
json.dump(s, open(sys.argv[2], "w"))
PY
source "$(dirname "$0")/host_controller_lib.sh" "$scenario"
rm -f "$scenario"
check_cyclic_exchange
grep -q 'note: PN-Controller has a linked IO object of its own (0x03020100)' <<<"$out" || fail "no IO object of its own"
grep -q '^  PN-Controller: output to "orbalix-device" slot 2/1 (8 bytes): 5a a5 01 5a a5 01 5a a5$' <<<"$out" ||
    fail "the output data not printed"
grep -q '^  PN-Controller: input of "orbalix-device" slot 1/1 (8 bytes):' <<<"$out" || fail "the inputs not printed"
# The controller's frames to the device: 8 bytes of slot 2, then its IOPS (the frame's data begins with
# slot 1's IOCS). Good frames carry the pattern from the first on.
data=$(tshark -r "$pcap" -Y "pn_rt && eth.src == $ctl && pn_rt.ds_operate == 1" -T fields -e pn_io.io_data 2>/dev/null |
       sort -u | head -n 3)
[ -n "$data" ] || data=$(tshark -r "$pcap" -Y "pn_rt && eth.src == $ctl && pn_rt.ds_operate == 1" -x 2>/dev/null | head -n 8)
grep -qi '5a *a5 *01 *5a *a5 *01 *5a *a5' <<<"$(tr -d ':' <<<"$data")" || fail "the output frames do not carry the pattern: $data"
echo "host_controller_io_data: passed"
