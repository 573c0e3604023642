#!/usr/bin/env bash
# The device module on one end of a veth pair (orbalix-host, port bound to the interface), asked from
# a second network namespace: ARP requests (arping, broadcast and unicast to the station's MAC with
# arping -t) and echo requests (ping) to its address are answered by the module itself (the kernel owns
# no address there), every request in the capture within a second, also the unicast probes of the peer
# kernel's neighbour checks; the captured frames pass pcap-lint, and it keeps answering pings through a ten-second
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
netns_capture_start "$work/answers.pcapng" veth-peer "$NETNS_PEER" 'arp or icmp'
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
# The peer's kernel: reachable for half a second, then the entry is checked by unicast probes to the
# station's MAC once a packet goes out to it, so thirty pings draw a steady stream of unicast requests.
# What counts is what the module does with them, read from the capture below, not the kernel's entry
# state, which passes through STALE, DELAY and PROBE by design.
ip netns exec "$NETNS_PEER" sysctl -qw net.ipv4.neigh.veth-peer.base_reachable_time_ms=500 \
    net.ipv4.neigh.veth-peer.delay_first_probe_time=1 net.ipv4.neigh.veth-peer.ucast_solicit=3 \
    net.ipv4.neigh.veth-peer.mcast_solicit=3
ip -n "$NETNS_PEER" neigh flush dev veth-peer
ip netns exec "$NETNS_PEER" ping -c 30 -i 0.2 -W 3 "$DEV_IP" >"$work/neigh-ping.log" 2>&1 || true
netns_capture_stop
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
# Every request in the capture answered, and soon: each ARP request (broadcast or unicast) by the next
# unanswered reply of the module, each echo request by the reply with its id and sequence. A peer's
# kernel waits a second before it asks again, so that is the bound.
REPLY_BOUND_S=1
tshark -r "$work/answers.pcapng" -T fields -E separator=/t \
    -e frame.time_relative -e arp.opcode -e eth.dst -e eth.src -e arp.dst.proto_ipv4 -e arp.src.proto_ipv4 \
    -e icmp.type -e icmp.ident -e icmp.seq -e ip.dst -e ip.src 2>/dev/null >"$work/answers.tsv"
read -r arp_req arp_ucast arp_late arp_open echo_req echo_late echo_open worst < <(
    awk -F'\t' -v dev="$DEV_IP" -v mac="$mac" -v bound="$REPLY_BOUND_S" '
        $2 == 1 && $5 == dev { q[qt++] = $1; req++; if ($3 == mac) ucast++ }
        $2 == 2 && $6 == dev && $4 == mac && qh < qt { d = $1 - q[qh++]; if (d > bound) late++; if (d > w) w = d }
        $7 == 8 && $10 == dev { e[$8 "/" $9] = $1; ereq++ }
        $7 == 0 && $11 == dev && $4 == mac && (($8 "/" $9) in e) {
            d = $1 - e[$8 "/" $9]; delete e[$8 "/" $9]; if (d > bound) elate++; if (d > w) w = d }
        END { n = 0; for (k in e) n++
              printf "%d %d %d %d %d %d %d %.3f\n", req, ucast, late, qt - qh, ereq, elate, n, w }' \
        "$work/answers.tsv")
echo "ARP: $arp_req requests ($arp_ucast unicast), $arp_open unanswered, $arp_late later than ${REPLY_BOUND_S} s;" \
    "echo: $echo_req requests, $echo_open unanswered, $echo_late late; slowest answer $worst s"
[ "$arp_ucast" -ge 3 ] || fail "only $arp_ucast unicast ARP requests: the kernel's probes or arping -t did not run"
[ "$arp_req" -gt "$arp_ucast" ] || fail "no broadcast ARP request in the capture"
[ "$arp_open" = 0 ] || fail "$arp_open of $arp_req ARP requests unanswered"
[ "$arp_late" = 0 ] || fail "$arp_late ARP requests answered later than ${REPLY_BOUND_S} s"
[ "$echo_open" = 0 ] || fail "$echo_open of $echo_req echo requests unanswered"
[ "$echo_late" = 0 ] || fail "$echo_late echo requests answered later than ${REPLY_BOUND_S} s"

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
