#!/usr/bin/env bash
# The device module on one end of a veth pair (orbalix-host, port bound to the interface), asked from
# a second network namespace: ARP requests (arping, broadcast and unicast to the station's MAC with
# arping -t) and echo requests (ping) to its address are answered by the module itself (the kernel owns
# no address there); the peer kernel's neighbour entry, checked by unicast probes every second, stays
# REACHABLE; the captured frames pass pcap-lint, and it keeps answering pings through a ten-second
# broadcast storm (scapy).
# Exit 77 (skip) without root, without the tools, or while the host or the module cannot do it yet;
# KOLVARIS_PEER_STRICT=1 (CI) turns every skip into a failure.
set -euo pipefail
: "${ORBALIX_HOST:?}" "${KOLVARIS_MODULE:?}" "${KOLVARIS_SOURCE_DIR:?}"
here=$(cd "$(dirname "$0")" && pwd)
source "$KOLVARIS_SOURCE_DIR/scripts/netns.sh"

DEV_IP=10.200.0.2
PEER_IP=10.200.0.1
STORM_SECONDS=10
STORM_RATE=${KOLVARIS_STORM_RATE:-20000}
HOST_SECONDS=60

fail() { echo "FAIL: $*"; [ -f "${work:-}/host.log" ] && sed 's/^/  host: /' "$work/host.log" | tail -n 40; exit 1; }
not_yet()
{
    [ "${KOLVARIS_PEER_STRICT:-0}" = 1 ] && fail "$*"
    [ -f "${work:-}/host.log" ] && sed 's/^/  host: /' "$work/host.log" | tail -n 15
    netns_skip "$*"
}

netns_require
netns_need_tools arping ping dumpcap tshark
netns_need_python scapy
lint=$(netns_pcap_lint) || fail "pcap-lint not found"
netns_host_runs_for || not_yet "orbalix-host run has no --for yet"

work=$(mktemp -d)
netns_on_exit "rm -rf '$work'"
netns_pair kvx

# The example device with its port on veth-dev and an address inside the namespaces; the interface
# takes the station's MAC, since an adapter reports its interface's. Without a linked object the
# component follows the adapter's link itself (with one, only once an operating mode is configured).
mac=$(netns_device_json "$KOLVARIS_SOURCE_DIR/examples/device.json" "$work/device.json" "$DEV_IP" unlinked)
ip -n "$NETNS_DEV" link set veth-dev address "$mac"
ip -n "$NETNS_PEER" address add "$PEER_IP/24" dev veth-peer
if ip -n "$NETNS_DEV" -4 address show dev veth-dev | grep -q inet; then fail "the kernel owns an address on veth-dev"; fi

ip netns exec "$NETNS_DEV" "$ORBALIX_HOST" run "$work/device.json" --module "$KOLVARIS_MODULE" \
    --for "$HOST_SECONDS" >"$work/host.log" 2>&1 &
host_pid=$!
netns_on_exit "kill -TERM $host_pid; sleep 0.5; kill -KILL $host_pid"
netns_wait_running "$work/host.log" "$host_pid"
grep -q 'interface veth-dev: bound' "$work/host.log" || {
    err=$(grep 'orbalix-host: .* port 0: ' "$work/host.log" || true)
    [ -z "$err" ] || fail "the host could not bind veth-dev: $err"
    not_yet "orbalix-host does not bind scenario ports to interfaces yet"
}
grep -q '^running in' "$work/host.log" || fail "the device did not reach Op"

# Host summary line of the interface, once the host has stopped.
stop_host()
{
    kill -TERM "$host_pid" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$host_pid" 2>/dev/null || break; sleep 0.1; done
    summary=$(grep 'interface veth-dev: polls' "$work/host.log" || true)
}

# ARP and ping, captured on the peer's end.
ip netns exec "$NETNS_PEER" dumpcap -q -i veth-peer -f 'arp or icmp' -w "$work/answers.pcapng" 2>"$work/dumpcap.log" &
cap_pid=$!
netns_on_exit "kill -TERM $cap_pid"
for _ in $(seq 1 50); do [ -s "$work/answers.pcapng" ] && break; sleep 0.1; done
if arping -V 2>&1 | grep -qi iputils; then
    arping_cmd=(arping -b -c 3 -w 5 -I veth-peer "$DEV_IP")  # -b: broadcast requests only
else
    arping_cmd=(arping -c 3 -w 5 -i veth-peer "$DEV_IP")  # this arping asks by broadcast for an IP
fi
arping_ok=0
ip netns exec "$NETNS_PEER" "${arping_cmd[@]}" >"$work/arping.log" 2>&1 && arping_ok=1
ping_ok=0
ip netns exec "$NETNS_PEER" ping -c 5 -i 0.2 -W 1 "$DEV_IP" >"$work/ping.log" 2>&1 && ping_ok=1
# Unicast requests to the station's MAC, as a kernel checks an entry it holds (Habets' arping -t; the
# iputils one has no such option and asks unicast only with -U/-A, which are announcements).
unicast_ok=skip
if ! arping -V 2>&1 | grep -qi iputils; then
    unicast_ok=0
    ip netns exec "$NETNS_PEER" arping -t "$mac" -c 3 -w 5 -i veth-peer "$DEV_IP" >"$work/arping-t.log" 2>&1 &&
        unicast_ok=1
fi
# The peer's kernel: reachable for half a second, then the entry is checked by unicast probes once a
# packet goes out to it. Ping replies do not confirm a neighbour, only the ARP replies do, so every
# probe must be answered for the entry to stay REACHABLE and the pings to go out.
ip netns exec "$NETNS_PEER" sysctl -qw net.ipv4.neigh.veth-peer.base_reachable_time_ms=500 \
    net.ipv4.neigh.veth-peer.delay_first_probe_time=1 net.ipv4.neigh.veth-peer.ucast_solicit=1 \
    net.ipv4.neigh.veth-peer.mcast_solicit=1
ip -n "$NETNS_PEER" neigh flush dev veth-peer
ip netns exec "$NETNS_PEER" ping -c 30 -i 0.2 -W 1 "$DEV_IP" >"$work/neigh-ping.log" 2>&1 &
neigh_ping=$!
: >"$work/neigh.log"
for _ in $(seq 1 30); do
    ip -n "$NETNS_PEER" neigh show dev veth-peer "$DEV_IP" >>"$work/neigh.log"
    sleep 0.2
done
wait "$neigh_ping" || true
neigh_final=$(ip -n "$NETNS_PEER" neigh show dev veth-peer "$DEV_IP")
sleep 0.3
kill -TERM "$cap_pid" 2>/dev/null || true
wait "$cap_pid" 2>/dev/null || true

module_arp=$(tshark -r "$work/answers.pcapng" -Y "arp.opcode == 2 && arp.src.proto_ipv4 == $DEV_IP && eth.src == $mac" \
    2>/dev/null | wc -l)
module_echo=$(tshark -r "$work/answers.pcapng" -Y "icmp.type == 0 && ip.src == $DEV_IP && eth.src == $mac" \
    2>/dev/null | wc -l)
if [ "$module_arp" -eq 0 ] && [ "$module_echo" -eq 0 ]; then
    stop_host
    polls=$(sed -n 's/.*polls \([0-9]*\),.*/\1/p' <<<"$summary")
    [ -n "$summary" ] || fail "the module answered nothing and the host printed no interface summary"
    [ "${polls:-0}" -gt 0 ] || not_yet "the module never polled its adapter (cycles not running yet): $summary"
    not_yet "the module answers neither ARP nor ICMP yet: $summary"
fi
[ "$arping_ok" = 1 ] || fail "arping got no answer: $(cat "$work/arping.log")"
[ "$ping_ok" = 1 ] || fail "ping got no answer: $(cat "$work/ping.log")"
[ "$module_arp" -ge 1 ] || fail "no ARP reply from $mac in the capture"
[ "$module_echo" -ge 5 ] || fail "$module_echo of 5 echo replies from $mac in the capture"
"$lint" "$work/answers.pcapng" || fail "captured frames are not clean"
echo "ARP: $module_arp replies, ping: $module_echo replies, capture clean"

# Unicast ARP: arping -t answered, and the kernel's probes (unicast requests to the MAC) each answered.
case $unicast_ok in
    1) echo "arping -t $mac: $(grep -c 'bytes from' "$work/arping-t.log") replies" ;;
    0) fail "arping -t $mac got no answer: $(cat "$work/arping-t.log")" ;;
    *) echo "arping -t: not this arping (iputils)" ;;
esac
probes=$(tshark -r "$work/answers.pcapng" -Y "arp.opcode == 1 && eth.dst == $mac && arp.dst.proto_ipv4 == $DEV_IP" \
    2>/dev/null | wc -l)
requests=$(tshark -r "$work/answers.pcapng" -Y "arp.opcode == 1 && arp.dst.proto_ipv4 == $DEV_IP" 2>/dev/null | wc -l)
[ "$probes" -ge 6 ] || fail "$probes unicast requests (arping -t 3, the kernel's probes with reachable time 0.5 s)"
[ "$module_arp" -ge "$requests" ] || fail "$module_arp ARP replies to $requests requests ($probes unicast)"
if grep -q 'FAILED\|INCOMPLETE' "$work/neigh.log"; then
    fail "the neighbour entry failed: $(sort "$work/neigh.log" | uniq -c | tr '\n' ';')"
fi
tail -n 5 "$work/neigh.log" | grep -q REACHABLE ||
    fail "the neighbour entry not REACHABLE in the last second: $(tail -n 5 "$work/neigh.log" | tr '\n' ';') $neigh_final"
grep -q ' 0% packet loss' "$work/neigh-ping.log" || fail "pings lost while the entry was checked: $(tail -2 "$work/neigh-ping.log")"
echo "neighbour entry: $requests ARP requests ($probes unicast), $module_arp answered, $(sort -u "$work/neigh.log" | awk '{print $NF}' | sort -u | tr '\n' ' ')"

# Ten seconds of broadcast storm while pinging five times a second.
ip netns exec "$NETNS_PEER" ping -c $((STORM_SECONDS * 5)) -i 0.2 -W 1 "$DEV_IP" >"$work/storm-ping.log" 2>&1 &
ping_pid=$!
ip netns exec "$NETNS_PEER" /usr/bin/python3 "$here/broadcast_storm.py" veth-peer "$STORM_SECONDS" "$STORM_RATE" \
    "$DEV_IP" >"$work/storm.log" 2>&1 || fail "storm: $(cat "$work/storm.log")"
wait "$ping_pid" || true
cat "$work/storm.log"
received=$(sed -n 's/.* \([0-9]*\) received.*/\1/p' "$work/storm-ping.log")
sent=$((STORM_SECONDS * 5))
echo "ping during the storm: ${received:-0} of $sent answered"
kill -0 "$host_pid" 2>/dev/null || fail "the host died in the storm"
[ "${received:-0}" -ge $((sent * 9 / 10)) ] || fail "only ${received:-0} of $sent pings answered in the storm"
stop_host
echo "$summary"
grep -q '^live allocations: 0$' "$work/host.log" || fail "host run leaked or did not finish"
echo "PASS"
