#!/usr/bin/env bash
# The device's SNMP agent against net-snmp's tools from the peer namespace, with lldpd beside them as the
# device's LLDP neighbour. The agent is on from the start (the scenario's SNMP mode, 2 by default).
# snmpwalk in v1 and v2c of system, interfaces, snmp and the LLDP MIB (no not-accessible index columns,
# the management address on ifIndex 1, the TLVs sent as BITS, the remote capabilities as BITS), of
# 1.3.6.1 and of everything from .1 (ascending, ending cleanly), two walkers at once for ten rounds,
# snmpbulkwalk -Cr1000 and -Cr65535 complete against the v2c walks, snmpbulkget with non-repeaters,
# snmpget of missing objects (noSuchObject, noSuchInstance; noSuchName in v1), the ifTable's packet
# counters moving, the remote table against lldpcli's view of lldpd (its statistics: a second
# neighbour moves the last change, inserts less deletes the rows), snmpset of the three texts (the new
# sysName in the LLDP frames as lldpcli shows them), Set errors (wrongType, wrongLength, wrongValue for a
# NUL the text cannot hold, noCreation, notWritable; badValue and noSuchName in v1), a wrong community
# and a Set with the read-only community dropped and counted. controller.py then sets the mode to 1 (record 0x8200): after a restart of
# orbalix-host on one --state directory the texts and the read-only mode are kept. Every SNMP frame on
# the peer's end is captured and must pass pcap-lint. Exit 77 (skip) without root or the tools;
# KOLVARIS_PEER_STRICT=1 turns a missing tool into a failure.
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

netns_peer_setup kvxs lldpd lldpcli snmpget snmpwalk snmpbulkwalk snmpbulkget snmpset
chmod 755 "$work"
netns_host_runs_for || fail "orbalix-host run has no --for"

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

lldpd_pid=""
state="$work/state"
mkdir -p "$state"
start_host()
{
    log="$work/host$1.log"
    netns_host_start "$work/device.json" "$log" "$HOST_SECONDS" "" --state "$state"
    grep -q '^running in' "$log" || fail "the device did not reach Op"
}
stop_lldpd()
{
    [ -n "$lldpd_pid" ] || return 0
    kill -TERM -- "-$lldpd_pid" 2>/dev/null || true
    wait "$lldpd_pid" 2>/dev/null || true
    lldpd_pid=""
}
netns_on_exit stop_lldpd

pcap="$work/snmp.pcapng"
netns_capture_start "$pcap" veth-peer "$NETNS_PEER" "udp port 161"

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
    walk -v 2c -c "$RO" "$DEV_IP" 1.0.8802.1.1.2.1.4.1.1.5 2>/dev/null | grep -q '^\.1\.0\.8802\.1\.1\.2\.1\.4\.1\.1\.5\.' && break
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
lldpwalk="$work/walk-1-1.0.8802.1.1.2.txt"
grep -q "^.1.0.8802.1.1.2.1.3.2.0 = STRING: \"$name\"$" "$lldpwalk" || fail "lldpLocChassisId"
# The management address row: its index columns (subtype, address) are not accessible; the interface
# it names is ifIndex 1, as in the LLDP frame, and that row exists.
grep -q "^.1.0.8802.1.1.2.1.3.8.1.5.1.4.${DEV_IP} = INTEGER: 1$" "$lldpwalk" || fail "lldpLocManAddrIfId is not 1"
grep -q "^.1.3.6.1.2.1.2.2.1.1.1 = INTEGER: 1$" "$work/walk-1-1.3.6.1.2.1.2.txt" || fail "no ifIndex 1"
for column in 3.8.1.1 3.8.1.2 4.1.1.1 4.1.1.2 4.1.1.3 4.2.1.1 4.2.1.2; do
    ! grep -q "^.1.0.8802.1.1.2.1.$column\." "$lldpwalk" || fail "the walk returns the index column .$column"
done
# portDesc, sysName and sysDesc, the TLVs the frames carry, as BITS.
grep -q "^.1.0.8802.1.1.2.1.1.6.1.4.1 = Hex-STRING: E0 *$" "$lldpwalk" ||
    fail "lldpPortConfigTLVsTxEnable: $(grep '^.1.0.8802.1.1.2.1.1.6.1.4.1 ' "$lldpwalk")"
caps=$(grep "^.1.0.8802.1.1.2.1.4.1.1.1[12]\." "$lldpwalk" || true)
[ -n "$caps" ] || fail "no lldpRemSysCapSupported/Enabled in the walk"
! grep -q INTEGER <<<"$caps" || fail "remote capabilities are not BITS: $caps"
echo "  walks: v1 and v2c agree over system ($n), interfaces, snmp and the LLDP MIB; index columns left out"

# From 1.3.6.1, the first root users type, and from .1, the top of everything: every object in
# ascending OID order (snmpwalk checks it), exit 0 and nothing on stderr; v1 ends at noSuchName ("End
# of MIB"), v2c at endOfMibView. The LLDP MIB (1.0.8802) comes before mib-2.
oids() { grep -v -e 'No more variables' -e '^End of MIB' "$1" | sed -n 's/^\(\.[0-9.]*\) = .*/\1/p'; }
moving() { grep -v -e Timeticks -e Counter32 -e 'No more variables' -e '^End of MIB' "$1"; }
for v in 1 2c; do
    for root in 1.3.6.1 .1; do
        f="$work/all-$v$root.txt"
        walk -v "$v" -c "$RO" "$DEV_IP" "$root" >"$f" 2>"$f.err" || fail "snmpwalk -v$v $root: exit $?: $(cat "$f.err")"
        [ ! -s "$f.err" ] || fail "snmpwalk -v$v $root: $(cat "$f.err")"
        if [ "$v" = 1 ]; then end='^End of MIB$'; else end=' = No more variables left in this MIB View'; fi
        tail -n 1 "$f" | grep -q "$end" || fail "snmpwalk -v$v $root ends with: $(tail -n 1 "$f")"
    done
    diff <(oids "$work/all-${v}1.3.6.1.txt") <(oids "$work/all-$v.1.txt" | grep '^\.1\.3\.') >/dev/null ||
        fail "snmpwalk -v$v of .1 does not end with the walk of 1.3.6.1"
    diff <(moving "$work/walk-$v-1.0.8802.1.1.2.txt") <(moving "$work/all-$v.1.txt" | grep '^\.1\.0\.8802\.') \
        >/dev/null || fail "snmpwalk -v$v of .1 does not begin with the LLDP MIB's walk"
done
n=$(oids "$work/all-2c1.3.6.1.txt" | wc -l)
# system 7, ifNumber, 22 ifTable columns of a port and the interface, 28 of the snmp group
[ "$n" -eq $((7 + 1 + 22 * 2 + 28)) ] || fail "the walk of 1.3.6.1 has $n objects"
diff <(moving "$work/all-1.1.txt") <(moving "$work/all-2c.1.txt") >/dev/null || fail "v1 and v2c walks of .1 differ"
all=$(oids "$work/all-2c.1.txt" | wc -l)
echo "  snmpwalk -v1 and -v2c from 1.3.6.1 ($n objects) and from .1 ($all) end cleanly and agree"

# Two managers walking at once, ten times: each gets the whole list every time.
for round in $(seq 1 10); do
    walk -v 2c -c "$RO" "$DEV_IP" .1 >"$work/twin-a.txt" 2>&1 & a=$!
    walk -v 1 -c "$RO" "$DEV_IP" 1.3.6.1 >"$work/twin-b.txt" 2>&1 & b=$!
    wait "$a" || fail "round $round: the v2c walker failed: $(tail -n 3 "$work/twin-a.txt")"
    wait "$b" || fail "round $round: the v1 walker failed: $(tail -n 3 "$work/twin-b.txt")"
    diff <(oids "$work/all-2c.1.txt") <(oids "$work/twin-a.txt") >/dev/null ||
        fail "round $round: the v2c walker's list differs: $(tail -n 3 "$work/twin-a.txt")"
    diff <(oids "$work/all-11.3.6.1.txt") <(oids "$work/twin-b.txt") >/dev/null ||
        fail "round $round: the v1 walker's list differs: $(tail -n 3 "$work/twin-b.txt")"
done
echo "  two walkers at once: the same full lists in 10 of 10 rounds"

# GetBulk's non-repeaters: one non-repeater and three repetitions of the other binding; none at all
# with max-repetitions 0.
bulk=$(peer snmpbulkget "${opts[@]}" -v 2c -c "$RO" -Cn1 -Cr3 "$DEV_IP" 1.3.6.1.2.1.1.1.0 1.3.6.1.2.1.2.2.1.1 |
       sed -n 's/^\(\.[0-9.]*\) = .*/\1/p' | tr '\n' ' ')
[ "$bulk" = ".1.3.6.1.2.1.1.2.0 .1.3.6.1.2.1.2.2.1.1.1 .1.3.6.1.2.1.2.2.1.1.2 .1.3.6.1.2.1.2.2.1.2.1 " ] ||
    fail "snmpbulkget -Cn1 -Cr3: $bulk"
none=$(peer snmpbulkget "${opts[@]}" -v 2c -c "$RO" -Cn0 -Cr0 "$DEV_IP" 1.3.6.1.2.1.1.1.0)
[ -z "$none" ] || fail "snmpbulkget -Cr0: $none"
peer snmpbulkwalk "${opts[@]}" -Cn1 -Cr3 -v 2c -c "$RO" "$DEV_IP" .1 >"$work/bulk-n1.txt" 2>&1 ||
    fail "snmpbulkwalk -Cn1 -Cr3: $(tail -n 3 "$work/bulk-n1.txt")"
diff <(oids "$work/all-2c.1.txt") <(oids "$work/bulk-n1.txt") >/dev/null || fail "snmpbulkwalk -Cn1 -Cr3 differs from snmpwalk"
echo "  snmpbulkget -Cn1 -Cr3: 4 varbinds; -Cr0: none; snmpbulkwalk -Cn1 -Cr3 of .1 complete"

# Missing objects: v2c answers noSuchObject and noSuchInstance in place (exit 0), v1 noSuchName.
got=$(peer snmpget "${opts[@]}" -v 2c -c "$RO" "$DEV_IP" 1.3.6.1.2.1.1.8.0 1.3.6.1.2.1.1.1.1 1.3.6.1.2.1.1.7.0 2>&1) ||
    fail "snmpget -v2c of missing objects: $got"
grep -q "^.1.3.6.1.2.1.1.8.0 = No Such Object available" <<<"$got" || fail "sysDescr's neighbour 8.0: $got"
grep -q "^.1.3.6.1.2.1.1.1.1 = No Such Instance currently exists" <<<"$got" || fail "sysDescr.1: $got"
grep -q "^.1.3.6.1.2.1.1.7.0 = INTEGER: 78$" <<<"$got" || fail "sysServices beside them: $got"
! got=$(peer snmpget "${opts[@]}" -v 1 -c "$RO" "$DEV_IP" 1.3.6.1.2.1.1.8.0 2>&1) || fail "snmpget -v1 of a missing object: $got"
grep -q "Reason: (noSuchName)" <<<"$got" || fail "snmpget -v1 of a missing object: $got"
echo "  snmpget: noSuchObject and noSuchInstance (v2c, exit 0), noSuchName (v1)"

# GetBulk with as many repetitions as a manager may ask: the answers fill one frame each, and the walk
# is the same as snmpwalk's.
for reps in 1000 65535; do
    for root in 1.3.6.1.2.1 1.0.8802.1.1.2; do
        peer snmpbulkwalk "${opts[@]}" -Cr$reps -v 2c -c "$RO" "$DEV_IP" $root >"$work/bulk-$reps-$root.txt" \
            2>"$work/bulk-$reps-$root.err" || fail "snmpbulkwalk -Cr$reps $root: $(cat "$work/bulk-$reps-$root.err")"
    done
    # Each group's walk ends with net-snmp's "End of MIB" line (the agent's noSuchName); values that
    # move between the walks are left out.
    same() { grep -h -v -e Timeticks -e Counter32 -e '^End of MIB' "$@"; }
    same "$work/walk-2c-1.3.6.1.2.1.1.txt" "$work/walk-2c-1.3.6.1.2.1.2.txt" "$work/walk-2c-1.3.6.1.2.1.11.txt" \
        >"$work/mib2.txt"
    diff "$work/mib2.txt" <(same "$work/bulk-$reps-1.3.6.1.2.1.txt") >"$work/mib2.diff" ||
        fail "snmpbulkwalk -Cr$reps of mib-2 differs from snmpwalk: $(head -5 "$work/mib2.diff")"
    diff <(same "$work/walk-2c-1.0.8802.1.1.2.txt") <(same "$work/bulk-$reps-1.0.8802.1.1.2.txt") >"$work/lldp.diff" ||
        fail "snmpbulkwalk -Cr$reps of the LLDP MIB differs from snmpwalk: $(head -5 "$work/lldp.diff")"
done
echo "  snmpbulkwalk -Cr1000 and -Cr65535 complete ($(wc -l <"$work/bulk-1000-1.3.6.1.2.1.txt") and" \
    "$(wc -l <"$work/bulk-1000-1.0.8802.1.1.2.txt") objects)"

# The port row's packet counters move: unicast requests in, lldpd's multicast frames in, the device's
# own LLDP frames out.
ifc() { peer snmpget "${opts[@]}" -Oqv -v 2c -c "$RO" "$DEV_IP" 1.3.6.1.2.1.2.2.1.$1.1; }
in_u=$(ifc 11) in_n=$(ifc 12) out_n=$(ifc 18)
sleep 2.5
in_u2=$(ifc 11) in_n2=$(ifc 12) out_n2=$(ifc 18)
[ "$in_u2" -gt "$in_u" ] || fail "ifInUcastPkts stays at $in_u"
[ "$in_n2" -gt "$in_n" ] || fail "ifInNUcastPkts stays at $in_n (lldpd sends every second)"
[ "$out_n" -gt 0 ] && [ "$out_n2" -ge "$out_n" ] || fail "ifOutNUcastPkts $out_n, then $out_n2"
echo "  ifTable: ifInUcastPkts $in_u2, ifInNUcastPkts $in_n2, ifOutNUcastPkts $out_n2"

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
# The remote table's statistics as a manager polls them: a second neighbour (one LLDP frame from another
# MAC) moves the last change past the up-time read before it, and inserts less deletes is the rows.
lldp_stats() { peer snmpget "${opts[@]}" -Oqvt -v 2c -c "$RO" "$DEV_IP" 1.3.6.1.2.1.1.3.0 1.0.8802.1.1.2.1.2.1.0 \
    1.0.8802.1.1.2.1.2.2.0 1.0.8802.1.1.2.1.2.3.0 | tr '\n' ' '; }
rem_rows() { walk -v 2c -c "$RO" "$DEV_IP" 1.0.8802.1.1.2.1.4.1.1.5 | grep -c '^\.1\.0\.8802\.1\.1\.2\.1\.4\.1\.1\.5\.' || true; }
read -r before _ <<<"$(lldp_stats)"
ip netns exec "$NETNS_PEER" /usr/bin/python3 -c '
import socket, sys
def tlv(t, v): return bytes([t << 1 | len(v) >> 8, len(v) & 0xFF]) + v
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
s.bind(("veth-peer", 0))
s.send(bytes.fromhex("0180c200000e" "020000002499" "88cc") + tlv(1, b"\x07kvx-second") + tlv(2, b"\x07p2") +
       (tlv(3, b"\x00\x3c") + tlv(0, b"")).ljust(46, b"\0"))
'
rows=0
for _ in $(seq 1 50); do rows=$(rem_rows); [ "$rows" -ge 2 ] && break; sleep 0.1; done
[ "$rows" -eq 2 ] || fail "the second neighbour did not join the remote table ($rows rows)"
read -r uptime changed inserts deletes <<<"$(lldp_stats)"
[ "$changed" -ge "$before" ] && [ "$changed" -le "$uptime" ] ||
    fail "lldpStatsRemTablesLastChangeTime $changed after a new neighbour (up-time $before before it, $uptime now)"
[ $((inserts - deletes)) -eq "$rows" ] || fail "lldpStatsRemTablesInserts $inserts, Deletes $deletes, $rows rows"
echo "  remote table statistics: a new neighbour at $changed, $inserts inserts, $deletes deletes, $rows rows"

# Set of the three texts with the read-write community, then a restart on the same state.
peer snmpset "${opts[@]}" -v 2c -c "$RW" "$DEV_IP" 1.3.6.1.2.1.1.4.0 s "peer contact" 1.3.6.1.2.1.1.5.0 s "peer-name" \
    1.3.6.1.2.1.1.6.0 s "hall 24" >"$work/set.txt" 2>&1 || fail "snmpset: $(cat "$work/set.txt")"
# The new sysName goes into the LLDP frames at once: lldpcli shows it as the neighbour's SysName.
sysname=""
for _ in $(seq 1 50); do
    sysname=$(peer lldpcli -u "$work/lldpd.sock" -f keyvalue show neighbors 2>/dev/null |
              sed -n 's/^lldp\.veth-peer\.chassis\.name=\(.*\)$/\1/p' | head -1 || true)
    [ "$sysname" = peer-name ] && break
    sleep 0.2
done
[ "$sysname" = peer-name ] || fail "lldpcli shows SysName \"$sysname\" after snmpset sysName"
echo "  lldpcli shows the new sysName of the neighbour: $sysname"
# Set errors: a number for a text (wrongType), 257 characters (wrongLength), a NUL inside (wrongValue);
# in v1 all three badValue.
long=$(printf 'x%.0s' $(seq 1 257))
seterr()
{
    ! peer snmpset "${opts[@]}" -v "$1" -c "$RW" "$DEV_IP" "$2" "$3" "$4" >"$work/seterr.txt" 2>&1 ||
        fail "snmpset -v$1 $2 $3 was accepted"
    grep -q "Reason: $5" "$work/seterr.txt" || fail "snmpset -v$1 $2 $3: $(cat "$work/seterr.txt")"
}
sysname=1.3.6.1.2.1.1.5
seterr 2c $sysname.0 i 5 wrongType
seterr 2c $sysname.0 s "$long" wrongLength
seterr 2c $sysname.0 x "41 00 42" wrongValue
seterr 2c $sysname.1 s x noCreation
seterr 2c 1.3.6.1.2.1.2.2.1.2.1 s x notWritable
seterr 2c 1.3.6.1.4.1.9.1 i 1 notWritable
seterr 1 $sysname.0 i 5 "(badValue)"
seterr 1 $sysname.0 s "$long" "(badValue)"
seterr 1 $sysname.0 x "41 00 42" "(badValue)"
seterr 1 1.3.6.1.2.1.2.2.1.2.1 s x "(noSuchName)"
text=$(peer snmpget "${opts[@]}" -Oqv -v 2c -c "$RO" "$DEV_IP" 1.3.6.1.2.1.1.5.0)
[ "$text" = '"peer-name"' ] || fail "sysName after the refused Sets: $text"
echo "  Set errors: wrongType, wrongLength, wrongValue (a NUL), noCreation, notWritable of ifDescr (v2c), badValue and noSuchName (v1)"
# A wrong community: no answer; a Set with the read-only one: refused.
! peer snmpget -On -m "" -t 1 -r 0 -v 2c -c wrong "$DEV_IP" 1.3.6.1.2.1.1.5.0 >/dev/null 2>&1 || fail "a wrong community was answered"
! peer snmpset -On -m "" -t 1 -r 0 -v 2c -c "$RO" "$DEV_IP" 1.3.6.1.2.1.1.5.0 s x >/dev/null 2>&1 || fail "a Set with the read-only community was answered"
counters=$(peer snmpget "${opts[@]}" -v 2c -c "$RO" "$DEV_IP" 1.3.6.1.2.1.11.4.0 1.3.6.1.2.1.11.5.0)
echo "$counters" | grep -q "11.4.0 = Counter32: [1-9]" || fail "snmpInBadCommunityNames did not grow: $counters"
echo "$counters" | grep -q "11.5.0 = Counter32: [1-9]" || fail "snmpInBadCommunityUses did not grow: $counters"
echo "  wrong community and read-only Set dropped and counted"
# Read-only mode by the SNMP adjust record: the read-write community is refused from now on.
ip netns exec "$NETNS_PEER" /usr/bin/python3 "$here/controller.py" snmp-on --snmp-value 1 --iface veth-peer \
    --scenario "$work/device.json" --device-ip "$DEV_IP" >"$work/controller.log" 2>&1 ||
    { sed 's/^/  /' "$work/controller.log"; fail "controller.py snmp-on --snmp-value 1"; }
! peer snmpget -On -m "" -t 1 -r 0 -v 2c -c "$RW" "$DEV_IP" 1.3.6.1.2.1.1.5.0 >/dev/null 2>&1 ||
    fail "the read-write community was answered in mode 1"
netns_host_stop
start_host 2
grep -q "SNMP mode 1: stored" "$log" || fail "the host did not find the stored SNMP mode 1"
texts=$(peer snmpget "${opts[@]}" -v 1 -c "$RO" "$DEV_IP" 1.3.6.1.2.1.1.4.0 1.3.6.1.2.1.1.5.0 1.3.6.1.2.1.1.6.0)
echo "$texts" | grep -q '1.4.0 = STRING: "peer contact"' || fail "sysContact after the restart: $texts"
echo "$texts" | grep -q '1.5.0 = STRING: "peer-name"' || fail "sysName after the restart: $texts"
echo "$texts" | grep -q '1.6.0 = STRING: "hall 24"' || fail "sysLocation after the restart: $texts"
! peer snmpget -On -m "" -t 1 -r 0 -v 2c -c "$RW" "$DEV_IP" 1.3.6.1.2.1.1.5.0 >/dev/null 2>&1 ||
    fail "the read-write community was answered after the restart: mode 1 was not kept"
echo "  sysContact, sysName, sysLocation and the read-only mode survive a restart"

sleep 0.3
netns_capture_stop
netns_host_stop
grep -q '^live allocations: 0$' "$log" || fail "the host run leaked or did not finish"
# The peer's kernel leaves its UDP checksums to the veth's offload: its requests carry a partial one
# on the wire it is captured from. The device's answers must be clean, but for the refused Set of a text
# with a NUL inside, which the error answer carries back as RFC 3416 has it.
"$lint" --allow "Bad checksum [^	]*	(get|get-next|getBulk|set)-?[Rr]equest" \
    --allow "Trailing stray characters	(set-request|get-response) 1\.3\.6\.1\.2\.1\.1\.5\.0$" "$pcap" ||
    fail "captured frames are not clean"
echo "  capture: $(tshark -r "$pcap" -Y snmp 2>/dev/null | wc -l) SNMP frames, clean"
echo "snmp: 1 passed, 0 failed"
