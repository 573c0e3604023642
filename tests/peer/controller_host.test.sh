#!/usr/bin/env bash
# The module in both roles on a real segment: the controller of examples/controller.json in orbalix-host
# (its port on veth-peer) drives the example's device in a second orbalix-host (veth-dev, the other
# namespace) over the AF_PACKET adapters: Identify by name, ARP probe, Connect, the start-up records,
# PrmEnd, the device's ApplicationReady, cyclic data both ways, an I&M0 read through 0xF823
# (--zem-readwrite) and Release through 0xF844. Then a second controller run, right after, reaches data
# exchange with the same device and is interrupted (Ctrl-C): it releases the AR on the wire, prints its
# closing line and exits 0. Read from the capture of the segment by tshark; every frame passes pcap-lint
# and both hosts end with nothing allocated.
# Exit 77 (skip) without root or the tools; KOLVARIS_PEER_STRICT=1 (CI) turns a skip into a failure.
set -euo pipefail
: "${ORBALIX_HOST:?}" "${KOLVARIS_MODULE:?}" "${KOLVARIS_SOURCE_DIR:?}"
source "$KOLVARIS_SOURCE_DIR/scripts/netns.sh"

NET=10.205.0
CTL_MAC=02:00:5e:10:00:00
RUN=26
READ_AT=14
RELEASE_AT=18

show() {
    local f
    for f in controller.log device.log; do
        [ -f "${work:-/nonexistent}/$f" ] && { echo "== $f"; grep -v ' info \[' "$work/$f" | tail -n 40; }
    done
    return 0
}
fail() { show; echo "FAIL: $*"; exit 1; }

netns_require
netns_need_tools dumpcap tshark
lint=$(netns_pcap_lint) || fail "pcap-lint not found"
netns_host_runs_for || netns_skip "orbalix-host run has no --for"
netns_workdir
netns_pair kvxch
NETNS_CTL=$NETNS_PEER

# The example's two components, each in its own scenario on its own interface.
/usr/bin/python3 - "$KOLVARIS_SOURCE_DIR/examples/controller.json" "$work/controller.json" "$work/device-src.json" \
    "$NET" <<'EOF'
import json, sys
example, ctl_path, dev_path, net = sys.argv[1:]
c = json.load(open(example))
ctl, dev = c["components"]
ctl["ports"] = [{"interface": "veth-peer"}]
ctl["controllerStation"]["IP"] = f"{net}.1"
ctl["stations"][0]["IP"] = f"{net}.10"
# 32 ms frames: a watchdog of three frames a loaded machine keeps (1 ms frames expire under load).
ctl["stations"][0]["ReductionRatio"] = 32
ctl.pop("zemReads", None)
# Alone in its host, the device takes the host's own ZEM address.
dev.pop("zemNetId", None)
json.dump(dict(c, components=[ctl]), open(ctl_path, "w"), indent=2)
json.dump(dict(c, components=[dev]), open(dev_path, "w"), indent=2)
EOF
dev_mac=$(netns_device_json "$work/device-src.json" "$work/device.json" "$NET.10" unlinked)
ip -n "$NETNS_DEV" link set veth-dev address "$dev_mac"
ip -n "$NETNS_CTL" link set veth-peer address "$CTL_MAC"

pcap=$work/segment.pcapng
netns_capture_start "$pcap" veth-peer
netns_host_start "$work/device.json" "$work/device.log" $((RUN + 70))
grep -q '^running in' "$work/device.log" || fail "the device host did not start"
device_pid=$NETNS_HOST_PID

# I&M0 of the device's slot 0 / subslot 1 (host request: kind 0, AR 0, API, slot, subslot, index,
# length, little-endian), read through the controller's device station (its ZEM port, station 1).
im0_request=000000000000000000000100f0af400000000000
ip netns exec "$NETNS_CTL" "$ORBALIX_HOST" run "$work/controller.json" --module "$KOLVARIS_MODULE" --realtime \
    --for "$RUN" \
    --zem-readwrite "0xF823:0:128:${im0_request}@1+$READ_AT" \
    --zem-write "0xF844:0:@1+$RELEASE_AT" >"$work/controller.log" 2>&1 || fail "the controller host failed"

# Interrupted: the device sees its AR end with a Release, not by its watchdog once the controller is gone.
ip netns exec "$NETNS_CTL" "$ORBALIX_HOST" run "$work/controller.json" --module "$KOLVARIS_MODULE" --realtime \
    >"$work/interrupted.log" 2>&1 &
second=$!
netns_on_exit "_netns_stop_pid $second 0"
started='PN-Controller: Profinet IO -> Process of AR "orbalix-device" has started.'
for _ in $(seq 1 600); do
    grep -q "$started" "$work/interrupted.log" && break
    kill -0 "$second" 2>/dev/null || break
    sleep 0.1
done
grep -q "$started" "$work/interrupted.log" || fail "the run after the first did not reach data exchange"
# The first run's last AR ended by the device's watchdog once that run was over (it was not interrupted).
aborted=$(grep -c 'is aborted' "$work/device.log" || true)
kill -INT "$second"
rc=0
wait "$second" || rc=$?
[ "$rc" = 0 ] || fail "the interrupted run exited with $rc"
grep -Eq '^ran [0-9]+ cycles .*PN-Controller: AR ends 0' "$work/interrupted.log" ||
    fail "the interrupted run printed no closing line"
grep -q '^live allocations: 0$' "$work/interrupted.log" || fail "the interrupted run leaked or did not finish"
grep -q 'PN-Controller: Profinet IO -> AR with device "orbalix-device" is released!' "$work/interrupted.log" ||
    fail "the interrupted run did not release its AR"
grep -q 'interrupted, release: zem write 0xF844' "$work/interrupted.log" || fail "the interrupted run asked no release"
[ "$(grep -c 'AR with "orbalix-controller" is released (device "orbalix-device")' "$work/device.log")" = 2 ] ||
    fail "the device did not see both releases"
[ "$(grep -c 'is aborted' "$work/device.log" || true)" = "$aborted" ] || fail "the device saw the AR aborted"
netns_host_stop "$device_pid"
netns_capture_stop
log=$work/controller.log

grep -q '^live allocations: 0$' "$log" || fail "the controller host leaked or did not finish"
grep -q '^live allocations: 0$' "$work/device.log" || fail "the device host leaked or did not finish"
grep -q 'PN-Controller: Profinet IO -> Process of AR "orbalix-device" has started.' "$log" ||
    fail "the controller did not log data exchange"
grep -q 'PN-Controller: Profinet IO -> AR with device "orbalix-device" is released!' "$log" ||
    fail "the controller did not log the release"
grep -q 'PN-Device: Profinet IO -> AR with "orbalix-controller" is established' "$work/device.log" ||
    fail "the device did not log data exchange"

# The I&M0 answer: the record with its block header (0x0020) and the device's VendorID.
/usr/bin/python3 - "$log" <<'EOF' || fail "no I&M0 answer through 0xF823"
import re, sys
text = open(sys.argv[1]).read().splitlines()
start = next(i for i, l in enumerate(text) if re.search(r"zem readwrite 0xF823:0 answered at .* -> result 0x0, \d+ bytes", l))
data = b""
for l in text[start + 1:]:
    m = re.match(r"    [0-9a-f]{4}:((?: [0-9a-f]{2})+)", l)
    if not m:
        break
    data += bytes.fromhex(m.group(1).replace(" ", ""))
print(f"I&M0: {len(data)} bytes: {data[:16].hex()}")
assert len(data) >= 60 and data[0:2] == b"\x00\x20" and data[6:8] == b"\x1a\x2b", data.hex()
EOF

source "$KOLVARIS_SOURCE_DIR/tests/integration/tshark_counts.sh"
first() { tshark -r "$pcap" -Y "$1" -T fields -e frame.number 2>/dev/null | head -n 1; }
ctl_ip=$NET.1 dev_ip=$NET.10
[ "$(count "pn_dcp.service_id == 5 && pn_dcp.service_type == 0 && eth.src == $CTL_MAC && pn_dcp.suboption_device_nameofstation == \"orbalix-device\"")" -ge 1 ] ||
    fail "no Identify by the device's NameOfStation"
[ "$(count "pn_dcp.service_id == 5 && pn_dcp.service_type == 1 && eth.src == $dev_mac")" -ge 1 ] || fail "no Identify answer"
[ "$(count "arp.opcode == 1 && eth.src == $CTL_MAC && arp.dst.proto_ipv4 == $dev_ip")" -ge 1 ] || fail "no ARP probe"
rpc="dcerpc && ip.src == $ctl_ip && ip.dst == $dev_ip"
ans="dcerpc.pkt_type == 2 && ip.src == $dev_ip && ip.dst == $ctl_ip && pn_io.error_code == 0"
[ -n "$(first "$rpc && dcerpc.pkt_type == 0 && pn_io.opnum == 0 && pn_io.block_type == 0x0101")" ] || fail "no Connect"
[ -n "$(first "$ans && pn_io.opnum == 0 && pn_io.block_type == 0x8101")" ] || fail "no good Connect response"
prmend=$(first "$ans && pn_io.opnum == 4 && pn_io.block_type == 0x8110")
[ -n "$prmend" ] || fail "no PrmEnd answered"
ready=$(first "dcerpc.pkt_type == 2 && ip.src == $ctl_ip && pn_io.block_type == 0x8112 && pn_io.error_code == 0")
[ -n "$ready" ] && [ "$ready" -gt "$prmend" ] || fail "the device's ApplicationReady was not answered after PrmEnd"
read=$(first "$rpc && dcerpc.pkt_type == 0 && pn_io.opnum == 2 && pn_io.index == 0xaff0")
[ -n "$read" ] && [ "$read" -gt "$ready" ] || fail "no I&M0 read on the wire"
[ -n "$(first "$ans && pn_io.opnum == 2 && pn_io.index == 0xaff0")" ] || fail "no good I&M0 answer on the wire"
release=$(first "$rpc && dcerpc.pkt_type == 0 && pn_io.opnum == 1 && pn_io.block_type == 0x0114")
[ -n "$release" ] && [ "$release" -gt "$read" ] || fail "no Release after the read"
[ -n "$(first "$ans && pn_io.opnum == 1 && pn_io.block_type == 0x8114")" ] || fail "Release not answered good"
# Cyclic data both ways, in Run and valid, between ApplicationReady and Release (about 4 s of 32 ms
# frames; a loaded machine may stretch cycles).
for way in "$CTL_MAC $dev_mac" "$dev_mac $CTL_MAC"; do
    set -- $way
    n=$(count "frame.number > $ready && frame.number < $release && pn_rt && eth.src == $1 && eth.dst == $2 && pn_rt.ds_operate == 1 && pn_rt.ds_valid == 1")
    [ "$n" -ge 60 ] || fail "only $n good cyclic frames from $1 to $2 in data exchange"
done
releases="dcerpc.pkt_type == 0 && pn_io.opnum == 1 && pn_io.block_type == 0x0114 && ip.src == $ctl_ip"
[ "$(count "$releases")" = 2 ] || fail "not two Releases on the wire"
[ "$(count "$ans && pn_io.opnum == 1 && pn_io.block_type == 0x8114")" = 2 ] || fail "not two Releases answered good"
"$lint" "$pcap" || fail "frames on the segment are not clean"
echo "controller_host: passed"
