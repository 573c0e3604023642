#!/usr/bin/env bash
# The controller and the module's own device on one wire in virtual time: the controller finds the
# device by its NameOfStation, probes its address, connects, and both sides exchange cyclic data.
# Read from the capture by tshark.
set -euo pipefail
: "${ORBALIX_HOST:?}" "${KOLVARIS_MODULE:?}" "${KOLVARIS_SOURCE_DIR:?}"
command -v tshark >/dev/null || { echo "FAIL: tshark not found" >&2; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
pcap=$dir/controller.pcap
out=$("$ORBALIX_HOST" run "$KOLVARIS_SOURCE_DIR/examples/controller.json" --module "$KOLVARIS_MODULE" \
      --virtual --for 10 --pcap "$pcap" 2>&1) || { echo "$out" >&2; echo "FAIL: host exited" >&2; exit 1; }
ctl=02:00:5e:10:00:00
dev=02:00:5e:10:00:01
fail() { echo "FAIL: $*" >&2; exit 1; }
count() { tshark -r "$pcap" -Y "$1" 2>/dev/null | wc -l; }

[ "$(count "pn_dcp.service_id == 5 && pn_dcp.service_type == 0 && eth.src == $ctl && pn_dcp.suboption_device_nameofstation == \"orbalix-device\"")" -ge 1 ] ||
    fail "no Identify by the device's NameOfStation from the controller"
[ "$(count "pn_dcp.service_id == 5 && pn_dcp.service_type == 1 && eth.src == $dev && eth.dst == $ctl")" -ge 1 ] ||
    fail "no Identify answer from the device"
[ "$(count "arp.opcode == 1 && eth.src == $ctl && arp.dst.proto_ipv4 == 192.168.0.10")" -ge 1 ] ||
    fail "no ARP probe of the device's address"
[ "$(count "pn_io.opnum == 0 && dcerpc.pkt_type == 0 && ip.src == 192.168.0.1 && ip.dst == 192.168.0.10")" -ge 1 ] ||
    fail "no Connect request"
[ "$(count "pn_io.opnum == 0 && dcerpc.pkt_type == 2 && ip.src == 192.168.0.10 && pn_io.error_code == 0")" -ge 1 ] ||
    fail "no good Connect response"
# Both ways, in Run, valid, for most of the run (10 s of 1 ms cycles, the connect after a few seconds).
for way in "$ctl $dev" "$dev $ctl"; do
    set -- $way
    n=$(count "pn_rt && eth.src == $1 && eth.dst == $2 && pn_rt.ds_operate == 1 && pn_rt.ds_valid == 1")
    [ "$n" -ge 1000 ] || fail "only $n good cyclic frames from $1 to $2"
done
/work/shared/tools/pcap-lint "$pcap" >/dev/null || fail "capture not clean"
echo "host_controller_device: passed"
