#!/usr/bin/env bash
# The controller's SNMP manager against Debian's snmpd in the peer namespace, with lldpd serving the
# LLDP MIB as its AgentX subagent. The controller scenario in orbalix-host (its port on veth-dev) has
# one device station at the peer's address; timed ZEM writes start the queries (0xF82D, 0xF82E,
# 0xF82F to the port submodule of lldpd's port) and ZEM reads return what was stored, compared with
# snmpget of the same agent: the port number and id, the port's record (found by its description in
# ifDescr), and the neighbour lldpd heard, the controller (lldpcli's neighbour, lldpd's remote table
# walked while the query runs). The scenario's SNMP mode (default 2) lets SNMP through the receive
# path; the controller's own agent answers snmpget with the scenario's read community. A peer MAC with
# the maker's OUI gets SNMPv2c requests, another SNMPv1.
# Every SNMP frame on the peer's end passes pcap-lint.
# Exit 77 (skip) without root or the tools; KOLVARIS_PEER_STRICT=1 (CI) turns a skip into a failure.
set -euo pipefail
: "${ORBALIX_HOST:?}" "${KOLVARIS_MODULE:?}" "${KOLVARIS_SOURCE_DIR:?}"
source "$KOLVARIS_SOURCE_DIR/scripts/netns.sh"

CTL_IP=10.204.0.1
PEER_IP=10.204.0.2
CTL_MAC=02:00:5e:10:00:00
COMMUNITY=mgr-read
RUN=27

show() {
    local f
    for f in "${work:-/nonexistent}"/run-*.log "${work:-/nonexistent}"/snmpd.log; do
        [ -f "$f" ] && { echo "== $(basename "$f")"; grep -v ' info \[' "$f" | tail -n 40; }
    done
    # The SNMP exchange as the peer saw it, and the first rows of lldpd's remote table (their time marks).
    for f in "${work:-/nonexistent}"/*.pcapng; do
        [ -f "$f" ] && [[ "$f" != *-ctl.pcapng ]] || continue
        echo "== $(basename "$f")"
        tshark -r "$f" -T fields -e frame.time_relative -e ip.src -e snmp.error_status -e snmp.name 2>/dev/null |
            tail -n 40 | cut -c1-160
    done
    for f in "${work:-/nonexistent}"/*.remote; do
        [ -f "$f" ] && { echo "== $(basename "$f")"; head -n 3 "$f"; }
    done
    return 0
}
fail() { show; echo "FAIL: $*"; exit 1; }

netns_require
netns_need_tools dumpcap tshark snmpd snmpget snmpwalk lldpd lldpcli
lint=$(netns_pcap_lint) || fail "pcap-lint not found"
netns_host_runs_for || netns_skip "orbalix-host run has no --for"
netns_workdir
chmod 755 "$work"
netns_pair kvxm
ip -n "$NETNS_DEV" link set veth-dev address "$CTL_MAC"
ip -n "$NETNS_PEER" address add "$PEER_IP/24" dev veth-peer
ifindex=$(ip -n "$NETNS_PEER" -o link show veth-peer | cut -d: -f1)
[ "$ifindex" -ge 1 ] && [ "$ifindex" -le 8 ] || fail "veth-peer has ifIndex $ifindex (the station has 8 ports)"
subslot=$(printf '0x%X' $((0x8000 + ifindex)))

/usr/bin/python3 - "$KOLVARIS_SOURCE_DIR/examples/controller.json" "$work/controller.json" "$CTL_IP" "$PEER_IP" \
    "$COMMUNITY" <<'EOF'
import json, sys
example, out, ctl_ip, peer_ip, community = sys.argv[1:]
c = json.load(open(example))
ctl = c["components"][0]
ctl["ports"] = [{"interface": "veth-dev"}]
ctl["controllerStation"]["IP"] = ctl_ip
ctl["SNMP"] = {"readCommunity": community}
st = ctl["stations"][0]
st["IP"] = peer_ip
st["ports"] = 8
ctl.pop("zemReads", None)
c["components"] = [ctl]
json.dump(c, open(out, "w"), indent=2)
EOF

cat >"$work/snmpd.conf" <<EOF
agentAddress udp:$PEER_IP:161
rocommunity $COMMUNITY
master agentx
agentXSocket $work/agentx
sysName kvx-snmp-peer
EOF
mkdir -p "$work/snmp"
peer() { ip netns exec "$NETNS_PEER" env MIBS= MIBDIRS= SNMP_PERSISTENT_DIR="$work/snmp" "$@"; }
peer setsid snmpd -f -C -c "$work/snmpd.conf" -Lf "$work/snmpd.log" -p "$work/snmpd.pid" &
snmpd_pid=$!
netns_on_exit "kill -TERM -- -$snmpd_pid"
for _ in $(seq 1 100); do [ -S "$work/agentx" ] && break; sleep 0.1; done
[ -S "$work/agentx" ] || fail "snmpd made no AgentX socket"
peer setsid lldpd -d -u "$work/lldpd.sock" -x -X "$work/agentx" -I veth-peer >"$work/lldpd.log" 2>&1 &
lldpd_pid=$!
netns_on_exit "kill -TERM -- -$lldpd_pid"
opts=(-On -m "" -t 2 -r 1 -v 2c -c "$COMMUNITY" "$PEER_IP")
portid=".1.0.8802.1.1.2.1.3.7.1.3.$ifindex"
for _ in $(seq 1 40); do
    peer snmpget -On -m "" -t 1 -r 0 -v 2c -c "$COMMUNITY" "$PEER_IP" "$portid" 2>/dev/null |
        grep -q "STRING" && break
    sleep 0.5
done
peer snmpget "${opts[@]}" "$portid" 2>&1 | grep -q "STRING" ||
    { cat "$work/lldpd.log"; fail "lldpd serves no lldpLocPortId for ifIndex $ifindex"; }
peer lldpcli -u "$work/lldpd.sock" configure lldp tx-interval 1 >/dev/null 2>&1 || true

hexof() {
    peer snmpget -Ox -Ov -m "" -t 2 -r 1 -v 2c -c "$COMMUNITY" "$PEER_IP" "$1" |
        sed 's/^Hex-STRING: //' | tr '\n' ' ' | tr -s ' ' | sed 's/ *$//' | tr 'A-F' 'a-f'
}
# The bytes of a ZEM read in the host's log (its hex dump after the line that names it), as "xx xx ..".
zem_bytes() {
    /usr/bin/python3 - "$1" "$2" <<'PY'
import re, sys
lines = open(sys.argv[1], errors="replace").read().splitlines()
out = []
for i, l in enumerate(lines):
    if sys.argv[2] in l:
        for d in lines[i + 1:]:
            m = re.match(r"    [0-9a-f]{4}:((?: [0-9a-f]{2}){1,16})", d)
            if not m:
                break
            out += m.group(1).split()
        break
print(" ".join(out))
PY
}

run() {
    local tag=$1 mac=$2
    ip -n "$NETNS_PEER" link set veth-peer address "$mac"
    ip netns exec "$NETNS_PEER" dumpcap -q -i veth-peer -f "udp port 161" -w "$work/$tag.pcapng" \
        2>"$work/$tag.dumpcap.log" &
    local cap=$!
    for _ in $(seq 1 50); do [ -s "$work/$tag.pcapng" ] && break; sleep 0.1; done
    ip netns exec "$NETNS_DEV" "$ORBALIX_HOST" run "$work/controller.json" --module "$KOLVARIS_MODULE" \
        --realtime --for "$RUN" \
        --zem-write "0xF82E:$subslot:@1+3" --zem-read "0xF82E:$subslot:1024@1+10" \
        --zem-write "0xF82F:$subslot:@1+11" --zem-read "0xF82F:$subslot:1024@1+19" \
        --zem-read "0xF82E:$subslot:1024@1+19.5" \
        --zem-write "0xF82D:$subslot:@1+20" --zem-read "0xF82D:$subslot:1024@1+25" >"$work/run-$tag.log" 2>&1 &
    local host=$!
    local started=$SECONDS
    # The controller's own agent, on from the start: the scenario's mode and read community.
    for _ in $(seq 1 15); do
        peer snmpget -On -m "" -t 1 -r 0 -v 2c -c "$COMMUNITY" "$CTL_IP" .1.3.6.1.2.1.1.5.0 \
            >"$work/$tag.agent" 2>&1 && break
    done
    # lldpd's remote table while the controller's LLDP is fresh in it (the controller's query runs at 20 s).
    sleep $((23 - (SECONDS - started) > 0 ? 23 - (SECONDS - started) : 0))
    peer snmpwalk -On -Ox -m "" -t 2 -r 1 -v 2c -c "$COMMUNITY" "$PEER_IP" .1.0.8802.1.1.2.1.4.1.1 \
        >"$work/$tag.remote" 2>&1 || true
    peer lldpcli -u "$work/lldpd.sock" -f keyvalue show neighbors >"$work/$tag.lldpcli" 2>&1 || true
    wait "$host" || true
    sleep 0.3
    kill -TERM "$cap" 2>/dev/null || true
    wait "$cap" 2>/dev/null || true
}

check() {
    local tag=$1 version=$2 mac=$3 log=$work/run-$1.log
    grep -q 'STRING: "' "$work/$tag.agent" || { cat "$work/$tag.agent"; fail "$tag: the controller's agent did not answer"; }
    local requests
    requests=$(tshark -r "$work/$tag.pcapng" -Y "snmp && ip.src == $CTL_IP && udp.dstport == 161" 2>/dev/null | wc -l)
    [ "$requests" -ge 3 ] || fail "$tag: $requests SNMP requests from the controller"
    local others
    others=$(tshark -r "$work/$tag.pcapng" -Y "snmp && ip.src == $CTL_IP && udp.dstport == 161 && snmp.version != $version" \
        2>/dev/null | wc -l)
    [ "$others" = 0 ] || fail "$tag: requests not in SNMP version $version"
    # The controller's frames (snmpd's own leave the veth with their checksums still to be filled).
    tshark -r "$work/$tag.pcapng" -Y "ip.src == $CTL_IP" -w "$work/$tag-ctl.pcapng" 2>/dev/null
    "$lint" "$work/$tag-ctl.pcapng" || fail "$tag: the controller's SNMP frames are not clean"
    tshark -r "$work/$tag.pcapng" -Y "snmp.get_response_element && ip.src == $PEER_IP" 2>/dev/null | grep -q . ||
        fail "$tag: snmpd did not answer"

    # 0xF82E after its query: the port number (the device's lldpLocPortNum) and, after 0xF82F, the
    # port id that lldpd serves.
    local first
    first=$(zem_bytes "$log" "at 10.000 s: zem read 0xF82E:$subslot:1024 station 1 -> result 0x0")
    [ "${first%% *}" = "$(printf '%02x' "$ifindex")" ] || fail "$tag: 0xF82E port number is not $ifindex ($first)"
    local want got
    want=$(hexof "$portid")
    got=$(zem_bytes "$log" "at 19.500 s: zem read 0xF82E:$subslot:1024 station 1 -> result 0x0")
    local n=$(( $(wc -w <<<"$want") ))
    [ "$(cut -d' ' -f2-3 <<<"$got")" = "$(printf '%02x %02x' $((n & 0xFF)) $((n >> 8)))" ] &&
        [ "$(cut -d' ' -f4-$((3 + n)) <<<"$got")" = "$want" ] ||
        fail "$tag: 0xF82E port id ($got) is not lldpLocPortId ($want)"
    echo "  $tag: port $ifindex, port id $want"

    # 0xF82F: the record of lldpd's port, found by its description in ifDescr: the veth's MAC, up.
    got=$(zem_bytes "$log" "at 19.000 s: zem read 0xF82F:$subslot:1024 station 1 -> result 0x0")
    [ "$(cut -d' ' -f5-11 <<<"$got")" = "$(tr ':' ' ' <<<"$mac") 01" ] ||
        fail "$tag: 0xF82F record ($got) has not the MAC $mac and ifOperStatus up"

    # 0xF82D: the neighbour lldpd holds for its port (the controller, as lldpcli shows it): port id,
    # port description, system name, system description and chassis id, each u16 length and bytes,
    # as lldpd's remote table serves them.
    want=$(/usr/bin/python3 - "$work/$tag.remote" "$ifindex" <<'PY'
import re, sys
values, oid = {}, None
for line in open(sys.argv[1], errors="replace").read().splitlines():
    m = re.match(r"^\.1\.0\.8802\.1\.1\.2\.1\.4\.1\.1\.(\d+)\.(\d+\.\d+\.\d+) = (.*)$", line)
    if m:
        oid = (int(m.group(1)), m.group(2))
        values[oid] = m.group(3)
    elif oid and line.strip():
        values[oid] += " " + line.strip()
rows = [r for (c, r) in values if c == 9 and r.split(".")[1] == sys.argv[2]]
if not rows:
    sys.exit(1)
out = []
for column in (7, 8, 9, 10, 5):
    v = values.get((column, rows[0]), "")
    v = re.sub(r"^(Hex-STRING|STRING): ", "", v).strip()
    b = [] if v in ("", '""') else v.lower().split()
    out += ["%02x" % (len(b) & 0xFF), "%02x" % (len(b) >> 8)] + b
print(" ".join(out))
PY
) || { cat "$work/$tag.remote"; fail "$tag: lldpd's remote table holds no neighbour on port $ifindex"; }
    got=$(zem_bytes "$log" "at 25.000 s: zem read 0xF82D:$subslot:1024 station 1 -> result 0x0")
    [ "$got" = "$want" ] || fail "$tag: 0xF82D ($got) is not lldpd's remote table entry ($want)"
    # The same five texts as lldpcli shows the neighbour, the controller.
    /usr/bin/python3 - "$work/$tag.lldpcli" "$got" <<'PY' || { cat "$work/$tag.lldpcli"; fail "$tag: 0xF82D is not lldpcli's neighbour"; }
import sys
shown = dict(l.split("=", 1) for l in open(sys.argv[1]).read().splitlines() if "=" in l)
b = bytes(int(x, 16) for x in sys.argv[2].split())
texts = []
while len(texts) < 5 and len(b) >= 2:
    n = b[0] | b[1] << 8
    texts.append(b[2:2 + n].decode("latin-1"))
    b = b[2 + n:]
keys = ["port.local", "port.descr", "chassis.name", "chassis.descr", "chassis.local"]
want = [shown.get("lldp.veth-peer." + k) for k in keys]
if texts != want or shown.get("lldp.veth-peer.chassis.local") != "orbalix-controller":
    print("0xF82D:", texts, "\nlldpcli:", want)
    sys.exit(1)
PY
    echo "  $tag: neighbour $(sed -n 's/^lldp\.veth-peer\.port\.id=//p' "$work/$tag.lldpcli") of lldpd's port"
}

run v2c 02:4b:56:00:00:42
check v2c 1 02:4b:56:00:00:42
run v1 02:00:00:00:0c:42
check v1 0 02:00:00:00:0c:42
echo "PASS"
