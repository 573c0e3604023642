#!/usr/bin/env bash
# The device's LLDP frames follow its IP suite. orbalix-host writes ZEM 0xF832 offset 3 (the IP suite,
# persisted) some seconds into the run; lldpd, an independent LLDP agent in the peer namespace, then
# lists the new management address, ping answers there, and tshark reads in the capture that the
# device's frames announce the old address up to the change and only the new one from then on. The
# capture passes pcap-lint; the host run ends with nothing allocated.
# Exit 77 (skip) without root or the tools; KOLVARIS_PEER_STRICT=1 turns a missing tool into a failure.
set -euo pipefail
: "${ORBALIX_HOST:?}" "${KOLVARIS_MODULE:?}" "${KOLVARIS_SOURCE_DIR:?}"
source "$KOLVARIS_SOURCE_DIR/scripts/netns.sh"

OLD_IP=10.204.0.2
NEW_IP=10.204.0.11
PEER_IP=10.204.0.1
CHANGE_AT=8
HOST_SECONDS=45

fail() { echo "FAIL: $*"; [ -f "${log:-}" ] && sed 's/^/  host: /' "$log" | tail -n 30; exit 1; }

netns_require
netns_need_tools dumpcap tshark lldpd lldpcli ping
lint=$(netns_pcap_lint) || fail "pcap-lint not found"
netns_host_runs_for || fail "orbalix-host run has no --for"

netns_workdir
chmod 755 "$work"  # lldpd's unprivileged half reaches its socket there
netns_pair kvxa

mac=$(netns_device_json "$KOLVARIS_SOURCE_DIR/examples/device.json" "$work/device.json" "$OLD_IP" unlinked)
ip -n "$NETNS_DEV" link set veth-dev address "$mac"
ip -n "$NETNS_PEER" address add "$PEER_IP/24" dev veth-peer
peer_mac=$(ip -n "$NETNS_PEER" link show veth-peer | sed -n 's/.*link\/ether \([0-9a-f:]*\).*/\1/p')

pcap="$work/lldp.pcapng"
log="$work/host.log"
netns_capture_start "$pcap"
# Its own session: lldpd runs as two processes, both ended with it.
ip netns exec "$NETNS_PEER" setsid lldpd -d -u "$work/lldpd.sock" -I veth-peer >"$work/lldpd.log" 2>&1 &
lldpd_pid=$!
netns_on_exit "kill -TERM -- -$lldpd_pid"

# Address 10.204.0.11, mask 255.255.255.0, no gateway: 12 bytes in network order.
suite=$(printf '%02x' ${NEW_IP//./ } 255 255 255 0 0 0 0 0)
netns_host_start "$work/device.json" "$log" "$HOST_SECONDS" "" --zem-write "0xF832:3:$suite+$CHANGE_AT"
grep -q 'interface veth-dev: bound' "$log" || fail "the host could not bind veth-dev"

# lldpd's view of the device's management address.
mgmt() {
    ip netns exec "$NETNS_PEER" lldpcli -u "$work/lldpd.sock" show neighbors details -f keyvalue 2>/dev/null |
        sed -n 's/^lldp\.veth-peer\.chassis\.mgmt-ip=//p'
}
seen=""
for _ in $(seq 1 $(((CHANGE_AT + 25) * 4))); do
    seen=$(mgmt)
    [ "$seen" = "$NEW_IP" ] && break
    sleep 0.25
done
[ "$seen" = "$NEW_IP" ] || fail "lldpd lists the device's management address as '$seen', not $NEW_IP"
echo "  lldpd: the device's management address is $NEW_IP"
ip netns exec "$NETNS_PEER" ping -c 2 -i 0.2 -W 2 "$NEW_IP" >/dev/null || fail "no answer to ping at $NEW_IP"
echo "  ping $NEW_IP answered"

# The device's frames as tshark reads them (lldpd's own left out): the address of each, in order.
addresses() { tshark -r "$pcap" -Y "lldp && eth.src != $peer_mac" -T fields -e lldp.mgn.addr.ip4 2>/dev/null; }
for _ in $(seq 1 60); do [ "$(addresses | grep -c "^$NEW_IP$")" -ge 2 ] && break; sleep 0.25; done
sleep 0.3
netns_capture_stop
netns_host_stop
grep -q '^live allocations: 0$' "$log" || fail "the host run leaked or did not finish"
grep -Eq 'zem write 0xF832:3:12 bytes -> result 0x0\b' "$log" || fail "the ZEM write of the IP suite was not taken"

# lldpd's frames carry the 802.3 link-aggregation TLV, which tshark flags as deprecated: allowed for
# lldpd's frames only (named by its MAC).
"$lint" --allow "TLV has been deprecated	(MA/$peer_mac)" "$pcap" || fail "captured frames are not clean"
sequence=$(addresses | uniq -c | awk '{print $2 "x" $1}' | paste -sd' ')
echo "  tshark: the device's frames announce $sequence"
[ "$(addresses | uniq | paste -sd' ')" = "$OLD_IP $NEW_IP" ] ||
    fail "the device's frames announce $sequence, not $OLD_IP up to the change and $NEW_IP after it"
echo "lldp_address: 1 passed, 0 failed"
