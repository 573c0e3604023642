#!/usr/bin/env bash
# The controller's output data from the scenario: slot 2 of examples/controller.json's device station
# gets "outputData" as a pattern, and a slot 3 added on both sides (4 bytes of outputs) a counter. In
# virtual time the host writes them into the controller's image before every period: the controller's
# output frames carry them to the module's device, and at the end of the run the host prints what the
# controller sent and the inputs it received, per submodule.
HOST_RUN_SECONDS=10
scenario=$(mktemp --suffix=.json)
/usr/bin/python3 - "${KOLVARIS_SOURCE_DIR:?}/examples/controller.json" "$scenario" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))
for c in s["components"]:
    c["stations"][0]["devices"][0]["modules"].append(
        {"slot": 3, "ModuleIdentNumber": "0x00000021",
         "submodules": [{"subslot": 1, "SubmoduleIdentNumber": "0x00000001", "OutputDataLength": 4}]})
modules = s["components"][0]["stations"][0]["devices"][0]["modules"]
modules[2]["submodules"][0]["outputData"] = "5A A5 01"
modules[3]["submodules"][0]["outputData"] = "counter"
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
# The controller's frames to the device carry the pattern as slot 2's data (the IO data of its IO data
# object as tshark decodes it), from the first good frame on.
tshark -r "$pcap" -Y "pn_rt && eth.src == $ctl && pn_rt.ds_operate == 1 && pn_rt.ds_valid == 1" -T pdml 2>/dev/null |
    grep -o 'showname="IO Data: 8 byte"[^>]*value="[0-9a-f]*"' >"$dir/data.txt" || true
good=$(wc -l <"$dir/data.txt")
with=$(grep -c 'value="5aa5015aa5015aa5"' "$dir/data.txt" || true)
[ "$good" -ge 1000 ] && [ "$with" -eq "$good" ] || fail "$with of $good output frames carry the pattern"
# Slot 3's counter: byte i of period n is n + i, one step a frame (a 1-ms frame every 1-ms period).
tshark -r "$pcap" -Y "pn_rt && eth.src == $ctl && pn_rt.ds_operate == 1 && pn_rt.ds_valid == 1" -T pdml 2>/dev/null |
    grep -o 'showname="IO Data: 4 byte"[^>]*value="[0-9a-f]*"' | sed 's/.*value="//; s/"//' >"$dir/counter.txt" || true
/usr/bin/python3 - "$dir/counter.txt" <<'PY' || fail "slot 3 does not carry the counter"
import sys
values = [bytes.fromhex(l.strip()) for l in open(sys.argv[1]) if l.strip()]
assert len(values) >= 1000, len(values)
assert all(v[i + 1] == (v[i] + 1) & 0xFF for v in values for i in range(3)), values[:3]
steps = [(b[0] - a[0]) & 0xFF for a, b in zip(values, values[1:])]
assert steps.count(1) >= len(steps) - 2, steps[:20]
PY
grep -q '^  PN-Controller: output to "orbalix-device" slot 3/1 (4 bytes):' <<<"$out" || fail "the counter not printed"
echo "host_controller_io_data: passed"
