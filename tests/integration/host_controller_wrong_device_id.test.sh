#!/usr/bin/env bash
# A controller configured with another DeviceID than its device has: the device answers the Connect,
# whose object UUID names that DeviceID, with an RPC fault (object not found) that names the call's
# object and interface, as DCE/RPC answers a call. The controller takes the fault as the end of its
# call: one Connect per attempt, no repeats of it, and the AR's end in its log names the fault rather
# than a silent device. In virtual time, read from the capture by tshark and from the host's log.
source "$(dirname "$0")/host_test_lib.sh"
: "${KOLVARIS_MODULE:?}"
need_tools tshark
fail() { echo "FAIL: $*" >&2; echo "$out" | grep -v ' info \[' | tail -n 40 >&2; exit 1; }
pcap=$dir/wrong-id.pcap
source "$KOLVARIS_SOURCE_DIR/tests/integration/tshark_counts.sh"
/usr/bin/python3 - "$KOLVARIS_SOURCE_DIR/examples/controller.json" "$dir/wrong-id.json" <<'EOF2'
import json, sys
s = json.load(open(sys.argv[1]))
s["components"][0]["stations"][0]["DeviceID"] = "0x0009"
s["components"][0].pop("zemReads", None)
json.dump(s, open(sys.argv[2], "w"))
EOF2
out=$("$ORBALIX_HOST" run "$dir/wrong-id.json" --module "$KOLVARIS_MODULE" --virtual --for 19 --pcap "$pcap" 2>&1) ||
    { out=${out:-}; fail "host exited"; }
ctl=02:00:5e:10:00:00
connect="dcerpc.opnum == 0 && dcerpc.pkt_type == 0 && eth.src == $ctl"
fault="dcerpc.pkt_type == 3 && eth.dst == $ctl"
n=$(count "$connect")
f=$(count "$fault")
[ "$n" -ge 1 ] || fail "no Connect"
[ "$f" -eq "$n" ] || fail "$f faults for $n Connects"
# The fault names the call: the Connect's object UUID (DeviceID 0x0009) and the device interface.
obj=$(tshark -r "$pcap" -Y "$connect" -T fields -e dcerpc.obj_id 2>/dev/null | head -n 1)
fobj=$(tshark -r "$pcap" -Y "$fault" -T fields -e dcerpc.obj_id -e dcerpc.dg_if_id 2>/dev/null | head -n 1)
[[ "$fobj" == "$obj"* ]] || fail "the fault names object '$fobj', the Connect '$obj'"
grep -qi "dea00001-6c97-11d1-8271-00a02442df7d" <<<"$fobj" || fail "the fault names interface '$fobj'"
# Answered at once: the Connect is not sent again 2 s later as an unanswered one would be.
[ "$n" -eq 1 ] || fail "$n Connects in 19 s: the faulted Connect was repeated"
grep -q 'PN-Controller: Profinet IO -> AR with device "orbalix-device" is aborted: RPC fault from the device, status 0x1C000024!' <<<"$out" ||
    fail "no end line naming the fault"
grep -q 'aborted: no answer from the device' <<<"$out" && fail "the fault logged as no answer"
pcap_lint "$pcap" >/dev/null || fail "capture not clean"
echo "host_controller_wrong_device_id: passed ($n Connect, $f fault)"
