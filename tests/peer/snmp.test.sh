#!/usr/bin/env bash
# The device's SNMP agent against net-snmp's tools from the peer namespace, with lldpd beside them as
# the device's LLDP neighbour. controller.py switches the agent on (record 0x8200, value 2); then
# snmpwalk in v1 and v2c of system, interfaces, snmp and the LLDP MIB, snmpbulkwalk against the v2c
# walk, the remote table against lldpcli's view of lldpd, snmpset of the three texts surviving a restart
# of orbalix-host on one --state directory, a wrong community and a Set with the read-only community
# dropped and counted. Every frame on the peer's end is captured and must pass pcap-lint.
# Exit 77 (skip) without root or the tools; KOLVARIS_PEER_STRICT=1 turns a missing tool into a failure.
set -euo pipefail
: "${ORBALIX_HOST:?}" "${KOLVARIS_MODULE:?}" "${KOLVARIS_SOURCE_DIR:?}"
here=$(cd "$(dirname "$0")" && pwd)
source "$KOLVARIS_SOURCE_DIR/scripts/netns.sh"

DEV_IP=10.200.24.2
PEER_IP=10.200.24.1
RO=peer-read
RW=peer-write
HOST_SECONDS=120

fail() { echo "FAIL: $*"; [ -f "${log:-}" ] && sed 's/^/  host: /' "$log" | tail -n 30; exit 1; }

netns_require
netns_need_tools dumpcap tshark lldpd lldpcli snmpget snmpwalk snmpbulkwalk snmpset
netns_need_python scapy.contrib.pnio_rpc
lint=$(netns_pcap_lint) || fail "pcap-lint not found"
netns_host_runs_for || fail "orbalix-host run has no --for"

work=$(mktemp -d)
chmod 755 "$work"
netns_on_exit "rm -rf '$work'"
[ -z "${KOLVARIS_PEER_KEEP:-}" ] || netns_on_exit "mkdir -p '$KOLVARIS_PEER_KEEP' && cp -r '$work'/. '$KOLVARIS_PEER_KEEP'/"
netns_pair kvxs

mac=$(netns_device_json "$here/device_io.json" "$work/device.json" "$DEV_IP" unlinked)
/usr/bin/python3 - "$work/device.json" "$RO" "$RW" <<'EOF'
import json, sys
path, ro, rw = sys.argv[1:4]
s = json.load(open(path))
s["components"][0]["SNMP"] = {"readCommunity": ro, "writeCommunity": rw}
json.dump(s, open(path, "w"), indent=2)
EOF
ip -n "$NETNS_DEV" link set veth-dev address "$mac"
ip -n "$NETNS_PEER" address add "$PEER_IP/24" dev veth-peer
name=$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["components"][0]["stations"][0]["NameOfStation"])' "$work/device.json")

host_pid=""
cap_pid=""
lldpd_pid=""
state="$work/state"
mkdir -p "$state"
stop_host()
{
    [ -n "$host_pid" ] || return 0
    kill -TERM "$host_pid" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$host_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$host_pid" 2>/dev/null || true
    wait "$host_pid" 2>/dev/null || true
    host_pid=""
}
start_host()
{
    log="$work/host$1.log"
    ip netns exec "$NETNS_DEV" "$ORBALIX_HOST" run "$work/device.json" --module "$KOLVARIS_MODULE" --realtime \
        --state "$state" --for "$HOST_SECONDS" >"$log" 2>&1 &
    host_pid=$!
    netns_wait_running "$log" "$host_pid"
    grep -q '^running in' "$log" || fail "the device did not reach Op"
    ip netns exec "$NETNS_PEER" /usr/bin/python3 "$here/controller.py" snmp-on --iface veth-peer \
        --scenario "$work/device.json" --device-ip "$DEV_IP" >"$work/controller$1.log" 2>&1 ||
        { sed 's/^/  /' "$work/controller$1.log"; fail "controller.py snmp-on"; }
}
stop_capture()
{
    [ -n "$cap_pid" ] || return 0
    kill -TERM "$cap_pid" 2>/dev/null || true
    wait "$cap_pid" 2>/dev/null || true
    cap_pid=""
}
stop_lldpd()
{
    [ -n "$lldpd_pid" ] || return 0
    kill -TERM -- "-$lldpd_pid" 2>/dev/null || true
    wait "$lldpd_pid" 2>/dev/null || true
    lldpd_pid=""
}
netns_on_exit stop_capture
netns_on_exit stop_host
netns_on_exit stop_lldpd

pcap="$work/snmp.pcapng"
ip netns exec "$NETNS_PEER" dumpcap -q -i veth-peer -f "udp port 161" -w "$pcap" 2>"$work/dumpcap.log" &
cap_pid=$!
for _ in $(seq 1 50); do [ -s "$pcap" ] && break; sleep 0.1; done

# lldpd as the device's neighbour: its control socket in the work directory, a frame every second.
ip netns exec "$NETNS_PEER" setsid lldpd -d -u "$work/lldpd.sock" -I veth-peer >"$work/lldpd.log" 2>&1 &
lldpd_pid=$!
for _ in $(seq 1 50); do
    ip netns exec "$NETNS_PEER" lldpcli -u "$work/lldpd.sock" show configuration >/dev/null 2>&1 && break
    sleep 0.1
done
ip netns exec "$NETNS_PEER" lldpcli -u "$work/lldpd.sock" configure lldp tx-interval 1 >/dev/null

start_host 1
peer() { ip netns exec "$NETNS_PEER" env MIBS= MIBDIRS= SNMP_PERSISTENT_DIR="$work/snmp" "$@"; }
opts=(-On -m "" -t 2 -r 1)
walk() { peer snmpwalk "${opts[@]}" "$@"; }

# The walks are compared with each other: lldpd's first frame must not land between them, so they
# start once the remote table holds its neighbour (checked against lldpcli further down).
for _ in $(seq 1 100); do
    walk -v 2c -c "$RO" "$DEV_IP" 1.0.8802.1.1.2.1.4.1.1.5 2>/dev/null | grep -q '^\.' && break
    sleep 0.1
done
# Walks in both versions: the same objects, in ascending order (net-snmp checks), ending cleanly.
for v in 1 2c; do
    for root in 1.3.6.1.2.1.1 1.3.6.1.2.1.2 1.3.6.1.2.1.11 1.0.8802.1.1.2; do
        walk -v "$v" -c "$RO" "$DEV_IP" "$root" >"$work/walk-$v-$root.txt" 2>"$work/walk-$v-$root.err" ||
            fail "snmpwalk -v$v $root: $(cat "$work/walk-$v-$root.err")"
        ! grep -q "OID not increasing" "$work/walk-$v-$root.err" || fail "snmpwalk -v$v $root: OID not increasing"
    done
done
for root in 1.3.6.1.2.1.1 1.3.6.1.2.1.2 1.0.8802.1.1.2; do
    # Counters and up-time move between the walks: compare the OIDs and the texts.
    strip() { grep -v -e 'Timeticks' -e 'Counter32' "$1"; }
    diff <(strip "$work/walk-1-$root.txt") <(strip "$work/walk-2c-$root.txt") >/dev/null ||
        fail "v1 and v2c walks of $root differ"
done
n=$(grep -c "^\." "$work/walk-1-1.3.6.1.2.1.1.txt")
[ "$n" -eq 7 ] || fail "system walk has $n objects"
grep -q "^.1.3.6.1.2.1.1.2.0 = OID: .1.3.6.1.4.1.20055$" "$work/walk-1-1.3.6.1.2.1.1.txt" || fail "sysObjectID"
grep -q "^.1.3.6.1.2.1.2.1.0 = INTEGER: 2$" "$work/walk-1-1.3.6.1.2.1.2.txt" || fail "ifNumber (one port and the interface)"
grep -qi "^.1.3.6.1.2.1.2.2.1.6.2 = STRING: $mac" "$work/walk-1-1.3.6.1.2.1.2.txt" ||
    grep -qi "^.1.3.6.1.2.1.2.2.1.6.2 = Hex-STRING: $(echo "$mac" | tr ':' ' ' | tr a-f A-F)" "$work/walk-1-1.3.6.1.2.1.2.txt" ||
    fail "ifPhysAddress of the interface is not $mac"
grep -q "^.1.0.8802.1.1.2.1.3.2.0 = STRING: \"$name\"$" "$work/walk-1-1.0.8802.1.1.2.txt" || fail "lldpLocChassisId"
grep -q "^.1.0.8802.1.1.2.1.3.8.1.2.1.4.${DEV_IP}" "$work/walk-1-1.0.8802.1.1.2.txt" || fail "management address"
echo "  walks: v1 and v2c agree over system ($n), interfaces, snmp and the LLDP MIB"

peer snmpbulkwalk "${opts[@]}" -v 2c -c "$RO" "$DEV_IP" 1.0.8802.1.1.2 >"$work/bulk.txt" 2>"$work/bulk.err" ||
    fail "snmpbulkwalk: $(cat "$work/bulk.err")"
diff <(grep -v -e Timeticks -e Counter32 "$work/walk-2c-1.0.8802.1.1.2.txt") \
     <(grep -v -e Timeticks -e Counter32 "$work/bulk.txt") >/dev/null || fail "snmpbulkwalk differs from snmpwalk"
echo "  snmpbulkwalk agrees with snmpwalk ($(wc -l <"$work/bulk.txt") objects)"

# lldpd's chassis as lldpcli shows it in the device's remote table.
chassis=""
for _ in $(seq 1 40); do
    chassis=$(peer lldpcli -u "$work/lldpd.sock" -f keyvalue show chassis 2>/dev/null |
              sed -n 's/^local-chassis\.chassis\.\(mac\|id\)=\(.*\)$/\2/p' | head -1 || true)
    [ -n "$chassis" ] || chassis=$(peer lldpcli -u "$work/lldpd.sock" -f keyvalue show chassis | sed -n 's/.*\.id=\(.*\)$/\1/p' | head -1)
    remote=$(walk -v 2c -c "$RO" "$DEV_IP" 1.0.8802.1.1.2.1.4.1.1.5 2>/dev/null || true)
    [ -n "$remote" ] && echo "$remote" | grep -qi "$(echo "$chassis" | tr -d ':' | sed 's/../& /g;s/ $//')\|$chassis" && break
    sleep 0.5
done
[ -n "$chassis" ] || fail "lldpcli shows no chassis id of lldpd"
echo "$remote" | grep -qi "$(echo "$chassis" | tr -d ':' | sed 's/../& /g;s/ $//')\|$chassis" ||
    fail "the remote table does not hold lldpd's chassis $chassis: $remote"
echo "  remote table: lldpd's chassis $chassis"

# Set of the three texts with the read-write community, then a restart on the same state.
peer snmpset "${opts[@]}" -v 2c -c "$RW" "$DEV_IP" 1.3.6.1.2.1.1.4.0 s "peer contact" 1.3.6.1.2.1.1.5.0 s "peer-name" \
    1.3.6.1.2.1.1.6.0 s "hall 24" >"$work/set.txt" 2>&1 || fail "snmpset: $(cat "$work/set.txt")"
# A wrong community: no answer; a Set with the read-only one: refused.
! peer snmpget -On -m "" -t 1 -r 0 -v 2c -c wrong "$DEV_IP" 1.3.6.1.2.1.1.5.0 >/dev/null 2>&1 || fail "a wrong community was answered"
! peer snmpset -On -m "" -t 1 -r 0 -v 2c -c "$RO" "$DEV_IP" 1.3.6.1.2.1.1.5.0 s x >/dev/null 2>&1 || fail "a Set with the read-only community was answered"
counters=$(peer snmpget "${opts[@]}" -v 2c -c "$RO" "$DEV_IP" 1.3.6.1.2.1.11.4.0 1.3.6.1.2.1.11.5.0)
echo "$counters" | grep -q "11.4.0 = Counter32: [1-9]" || fail "snmpInBadCommunityNames did not grow: $counters"
echo "$counters" | grep -q "11.5.0 = Counter32: [1-9]" || fail "snmpInBadCommunityUses did not grow: $counters"
echo "  wrong community and read-only Set dropped and counted"
stop_host
start_host 2
texts=$(peer snmpget "${opts[@]}" -v 1 -c "$RO" "$DEV_IP" 1.3.6.1.2.1.1.4.0 1.3.6.1.2.1.1.5.0 1.3.6.1.2.1.1.6.0)
echo "$texts" | grep -q '1.4.0 = STRING: "peer contact"' || fail "sysContact after the restart: $texts"
echo "$texts" | grep -q '1.5.0 = STRING: "peer-name"' || fail "sysName after the restart: $texts"
echo "$texts" | grep -q '1.6.0 = STRING: "hall 24"' || fail "sysLocation after the restart: $texts"
echo "  sysContact, sysName and sysLocation survive a restart"

sleep 0.3
stop_capture
stop_host
grep -q '^live allocations: 0$' "$log" || fail "the host run leaked or did not finish"
# The peer's kernel leaves its UDP checksums to the veth's offload: its requests carry a partial one
# on the wire it is captured from. The device's answers must be clean.
"$lint" --allow "Bad checksum [^	]*	(get|get-next|getBulk|set)-?[Rr]equest" "$pcap" ||
    fail "captured frames are not clean"
echo "  capture: $(tshark -r "$pcap" 2>/dev/null | wc -l) SNMP frames, clean"
echo "snmp: 1 passed, 0 failed"
