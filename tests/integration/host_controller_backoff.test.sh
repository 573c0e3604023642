#!/usr/bin/env bash
# A device that ends every AR at PrmEnd with an RTA-ERR: the module's own device on a half-duplex port
# answers PrmEnd and then aborts with CF 81 FD 24. In virtual time for 47 s, the controller answers each
# ERR and connects again only after a pause: the abort time, doubling on each early end up to 4 s. So
# there are a dozen Connects, not thousands; the log names each change of the pause once, and each
# end once on each side with its cause. Read from the capture by tshark and from the host's log.
source "$(dirname "$0")/host_test_lib.sh"
: "${KOLVARIS_MODULE:?}"
need_tools tshark
fail() { echo "FAIL: $*" >&2; echo "$out" | grep -v ' info \[' | tail -n 40 >&2; exit 1; }
pcap=$dir/backoff.pcap
source "$KOLVARIS_SOURCE_DIR/tests/integration/tshark_counts.sh"
/usr/bin/python3 - "$KOLVARIS_SOURCE_DIR/examples/controller.json" "$dir/backoff.json" <<'EOF'
import json, sys
s = json.load(open(sys.argv[1]))
s["components"][1]["ports"] = [{"fullDuplex": False}]
s["components"][0].pop("zemReads", None)
json.dump(s, open(sys.argv[2], "w"))
EOF
out=$("$ORBALIX_HOST" run "$dir/backoff.json" --module "$KOLVARIS_MODULE" --virtual --for 47 --pcap "$pcap" 2>&1) ||
    { out=${out:-}; fail "host exited"; }
ctl=02:00:5e:10:00:00
times() { tshark -r "$pcap" -Y "$1" -T fields -e frame.time_relative 2>/dev/null; }

connect="pn_io.opnum == 0 && dcerpc.pkt_type == 0 && eth.src == $ctl"
err24="pn_io.pdu_type.type == 4 && eth.dst == $ctl && pn_io.error_code2 == 0x24"
n=$(count "$connect")
e=$(count "$err24")
[ "$e" -ge 5 ] || fail "only $e RTA-ERR CF 81 FD 24 from the device"
# Up to 0.5, 1, 2 and then 4 s between the ends and the next Connects: at most 14 in 40 s of trying.
[ "$n" -ge 6 ] && [ "$n" -le 14 ] || fail "$n Connects in 47 s"
# Every Connect but the first follows an end; the gaps grow and none is shorter than the abort time.
times "$connect" | awk 'NR > 1 { d = $1 - last; if (d < 0.5) bad = 1; if (NR > 5 && d < 4) bad = 1 }
                        { last = $1 } END { exit bad }' || fail "Connects closer than the pause: $(times "$connect" | tr '\n' ' ')"
# The controller answers each ERR with its own (CF 81 FD 02) and has no data exchange.
[ "$(count "pn_io.pdu_type.type == 4 && eth.src == $ctl && pn_io.error_code2 == 0x02")" -ge "$e" ] ||
    fail "not every ERR was answered"
# The device's frames of the moment between its Connect response and its ERR: each AR's start once at most.
[ "$(grep -c 'Process of AR "orbalix-device" has started' <<<"$out" || true)" -le "$n" ] || fail "starts logged twice"
grep -q 'Process of AR "" has' <<<"$out" && fail "a provider state without an AR"

# The log: each end once on each side with its cause (the ERR the device sent, the one the controller
# received), no release, and each change of the pause once.
ends=$(grep -c 'PN-Controller: Profinet IO -> AR with device "orbalix-device" is aborted: RTA-ERR from the device, PNIO status CF 81 FD 24!' <<<"$out" || true)
[ "$ends" -eq "$e" ] || fail "$ends end lines of the controller for $e ERRs"
sent=$(grep -c 'PN-Device: Profinet IO -> AR with "orbalix-controller" is aborted (device "orbalix-device"): RTA-ERR sent, PNIO status CF 81 FD 24!' <<<"$out" || true)
[ "$sent" -eq "$e" ] || fail "$sent end lines of the device for $e ERRs"
grep -q 'is released' <<<"$out" && fail "an end logged as a release"
pauses=$(grep -c 'Device "orbalix-device" ends the AR before data exchange' <<<"$out" || true)
[ "$pauses" -eq 3 ] || fail "$pauses lines on the pause (1000, 2000, 4000 ms expected)"
grep -q 'ends the AR before data exchange: Connect every 4000 ms' <<<"$out" || fail "the ceiling not logged"
pcap_lint "$pcap" >/dev/null || fail "capture not clean"
echo "host_controller_backoff: passed ($n Connects, $e ERRs)"
