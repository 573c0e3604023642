#!/usr/bin/env bash
# Malformed frames from a broken or hostile peer (malformed_frames.py, raw frames from a second network
# namespace) against the example device and then the example controller, each in orbalix-host --realtime
# on a veth: DCP, LLDP, SNMP, IP/UDP, RPC, RT, RTA, PTCP and MRP frames cut short, with lengths past their
# frame or absurd values, and random mutations of good frames. After each batch the host must still run
# and the station must answer DCP Identify and ARP (the device also an SNMP Get, a walk of its LLDP MIB
# and an RPC Read Implicit). Run with the sanitizer build's host and module, a report ends the host.
# Exit 77 (skip) without root or the tools; KOLVARIS_PEER_STRICT=1 (CI) turns a skip into a failure.
set -euo pipefail
: "${ORBALIX_HOST:?}" "${KOLVARIS_MODULE:?}" "${KOLVARIS_SOURCE_DIR:?}"
here=$(cd "$(dirname "$0")" && pwd)
source "$KOLVARIS_SOURCE_DIR/scripts/netns.sh"

PEER_IP=192.168.0.2

fail() { echo "FAIL: $*"; exit 1; }

netns_require
netns_need_tools snmpwalk
netns_need_python scapy
netns_host_runs_for || netns_skip "orbalix-host has no --for"
netns_workdir

# ROLE SCENARIO STATION-IP NAME: one host run with the peer's cases against it.
run_role()
{
    local role=$1 scenario=$2 ip=$3 name=$4 mac rc=0
    netns_pair "kvxm${role:0:1}"
    if [ "$role" = device ]; then
        mac=$(netns_device_json "$scenario" "$work/$role.json" "$ip" unlinked)
    else
        # The controller's own station keeps the example's MAC and address; its port goes on veth-dev.
        mac=02:00:5e:10:00:00
        /usr/bin/python3 - "$scenario" "$work/$role.json" <<'EOF'
import json, sys
s = json.load(open(sys.argv[1]))
s["components"][0]["ports"] = [{"interface": "veth-dev"}]
json.dump(s, open(sys.argv[2], "w"), indent=2)
EOF
    fi
    ip -n "$NETNS_DEV" link set veth-dev address "$mac"
    ip -n "$NETNS_PEER" address add "$PEER_IP/24" dev veth-peer
    log="$work/host-$role.log"
    netns_host_start "$work/$role.json" "$log" 300
    kill -0 "$NETNS_HOST_PID" 2>/dev/null || { tail -n 20 "$log"; fail "$role: the host did not start"; }
    ip netns exec "$NETNS_PEER" /usr/bin/python3 "$here/malformed_frames.py" veth-peer "$role" "$mac" "$ip" \
        "$PEER_IP" "$name" "$NETNS_HOST_PID" || rc=$?
    netns_host_stop
    if [ "$rc" != 0 ] || grep -q "runtime error\|AddressSanitizer" "$log"; then
        tail -n 30 "$log"
        fail "$role: malformed frames (exit $rc)"
    fi
}

run_role device "$KOLVARIS_SOURCE_DIR/examples/device.json" 192.168.0.10 orbalix-device
run_role controller "$KOLVARIS_SOURCE_DIR/examples/controller.json" 192.168.0.1 orbalix-controller
echo "PASS"
