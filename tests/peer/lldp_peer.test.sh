#!/usr/bin/env bash
# LLDP against lldpd, an independent LLDP agent, in the peer namespace: lldpd learns the device's frame
# (name, port, TTL, management address, PROFINET and 802.3 TLVs), the device learns lldpd in
# PDPortDataReal with lldpd's default and PROFINET-style ids, PDPortDataCheck's peer names turn into
# diagnosis entries, and lldpd's TTL (SIGKILL) and shutdown frame (SIGTERM) remove it. Every frame on the
# peer's end is captured and must pass pcap-lint; the host run must end with nothing allocated.
# Exit 77 (skip) without root or the tools; KOLVARIS_PEER_STRICT=1 turns a missing tool into a failure.
set -euo pipefail
: "${ORBALIX_HOST:?}" "${KOLVARIS_MODULE:?}" "${KOLVARIS_SOURCE_DIR:?}"
here=$(cd "$(dirname "$0")" && pwd)
source "$KOLVARIS_SOURCE_DIR/scripts/netns.sh"

DEV_IP=10.200.7.2
PEER_IP=10.200.7.1
HOST_SECONDS=90

fail() { echo "FAIL: $*"; [ -f "${log:-}" ] && sed 's/^/  host: /' "$log" | tail -n 40; exit 1; }

netns_peer_setup kvxl lldpd lldpcli
chmod 755 "$work"
netns_host_runs_for || fail "orbalix-host run has no --for"

mac=$(netns_device_json "$here/device_io.json" "$work/device.json" "$DEV_IP")
ip -n "$NETNS_DEV" link set veth-dev address "$mac"
ip -n "$NETNS_PEER" address add "$PEER_IP/24" dev veth-peer

log="$work/host.log"
pcap="$work/lldp.pcapng"
netns_host_start "$work/device.json" "$log" "$HOST_SECONDS"
grep -q 'interface veth-dev: bound' "$log" || fail "the host could not bind veth-dev"
grep -q '^running in' "$log" || fail "the device did not reach Op"

netns_capture_start "$pcap"

rc=0
ip netns exec "$NETNS_PEER" /usr/bin/python3 "$here/lldp_peer.py" --iface veth-peer --scenario "$work/device.json" \
    --device-ip "$DEV_IP" --work "$work" >"$work/lldp.log" 2>&1 || rc=$?
# The device sends every 5 s: keep capturing until two of its frames are in, however fast the peer was.
peer_mac=$(ip -n "$NETNS_PEER" link show veth-peer | sed -n 's/.*link\/ether \([0-9a-f:]*\).*/\1/p')
own_frames() { tshark -r "$pcap" -Y "lldp && eth.src != $peer_mac" 2>/dev/null | wc -l; }
if [ "$rc" -eq 0 ]; then
    for _ in $(seq 1 60); do [ "$(own_frames)" -ge 2 ] && break; sleep 0.25; done
fi
sleep 0.3
netns_capture_stop
netns_host_stop
sed 's/^/  /' "$work/lldp.log"
[ "$rc" -eq 0 ] || fail "lldp_peer.py exited $rc"
grep -q '^live allocations: 0$' "$log" || fail "the host run leaked or did not finish"

# The device's own frames must be clean. lldpd adds the 802.3 link-aggregation TLV, which tshark 4.0
# flags "TLV has been deprecated" (802.1AX moved it): that finding alone is allowed, for lldpd's frames,
# named by their chassis id (its MAC, then peer-station).
"$lint" --allow "TLV has been deprecated	(MA/$peer_mac|CH/peer-station|LA/peer-station|peer-station) " "$pcap" ||
    fail "captured frames are not clean"
own=$(own_frames)
[ "$own" -ge 2 ] || fail "only $own LLDP frames of the device captured"
echo "  capture: $own LLDP frames of the device, clean"
echo "lldp: 1 passed, 0 failed"
