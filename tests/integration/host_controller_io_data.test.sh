#!/usr/bin/env bash
# The cyclic IO data of the scenario, both ways: slot 2 of examples/controller.json's device station gets
# "outputData" as a pattern, and a slot 3 added on both sides (4 bytes of outputs) a counter; the device's
# own slot 1 keeps the example's "inputData": "counter". In virtual time the runtime's IO task writes them
# into each component's image every period before the component sends: the controller's output frames
# carry them to the module's device and the device's input frames to the controller. At the end of the
# run the host prints, per submodule, what each side sent and received, and tshark reads the same bytes
# in the frames.
HOST_RUN_SECONDS=10
scenario=$(mktemp --suffix=.json)
trap 'rm -f "$scenario"' EXIT  # until the lib's own trap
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
assert s["components"][1]["stations"][0]["devices"][0]["modules"][1]["submodules"][0]["inputData"] == "counter"
s["components"][0].pop("zemReads", None)
json.dump(s, open(sys.argv[2], "w"))
PY
source "$(dirname "$0")/host_controller_lib.sh" "$scenario"
rm -f "$scenario"
check_cyclic_exchange
grep -q 'note: PN-Controller has a linked IO object of its own (0x03020100)' <<<"$out" || fail "no IO object of its own"
printed() { sed -n "s|^  $1 \"orbalix-device\" slot $2 ([0-9]* bytes): ||p" <<<"$out"; }
[ "$(printed "PN-Controller: output to" 2/1)" = "5a a5 01 5a a5 01 5a a5" ] || fail "the controller's outputs not printed"
[ "$(printed "PN-Device: output of" 2/1)" = "5a a5 01 5a a5 01 5a a5" ] || fail "the device did not print the outputs it got"
# The device's counting inputs: what it printed as sent is what the controller printed as received.
sent=$(printed "PN-Device: input of" 1/1)
[ -n "$sent" ] && [ "$sent" != "00 00 00 00 00 00 00 00" ] || fail "the device's inputs not printed ($sent)"
[ "$(printed "PN-Controller: input of" 1/1)" = "$sent" ] || fail "the controller's inputs differ from the device's"
[ -n "$(printed "PN-Controller: output to" 3/1)" ] &&
    [ "$(printed "PN-Device: output of" 3/1)" = "$(printed "PN-Controller: output to" 3/1)" ] ||
    fail "slot 3's counter differs on the two sides"

# IO data of one size in the good frames from a source, as tshark decodes them (hex, one frame a line).
io_data() {
    tshark -r "$pcap" -Y "pn_rt && eth.src == $1 && pn_rt.ds_operate == 1 && pn_rt.ds_valid == 1" -T pdml 2>/dev/null |
        grep -o "showname=\"IO Data: $2 byte\"[^>]*value=\"[0-9a-f]*\"" | sed 's/.*value="//; s/"//' || true
}
# The controller's frames to the device carry the pattern as slot 2's data, from the first good frame on.
io_data "$ctl" 8 >"$dir/data.txt"
good=$(wc -l <"$dir/data.txt")
with=$(grep -c '^5aa5015aa5015aa5$' "$dir/data.txt" || true)
[ "$good" -ge 1000 ] && [ "$with" -eq "$good" ] || fail "$with of $good output frames carry the pattern"
# Counters (slot 3 of the controller's frames, slot 1 of the device's): byte i of period n is n + i, one
# step a frame (a 1-ms frame every 1-ms period).
io_data "$ctl" 4 >"$dir/counter.txt"
io_data "$dev" 8 >"$dir/inputs.txt"
for f in counter inputs; do
    /usr/bin/python3 - "$dir/$f.txt" <<'PY' || fail "$f: the frames do not carry the counter"
import sys
values = [bytes.fromhex(l.strip()) for l in open(sys.argv[1]) if l.strip()]
assert len(values) >= 1000, len(values)
assert all(v[i + 1] == (v[i] + 1) & 0xFF for v in values for i in range(len(v) - 1)), values[:3]
steps = [(b[0] - a[0]) & 0xFF for a, b in zip(values, values[1:])]
assert steps.count(1) >= len(steps) - 2, steps[:20]
PY
done
# One of the device's last frames carries what both sides printed.
tail -n 3 "$dir/inputs.txt" | grep -qx "${sent// /}" || fail "the device's last frames do not carry what was printed"
echo "host_controller_io_data: passed"
