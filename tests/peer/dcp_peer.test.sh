#!/usr/bin/env bash
# DCP against the device module in orbalix-host --realtime, its port bound to a veth, from a controller
# played by scapy in a second network namespace (dcp_peer.py): Identify all, by name and to the name
# multicast address with the configured identity; Get; Set of NameOfStation and IP suite, temporary and
# permanent, checked across restarts of the host on one state directory; refused names and IP suites;
# Signal; reset to factory by mode; a name Set in a short unpadded frame that lacks only its pad byte
# (answered) or cuts its block (not answered). Every frame on the peer's end and every frame the module
# sent must pass pcap-lint, but the peer's short Sets.
# Exit 77 (skip) without root or the tools; KOLVARIS_PEER_STRICT=1 (CI) turns a skip into a failure.
set -euo pipefail
: "${ORBALIX_HOST:?}" "${KOLVARIS_MODULE:?}" "${KOLVARIS_SOURCE_DIR:?}"
here=$(cd "$(dirname "$0")" && pwd)
source "$KOLVARIS_SOURCE_DIR/scripts/netns.sh"

DEV_IP=10.201.0.2
PEER_IP=10.201.0.1

fail() { echo "FAIL: $*"; exit 1; }

netns_require
netns_need_tools dumpcap tshark ping
netns_need_python scapy.contrib.pnio_dcp
lint=$(netns_pcap_lint) || fail "pcap-lint not found"

work=$(mktemp -d)
netns_on_exit "rm -rf '$work'"
netns_pair kvxd

# The example device on veth-dev with an address inside the namespaces. The interface takes the
# station's MAC (an adapter reports its interface's). No linked object: the component follows the
# adapter's link itself. Station flag 0x04 of the third word: the name multicast address is in the
# port's filter.
mac=$(netns_device_json "$KOLVARIS_SOURCE_DIR/examples/device.json" "$work/device.json" "$DEV_IP" unlinked name-multicast)
ip -n "$NETNS_DEV" link set veth-dev address "$mac"
ip -n "$NETNS_PEER" address add "$PEER_IP/24" dev veth-peer

netns_capture_start "$work/peer.pcapng"

rc=0
ip netns exec "$NETNS_PEER" /usr/bin/python3 "$here/dcp_peer.py" veth-peer "$NETNS_DEV" "$work/device.json" \
    "$work/state" "$work/host" "$ORBALIX_HOST" "$KOLVARIS_MODULE" || rc=$?
netns_capture_stop
if [ "$rc" != 0 ]; then
    for log in "$work"/host*.log; do
        [ -f "$log" ] && { echo "== $(basename "$log")"; tail -n 30 "$log"; }
    done
    fail "the DCP peer failed"
fi

dcp=$(tshark -r "$work/peer.pcapng" -Y pn_dcp 2>/dev/null | wc -l)
[ "$dcp" -gt 0 ] || fail "no DCP frames in the capture"
# The peer's Sets in short unpadded frames (DCPDataLength past the frame's end) are malformed on purpose.
short='PN-DCP.Malformed Packet \(Exception occurred\).Set Req, Xid:0x4[bB]56'
"$lint" --allow "$short" "$work/peer.pcapng" || fail "frames on the peer's end are not clean"
for f in "$work"/host*.pcap.veth-dev; do
    "$lint" --allow "$short" "$f" || fail "frames of $(basename "$f") are not clean"
done
echo "PASS"
