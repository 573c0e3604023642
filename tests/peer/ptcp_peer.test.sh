#!/usr/bin/env bash
# PTCP delay exchange against scapy raw frames from the peer namespace: the device behind the
# AF_PACKET adapter (capability 0x100, so its port runs PTCP at 100 Mbit/s) sends its own delay
# requests and answers the peer's with 0xFF43, SequenceID, requester MAC and its local delays; broken
# PTCP frames get no answer. Then controller.py's RT class 3 run against the same device (init flag
# 0x100): PDSyncData and PDIRData written and read back, PDevData, and PDIRData refused to an RT class 1
# AR. The device's frames on the peer's end must pass pcap-lint; the host run must end with nothing
# allocated.
# Exit 77 (skip) without root or the tools; KOLVARIS_PEER_STRICT=1 turns a missing tool into a failure.
set -euo pipefail
: "${ORBALIX_HOST:?}" "${KOLVARIS_MODULE:?}" "${KOLVARIS_SOURCE_DIR:?}"
here=$(cd "$(dirname "$0")" && pwd)
source "$KOLVARIS_SOURCE_DIR/scripts/netns.sh"

DEV_IP=10.200.9.2
PEER_IP=10.200.9.1
HOST_SECONDS=60

fail() { echo "FAIL: $*"; [ -f "${log:-}" ] && sed 's/^/  host: /' "$log" | tail -n 40; exit 1; }

netns_peer_setup kvxp
chmod 755 "$work"
netns_host_runs_for || fail "orbalix-host run has no --for"

mac=$(netns_device_json "$here/device_io.json" "$work/device.json" "$DEV_IP" hardware-port)
ip -n "$NETNS_DEV" link set veth-dev address "$mac"
ip -n "$NETNS_PEER" address add "$PEER_IP/24" dev veth-peer

log="$work/host.log"
pcap="$work/ptcp.pcapng"
netns_capture_start "$pcap"
netns_host_start "$work/device.json" "$log" "$HOST_SECONDS"
grep -q 'interface veth-dev: bound' "$log" || fail "the host could not bind veth-dev"
grep -q '^running in' "$log" || fail "the device did not reach Op"

rc=0
ip netns exec "$NETNS_PEER" /usr/bin/python3 "$here/ptcp_peer.py" --iface veth-peer >"$work/ptcp.log" 2>&1 || rc=$?
crc=0
if [ "$rc" -eq 0 ]; then
    ip netns exec "$NETNS_PEER" /usr/bin/python3 "$here/controller.py" rtc3 --iface veth-peer \
        --scenario "$work/device.json" --device-ip "$DEV_IP" >"$work/rtc3.log" 2>&1 || crc=$?
fi
sleep 0.3
netns_capture_stop
netns_host_stop
sed 's/^/  /' "$work/ptcp.log"
[ "$rc" -eq 0 ] || fail "ptcp_peer.py exited $rc"
sed 's/^/  /' "$work/rtc3.log"
[ "$crc" -eq 0 ] || fail "controller.py rtc3 exited $crc"
grep -q '^live allocations: 0$' "$log" || fail "the host run leaked or did not finish"

# The peer's broken frames are malformed on purpose: the device's frames (every source but the peer's)
# must be clean.
peer_mac=$(ip -n "$NETNS_PEER" link show veth-peer | sed -n 's/.*link\/ether \([0-9a-f:]*\).*/\1/p')
own="$work/own.pcapng"
tshark -r "$pcap" -Y "eth.src != $peer_mac" -w "$own" 2>/dev/null
frames=$(tshark -r "$own" -Y "pn_ptcp" 2>/dev/null | wc -l)
[ "$frames" -ge 3 ] || fail "only $frames PTCP frames of the device captured"
rpc=$(tshark -r "$own" -Y "pn_io_device || pn_io_controller" 2>/dev/null | wc -l)
[ "$rpc" -ge 8 ] || fail "only $rpc PNIO answers of the device captured"
# tshark leaves the data of a bare PDIRData read (0x802C) undecoded; it decodes the same block inside
# PDevData (0xF831), which must be clean.
"$lint" --allow "Undecoded Data, [0-9]+ bytes	Read response, OK, IODReadResHeader, .*Index:PDIRData for one subslot" \
    "$own" || fail "the device's frames are not clean"
echo "  capture: $frames PTCP frames and $rpc PNIO answers of the device, clean"
echo "ptcp: 1 passed, 0 failed"
