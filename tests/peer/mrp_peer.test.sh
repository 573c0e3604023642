#!/usr/bin/env bash
# MRP: an MRP manager in orbalix-host (controller role, both ring ports on veths) against mrp_peer.py,
# which plays the rest of the ring from the peer namespace: relaying closes the ring, stopping it or a
# client's LinkDown opens it, a LinkUp closes it again and another domain's frames change nothing.
# Then an MRP client (device role) on the same veths against mrp_peer.py --client, which plays its
# manager: the client forwards, reports a lost and a returned ring link and takes a TopologyChange.
# No Debian package is an independent MRP node, so the peer is scapy-free raw frames. Every frame on
# both peer ends is captured and must pass pcap-lint; the host run must end with nothing allocated.
# Exit 77 (skip) without root or the tools; KOLVARIS_PEER_STRICT=1 turns a missing tool into a failure.
set -euo pipefail
: "${ORBALIX_HOST:?}" "${KOLVARIS_MODULE:?}" "${KOLVARIS_SOURCE_DIR:?}"
here=$(cd "$(dirname "$0")" && pwd)
source "$KOLVARIS_SOURCE_DIR/scripts/netns.sh"

HOST_SECONDS=60

fail() { echo "FAIL: $*"; [ -f "${log:-}" ] && sed 's/^/  host: /' "$log" | tail -n 40; exit 1; }

netns_require
netns_need_tools dumpcap tshark
lint=$(netns_pcap_lint) || fail "pcap-lint not found"
netns_host_runs_for || fail "orbalix-host run has no --for"

netns_workdir
netns_pair kvxm
# The second ring port.
ip -n "$NETNS_DEV" link add veth-dev2 type veth peer name veth-peer2 netns "$NETNS_PEER"
ip netns exec "$NETNS_DEV" sh -c "echo 1 > /proc/sys/net/ipv6/conf/veth-dev2/disable_ipv6"
ip netns exec "$NETNS_PEER" sh -c "echo 1 > /proc/sys/net/ipv6/conf/veth-peer2/disable_ipv6"
ip -n "$NETNS_DEV" link set veth-dev2 up
ip -n "$NETNS_PEER" link set veth-peer2 up

domain=$(/usr/bin/python3 -c "import json,sys; d=json.load(open(sys.argv[1]))['components'][0]['MRP']['domains'][0]; print(d['UUID'], d['testIntervalMs'], d['testCount'])" "$here/mrp_manager.json")
read -r uuid test_ms test_count <<<"$domain"

# One host run (NAME: "manager" or "client") against mrp_peer.py with the given options, both peer ends
# captured into NAME1.pcapng and NAME2.pcapng, which must be clean.
run_ring() {
    local name=$1 scenario=$2 rc=0 pcap
    shift 2
    log="$work/$name.log"
    netns_capture_start "$work/${name}1.pcapng" veth-peer
    local cap1=$NETNS_CAPTURE_PID
    netns_capture_start "$work/${name}2.pcapng" veth-peer2
    local cap2=$NETNS_CAPTURE_PID
    netns_host_start "$scenario" "$log" "$HOST_SECONDS"
    grep -q '^running in' "$log" || fail "the $name did not reach Op"
    grep -q 'MRP ring switch' "$log" || fail "no ring switch between the $name's ports"
    ip netns exec "$NETNS_PEER" /usr/bin/python3 "$here/mrp_peer.py" --ports veth-peer veth-peer2 --domain "$uuid" \
        "$@" >"$work/$name-peer.log" 2>&1 || rc=$?
    sleep 0.3
    netns_capture_stop "$cap1"
    netns_capture_stop "$cap2"
    netns_host_stop
    sed 's/^/  /' "$work/$name-peer.log"
    [ "$rc" -eq 0 ] || fail "mrp_peer.py against the $name exited $rc"
    grep -q '^live allocations: 0$' "$log" || fail "the $name's host run leaked or did not finish"
    for pcap in "$work/${name}1.pcapng" "$work/${name}2.pcapng"; do
        "$lint" "$pcap" || fail "$(basename "$pcap"): captured frames are not clean"
    done
}

run_ring manager "$here/mrp_manager.json" --test-ms "$test_ms" --test-count "$test_count"
for pcap in "$work/manager1.pcapng" "$work/manager2.pcapng"; do
    tests=$(tshark -r "$pcap" -Y 'pn_mrp.type == 0x02' 2>/dev/null | wc -l)
    changes=$(tshark -r "$pcap" -Y 'pn_mrp.type == 0x03' 2>/dev/null | wc -l)
    [ "$tests" -ge 10 ] && [ "$changes" -ge 1 ] || fail "$(basename "$pcap"): $tests MRP_Test, $changes TopologyChange"
    echo "  $(basename "$pcap"): $tests MRP_Test, $changes TopologyChange, clean"
done
run_ring client "$here/mrp_client.json" --client
echo "mrp: 2 passed, 0 failed"
