#!/usr/bin/env bash
# The controller of examples/controller.json in orbalix-host (veth-dev) against a device played by scapy
# (device_responder.py on veth-peer in the other namespace), one controller run per way the device
# answers the Connect:
# - accept: DCP and ARP answered, Connect, PrmEnd, the device's ApplicationReady answered, cyclic data
#   both ways (the controller's outputs valid with good IOPS, their data the scenario's counter; the
#   device's counting inputs printed by the host at the end), Release through 0xF844;
# - modulediff: accepted with a ModuleDiffBlock naming the output submodule as wrong: the controller's
#   frames carry IOPS 0x60 for it;
# - refuse: the Connect refused with a PNIO status (no blocks): history event 15 with that status, the
#   AR released at once and a new round (Identify, Connect) follows;
# - silent: the Connect never answered: after 10 s the AR is released and the device is looked for
#   again;
# - abort: every AR ended by the device right after PrmEnd with an RTA-ERR (CF 81 FD 24): each ERR
#   answered, and the next Connect only after a pause that grows (0.5, 1, 2, 4 s), said once per change
#   in the log.
# Every capture passes pcap-lint. Exit 77 (skip) without root or the tools; KOLVARIS_PEER_STRICT=1 (CI)
# turns a skip into a failure.
set -euo pipefail
: "${ORBALIX_HOST:?}" "${KOLVARIS_MODULE:?}" "${KOLVARIS_SOURCE_DIR:?}"
here=$(cd "$(dirname "$0")" && pwd)
source "$KOLVARIS_SOURCE_DIR/scripts/netns.sh"

NET=10.206.0
CTL_MAC=02:00:5e:10:00:00
DEV_MAC=02:00:00:00:5e:0a
REFUSAL=0xDB814004

show() {
    local f
    for f in "${work:-/nonexistent}"/*.log; do
        [ -f "$f" ] && { echo "== $(basename "$f")"; grep -v ' info \[' "$f" | tail -n 30; }
    done
    return 0
}
fail() { show; echo "FAIL: $*"; exit 1; }

netns_peer_setup kvxcd
netns_host_runs_for || netns_skip "orbalix-host run has no --for"
ip -n "$NETNS_DEV" link set veth-dev address "$CTL_MAC"
ip -n "$NETNS_PEER" link set veth-peer address "$DEV_MAC"

/usr/bin/python3 - "$KOLVARIS_SOURCE_DIR/examples/controller.json" "$work/controller.json" "$NET" <<'EOF'
import json, sys
example, ctl_path, net = sys.argv[1:]
c = json.load(open(example))
ctl = c["components"][0]
ctl["ports"] = [{"interface": "veth-dev"}]
ctl["controllerStation"]["IP"] = f"{net}.1"
st = ctl["stations"][0]
st["IP"] = f"{net}.10"
# 128 ms frames: the Python device keeps their pace and the watchdog (three frames) on a loaded machine.
st["ReductionRatio"] = 128
ctl.pop("zemReads", None)
# The controller's outputs of slot 2: a counter the host writes into its image every period.
st["devices"][0]["modules"][2]["submodules"][0]["outputData"] = "counter"
json.dump(dict(c, components=[ctl]), open(ctl_path, "w"), indent=2)
EOF

# run MODE SECONDS [host options]: the controller and the device for SECONDS; logs and capture in $work.
run()
{
    local mode=$1 seconds=$2
    shift 2
    netns_capture_start "$work/$mode.pcapng" veth-peer
    ip netns exec "$NETNS_PEER" /usr/bin/python3 "$here/device_responder.py" --iface veth-peer \
        --scenario "$work/controller.json" --mode "$mode" --status "${status:-$REFUSAL}" --seconds $((seconds + 3)) \
        >"$work/$mode-device.log" 2>&1 &
    local device=$!
    netns_on_exit "kill -TERM $device"
    ip netns exec "$NETNS_DEV" "$ORBALIX_HOST" run "$work/controller.json" --module "$KOLVARIS_MODULE" --realtime \
        --for "$seconds" "$@" >"$work/$mode-controller.log" 2>&1 || fail "$mode: the controller host failed"
    wait "$device" || fail "$mode: device_responder.py failed"
    netns_capture_stop
    grep -q '^live allocations: 0$' "$work/$mode-controller.log" || fail "$mode: the controller host leaked"
    "$lint" "$work/$mode.pcapng" || fail "$mode: the capture is not clean"
    pcap=$work/$mode.pcapng
    dlog=$work/$mode-device.log
    clog=$work/$mode-controller.log
}
source "$KOLVARIS_SOURCE_DIR/tests/integration/tshark_counts.sh"
times() { tshark -r "$pcap" -Y "$1" -T fields -e frame.time_relative 2>/dev/null; }
connects="dcerpc.pkt_type == 0 && pn_io.opnum == 0 && pn_io.block_type == 0x0101 && eth.src == $CTL_MAC"
identify="pn_dcp.service_id == 5 && pn_dcp.service_type == 0 && eth.src == $CTL_MAC"
value() { sed -n "s|^$1 ||p" "$dlog" | head -n 1; }

# --- accepted: data exchange both ways and Release
run accept 18 --zem-write "0xF844:0:@1+14"
# Between ApplicationReady and Release (about 6 s): the controller's outputs valid and running.
counts n "$identify && pn_dcp.suboption_device_nameofstation == \"orbalix-device\"" \
    "arp.opcode == 1 && eth.src == $CTL_MAC && arp.dst.proto_ipv4 == $NET.10" "$connects" \
    "dcerpc.pkt_type == 2 && pn_io.block_type == 0x8101 && pn_io.error_code == 0 && eth.src == $DEV_MAC" \
    "pn_rt.frame_id == 0xc042 && eth.src == $CTL_MAC && pn_rt.ds_valid == 1 && pn_rt.ds_operate == 1"
[ "${n[0]}" -ge 1 ] || fail "accept: no Identify"
[ "${n[1]}" -ge 1 ] || fail "accept: no ARP probe"
[ "${n[2]}" -ge 1 ] || fail "accept: no Connect"
[ "${n[3]}" -ge 1 ] || fail "accept: the Connect response does not decode"
grep -q '^PrmEnd for AR' "$dlog" || fail "accept: no PrmEnd"
grep -q '^ApplicationReady answered: status 0x00000000' "$dlog" || fail "accept: ApplicationReady not answered good"
grep -q 'Profinet IO -> Process of AR "orbalix-device" has started.' "$clog" || fail "accept: no data exchange logged"
[ "$(value released)" = 1 ] || fail "accept: no Release"
[ "${n[4]}" -ge 20 ] || fail "accept: only ${n[4]} good output frames"
[ "$(value "output-iops 2/1")" = 0x80 ] || fail "accept: output IOPS $(value "output-iops 2/1")"
[ "$(value inputs-sent)" -ge 20 ] || fail "accept: the device sent $(value inputs-sent) input frames"
grep -q 'AR with device "orbalix-device" is released!' "$clog" || fail "accept: the release was not logged"
# The scenario's counter reached the device.
[ "$(value "output-changes 2/1")" -ge 20 ] || fail "accept: the outputs changed $(value "output-changes 2/1") times"

# --- accepted with a ModuleDiffBlock: the listed output submodule gets IOPS 0x60
run modulediff 14
grep -q 'Profinet IO -> Process of AR "orbalix-device" has started.' "$clog" || fail "modulediff: no data exchange"
[ "$(value "output-iops 2/1")" = 0x60 ] || fail "modulediff: output IOPS $(value "output-iops 2/1"), not 0x60"
# Still in data exchange at the end: the host prints the device's counting inputs as the controller got them.
inputs=$(sed -n 's|^  PN-Controller: input of "orbalix-device" slot 1/1 (8 bytes): ||p' "$clog")
[ -n "$inputs" ] || fail "modulediff: the controller's inputs were not printed"
[ "$inputs" != "00 00 00 00 00 00 00 00" ] || fail "modulediff: the controller's inputs are zeros"

# --- refused: event 15, release and a new round
run refuse 24 --zem-read "0xF833:0:16+22" --zem-read "0xF834:0:320+22" --zem-read "0xF834:1:320+22" \
    --zem-read "0xF834:2:320+22" --zem-read "0xF834:3:320+22"
counts n "$connects" "dcerpc.pkt_type == 2 && pn_io.opnum == 0 && pn_io.error_code == 0xdb && eth.src == $DEV_MAC"
[ "${n[0]}" -ge 2 ] || fail "refuse: ${n[0]} Connects, no new round"
# Each round names the device again first: a few Connects, no flood.
[ "${n[0]}" -le 8 ] || fail "refuse: ${n[0]} Connects in 17 s"
[ "${n[1]}" -ge 2 ] || fail "refuse: the refusals do not decode"
first=$(times "$connects" | head -n 1)
again=$(times "$identify" | awk -v t="$first" '$1 > t' | head -n 1)
[ -n "$again" ] || fail "refuse: no Identify after the refusal"
# Event 15 (class 2, error) with the refusal's status among the first records of the history.
grep -A3 -E '^    0000: 02 .. 0f 00 ' "$clog" | grep -q 'db 81 40 04' ||
    fail "refuse: no event 15 with the refusal's status in the history"
grep -q 'Process of AR "orbalix-device" has started' "$clog" && fail "refuse: data exchange after a refusal"

# --- never answered: released after 10 s, the device looked for again
run silent 24
first=$(times "$connects" | head -n 1)
[ -n "$first" ] || fail "silent: no Connect"
# Before the timeout the Connect goes out again three times, 2 s apart, as the same call.
calls=$(tshark -r "$pcap" -Y "$connects" -T fields -e frame.time_relative -e dcerpc.dg_act_id \
        -e dcerpc.dg_seqnum 2>/dev/null)
call=$(head -n 1 <<<"$calls" | cut -f 2,3)
early=$(awk -v t="$first" '$1 > t && $1 < t + 9.5' <<<"$calls")
[ "$(grep -c . <<<"$early")" -eq 3 ] || fail "silent: not three repeats of the Connect before the timeout"
[ -z "$(cut -f 2,3 <<<"$early" | grep -vxF "$call")" ] || fail "silent: a new Connect before the 10-s timeout"
awk -v t="$first" '{ d = $1 - t - 2 * NR; if (d < -0.2 || d > 0.5) exit 1 }' <<<"$early" ||
    fail "silent: the repeats are not 2 s apart"
again=$(times "$identify" | awk -v t="$first" '$1 > t' | head -n 1)
[ -n "$again" ] || fail "silent: no Identify after the Connect timed out"
awk -v a="$again" -v t="$first" 'BEGIN { exit !(a >= t + 9.5 && a <= t + 13) }' ||
    fail "silent: the new Identify came at $again s, the Connect at $first s (10 s expected)"
# --- ended at PrmEnd by the device, again and again: a few Connects, further and further apart
status=0xCF81FD24 run abort 16
counts n "$connects" "pn_io.pdu_type.type == 4 && eth.src == $CTL_MAC && pn_io.error_code2 == 0x02"
errs=${n[1]}
n=${n[0]}
aborts=$(value aborts)
[ "$aborts" -ge 3 ] || fail "abort: the device ended only $aborts ARs"
# The first Connect after about 7 s; then pauses of 0.5, 1 and 2 s: four or five in the run, not hundreds.
[ "$n" -ge 3 ] && [ "$n" -le 6 ] || fail "abort: $n Connects in 16 s"
[ "$errs" -ge "$aborts" ] ||
    fail "abort: not every RTA-ERR was answered"
at=$(times "$connects")
awk 'NR > 1 && $1 - last < 0.5 { bad = 1 } { last = $1 } END { exit bad }' <<<"$at" ||
    fail "abort: Connects closer than the abort time: $(tr '\n' ' ' <<<"$at")"
[ "$(grep -c 'is released!' "$clog")" -le "$n" ] || fail "abort: more release lines than Connects"
[ "$(grep -c 'ends the AR before data exchange' "$clog")" -le 3 ] || fail "abort: the pause logged more than once a change"
grep -q 'Process of AR "" has' "$clog" && fail "abort: a provider state without an AR"
echo "controller_device: passed"
