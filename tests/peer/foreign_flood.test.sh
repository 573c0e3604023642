#!/usr/bin/env bash
# A flood of unicast frames with a foreign EtherType (0x88B5) to the device module's MAC, from a second
# network namespace, while ping and DCP Identify ask the module: both answered at least 99 % of the
# time. The answered ratio counts, not how fast. The default rate is 14,880 frames/s (10 % of line
# rate at 100 Mbit/s): the sender reaches 148,800 (KOLVARIS_FLOOD_RATE=148800), but orbalix-host reads
# its socket one frame at a time and on a loaded 2-core machine cannot keep up with that, so the
# kernel drops frames (pings among them) before the module sees them.
# Exit 77 (skip) without root or the tools; KOLVARIS_PEER_STRICT=1 (CI) turns a skip into a failure.
set -euo pipefail
: "${ORBALIX_HOST:?}" "${KOLVARIS_MODULE:?}" "${KOLVARIS_SOURCE_DIR:?}" "${KOLVARIS_BUILD_DIR:?}"
here=$(cd "$(dirname "$0")" && pwd)
source "$KOLVARIS_SOURCE_DIR/scripts/netns.sh"

DEV_IP=10.203.0.2
PEER_IP=10.203.0.1
FLOOD_SECONDS=12
FLOOD_RATE=${KOLVARIS_FLOOD_RATE:-14880}
PINGS=100
sender="$KOLVARIS_BUILD_DIR/tests/peer_flood_sender"

fail() { echo "FAIL: $*"; [ -f "${work:-}/host.log" ] && sed 's/^/  host: /' "$work/host.log" | tail -n 30; exit 1; }

netns_require
netns_need_tools ping
netns_need_python scapy.contrib.pnio_dcp
[ -x "$sender" ] || fail "no flood sender at $sender"

work=$(mktemp -d)
netns_on_exit "rm -rf '$work'"
netns_pair kvxf

mac=$(netns_device_json "$KOLVARIS_SOURCE_DIR/examples/device.json" "$work/device.json" "$DEV_IP" unlinked)
ip -n "$NETNS_DEV" link set veth-dev address "$mac"
ip -n "$NETNS_PEER" address add "$PEER_IP/24" dev veth-peer
ip netns exec "$NETNS_DEV" "$ORBALIX_HOST" run "$work/device.json" --module "$KOLVARIS_MODULE" --realtime \
    --for 60 >"$work/host.log" 2>&1 &
host_pid=$!
netns_on_exit "kill -TERM $host_pid; sleep 0.5; kill -KILL $host_pid"
netns_wait_running "$work/host.log" "$host_pid"
ip netns exec "$NETNS_PEER" ping -c 3 -i 0.2 -W 2 "$DEV_IP" >/dev/null 2>&1 || fail "no ping answer before the flood"

ip netns exec "$NETNS_PEER" "$sender" veth-peer "$mac" 0x88B5 "$FLOOD_RATE" "$FLOOD_SECONDS" >"$work/flood.log" 2>&1 &
flood_pid=$!
sleep 1
ip netns exec "$NETNS_PEER" ping -c "$PINGS" -i 0.1 -W 2 "$DEV_IP" >"$work/ping.log" 2>&1 &
ping_pid=$!
ip netns exec "$NETNS_PEER" /usr/bin/python3 - veth-peer "$here" >"$work/dcp.log" 2>&1 <<'PY' || true
import sys, time
sys.path.insert(0, sys.argv[2])
import dcp_peer as d
p = d.Peer(sys.argv[1])
asked = answered = 0
end = time.monotonic() + 9
while time.monotonic() < end:
    asked += 1
    if p.exchange(d.IDENTIFY_ALL, 0xFEFE, 5, d.block(0xFF, 0xFF), 2.0, delay=1) is not None:
        answered += 1
    time.sleep(0.1)
print(f"identify: {answered} of {asked}")
PY
wait "$ping_pid" || true
wait "$flood_pid" || fail "flood sender: $(cat "$work/flood.log")"
cat "$work/flood.log"
kill -0 "$host_pid" 2>/dev/null || fail "the host died in the flood"
received=$(sed -n 's/.* \([0-9]*\) received.*/\1/p' "$work/ping.log")
read -r dcp_answered dcp_asked < <(sed -n 's/identify: \([0-9]*\) of \([0-9]*\)/\1 \2/p' "$work/dcp.log")
echo "ping during the flood: ${received:-0} of $PINGS; DCP Identify: ${dcp_answered:-0} of ${dcp_asked:-0}"
[ "${received:-0}" -ge $((PINGS * 99 / 100)) ] || fail "only ${received:-0} of $PINGS pings answered in the flood"
[ "${dcp_asked:-0}" -gt 0 ] || fail "no Identify asked: $(cat "$work/dcp.log")"
[ $((dcp_answered * 100)) -ge $((dcp_asked * 99)) ] || fail "only $dcp_answered of $dcp_asked Identify answered"
kill -TERM "$host_pid" 2>/dev/null || true
for _ in $(seq 1 100); do kill -0 "$host_pid" 2>/dev/null || break; sleep 0.1; done
grep "interface veth-dev: polls" "$work/host.log" || true
grep -q '^live allocations: 0$' "$work/host.log" || fail "host run leaked or did not finish"
echo "PASS"
