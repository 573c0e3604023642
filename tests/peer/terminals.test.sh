#!/usr/bin/env bash
# A coupler in hardware mode with three terminals on its simulated EtherCAT bus, the second a PROFINET
# terminal (its mailboxes in image areas 0 and 1, its ports' MACs and addresses in its settings), the
# third a gateway terminal of the maker whose start-up writes reach the dictionary at PrmEnd, against
# a scapy controller (terminals.py over controller.py) in a second network namespace; orbalix-host
# --realtime runs the device on a veth through its AF_PACKET adapter. The Connect names the terminal
# slots and the PROFINET terminal's two ports (port submodules 0x8002 and 0x8003 of the interface) as
# expected submodules; the start-up records of slot 1 put its PDO assignment and mapping into the linked
# object's dictionary at PrmEnd, and a user record before data exchange lands there too. In data
# exchange the controller's outputs reach the terminal image at slot 1's place, slot 1's inputs come back
# in the input frames, PDRealData lists the terminal's ports with their own bodies (decoded by tshark
# too), the peer's ARP requests for the terminal's two ports (both behind the coupler's one port) go down
# through the mailbox and each port's answer leaves on the wire, a unicast datagram to each port's MAC
# goes down to that port, the peer's LLDP makes it the neighbour of the terminal's ports too (PDRealData
# lists it for every port), and user records
# 0x3000 and 0x4800 of slot 1 reach the terminal as one CoE write (ZEM 0xF302) each. Every frame on the
# peer's end is captured and must pass pcap-lint; the host run must end with nothing allocated.
# Exit 77 (skip) without root or the tools; KOLVARIS_PEER_STRICT=1 (CI) turns a skip into a failure.
set -euo pipefail
: "${ORBALIX_HOST:?}" "${KOLVARIS_MODULE:?}" "${KOLVARIS_SOURCE_DIR:?}"
here=$(cd "$(dirname "$0")" && pwd)
source "$KOLVARIS_SOURCE_DIR/scripts/netns.sh"

DEV_IP=10.232.0.2
PEER_IP=10.232.0.1
HOST_SECONDS=30

fail() { echo "FAIL: $*"; [ -f "${log:-}" ] && sed 's/^/  host: /' "$log" | tail -n 40; exit 1; }

netns_peer_setup kvxterm
netns_host_runs_for || netns_skip "orbalix-host run has no --for yet"
mac=$(netns_device_json "$KOLVARIS_SOURCE_DIR/tests/integration/terminal_coupler.json" "$work/device.json" "$DEV_IP")
# A third terminal: a gateway of the maker (submodule ident 0x19E70010), expected in slot 3.
/usr/bin/python3 - "$work/device.json" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))
c = s["components"][0]
c["terminals"].append({"moduleIdent": "0x19E73052", "submoduleIdent": "0x19E70010", "inputBytes": 8,
                       "outputBytes": 8, "inputOffset": 256, "outputOffset": 256, "inputs": "A1A2A3A4A5A6A7A8"})
c["stations"][0]["devices"][0]["modules"].append({"slot": 3, "ModuleIdentNumber": "0x19E73052", "submodules": [
    {"subslot": 1, "SubmoduleIdentNumber": "0x19E70010", "InputDataLength": 8, "OutputDataLength": 8}]})
json.dump(s, open(sys.argv[1], "w"), indent=1)
PY
ip -n "$NETNS_DEV" link set veth-dev address "$mac"
ip -n "$NETNS_PEER" address add "$PEER_IP/24" dev veth-peer

log="$work/host.log"
pcap="$work/terminals.pcapng"
out="$work/peer.log"
netns_host_start "$work/device.json" "$log" "$HOST_SECONDS"
grep -q 'interface veth-dev: bound' "$log" || fail "the host could not bind veth-dev"
grep -q '^running in' "$log" || fail "the device did not reach Op"
grep -q 'cyclic option 1: 0x0$' "$log" || fail "the host did not set the stack's cyclic option"
netns_capture_start "$pcap"
rc=0
ip netns exec "$NETNS_PEER" /usr/bin/python3 "$here/terminals.py" terminals --iface veth-peer \
    --scenario "$work/device.json" --device-ip "$DEV_IP" >"$out" 2>&1 || rc=$?
sleep 0.3
netns_capture_stop
netns_host_stop
sed 's/^/  /' "$out"
[ "$rc" = 0 ] || fail "terminals.py exited $rc"
grep -q '^live allocations: 0$' "$log" || fail "the host run leaked or did not finish"

# PrmEnd published slot 1's PDO assignment and mapping; the user record before data exchange went into
# the dictionary (CoE index 0x8000, subindex 1, its payload).
for entry in 0x1C12 0x1C13 0xF030 '0x8000:1 access 3, 2 bytes'; do
    grep -q "dictionary write module 0 $entry" "$log" || fail "no dictionary write of $entry"
done
# The gateway terminal in slot 3 (position 2) got its start-up writes at PrmEnd: the settings blocks, its
# summary and lengths, the names, its PDO mappings and the four assignments.
for entry in '0x10F2:0 access 3, 400 bytes' '0xF800:0 access 3, 28 bytes' '0xF820:0 access 3, 10 bytes' \
    '0x8000:0 access 3, 324 bytes' '0x1600:0 access 3, 5 bytes' '0x1A00:0 access 3, 5 bytes' \
    '0x1C12:0 access 3, 4 bytes' '0x1C13:0 access 3, 4 bytes' '0x1C14:0 access 3, 2 bytes' '0x1C15:0 access 3, 2 bytes'; do
    grep -q "dictionary write module 2 $entry\$" "$log" || fail "no gateway write of $entry"
done
grep -A1 'dictionary write module 2 0x10F2:0 access 3, 400 bytes$' "$log" | grep -q '0000: 10 11 12 13' ||
    fail "the gateway's settings are not the 0x200B blocks"
grep -A1 'dictionary write module 2 0x8000:0 access 3, 324 bytes$' "$log" | grep -q '0000: 67 77 2d 61 00 67 77 2d 62' ||
    fail "the gateway's module settings are not the 0x200C names"
# In data exchange 0x3000 and 0x4800 went to slot 1's terminal (port 1000 + 1) as one complete-access
# write of its payload each, to CoE objects 0x8000 and 0xF800.
writes=$(grep -c 'EtherCAT slave 1001 write 0xF302:' "$log" || true)
[ "$writes" = 2 ] || fail "$writes CoE writes at the terminal, two expected"
grep -A1 'EtherCAT slave 1001 write 0xF302:0x80000101:3$' "$log" | grep -q '0000: c1 c2 c3' ||
    fail "the CoE write of 0x3000 is not 0x8000 complete access with the record's payload"
grep -A1 'EtherCAT slave 1001 write 0xF302:0xF8000101:2$' "$log" | grep -q '0000: d1 d2' ||
    fail "the CoE write of 0x4800 is not 0xF800 complete access with the record's payload"
# The last outputs the controller sent to slot 1 are in the terminal image at its output offset.
last=$(sed -n 's/^slot 1 outputs: //p' "$out")
[ -n "$last" ] || fail "the controller logged no outputs"
grep -q "terminal slot 1 outputs: $last\$" "$log" || fail "slot 1's outputs $last never reached the terminal image"
changes=$(grep -c 'terminal slot 1 outputs:' "$log" || true)
echo "  host: terminal image of slot 1 took $changes values, the last sent ($last) among them"

# The PROFINET terminal at slot 2, both of its ports behind the coupler's one port: the peer's ARP
# requests went down to every port by the mailbox, each unicast datagram to its port alone, whole.
for n in 0 1; do
    request=$(sed -n "s/^ARP request for terminal port $n: \([0-9]*\) bytes\$/\1/p" "$out")
    unicast=$(sed -n "s/^unicast to terminal port $n: \([0-9]*\) bytes\$/\1/p" "$out")
    [ -n "$request" ] && [ -n "$unicast" ] || fail "the peer logged no frames to terminal port $n"
    grep -q "terminal slot 2 mailbox frame port 65535, $request bytes\$" "$log" ||
        fail "the peer's ARP request for port $n never reached the terminal's mailbox"
    grep -q "terminal slot 2 mailbox frame port $n, $unicast bytes\$" "$log" ||
        fail "the unicast datagram to the terminal's port $n never reached its mailbox"
done
# Each port's answer came up through the input mailbox and left on the wire.
for port in "02:00:5e:30:00:01 192.168.0.31" "02:00:5e:30:00:02 192.168.0.32"; do
    set -- $port
    answers=$(tshark -r "$pcap" -Y "arp.opcode == 2 && eth.src == $1 && arp.src.proto_ipv4 == $2" 2>/dev/null | wc -l)
    [ "$answers" -ge 1 ] || fail "no ARP answer of the terminal's port $2 on the wire"
done
# tshark reads the same PDRealData: the coupler's port, then the terminal's ports with no peer and the
# link down; once the peer's LLDP came in, every port with the peer and its link up.
pdreal=$(tshark -r "$pcap" -Y 'pn_io.own_port_id' -T fields -e pn_io.own_port_id -e pn_io.number_of_peers \
    -e pn_io.link_state_link 2>/dev/null | tr '\t' ' ')
[ "$(echo "$pdreal" | head -n 1)" = "port-001,port-002,port-003 0,0,0 0x01,0x02,0x02" ] ||
    fail "tshark reads the first PDRealData as $(echo "$pdreal" | head -n 1)"
[ "$(echo "$pdreal" | tail -n 1)" = "port-001,port-002,port-003 1,1,1 0x01,0x01,0x01" ] ||
    fail "tshark reads PDRealData after the peer's LLDP as $(echo "$pdreal" | tail -n 1)"
peers=$(tshark -r "$pcap" -Y 'pn_io.own_port_id' -T fields -e pn_io.peer_chassis_id 2>/dev/null | tail -n 1)
[ "$peers" = "plc-peer,plc-peer,plc-peer" ] || fail "tshark reads the peers' chassis ids as $peers"

"$lint" "$pcap" || fail "captured frames are not clean"
rpc=$(tshark -r "$pcap" -Y 'pn_io_device || pn_io_controller' 2>/dev/null | wc -l)
rt=$(tshark -r "$pcap" -Y 'pn_rt' 2>/dev/null | wc -l)
[ "$rpc" -ge 6 ] && [ "$rt" -ge 1 ] || fail "capture with $rpc PNIO calls and $rt RT frames"
echo "terminals: outputs to the terminal image, inputs back, start-up records published, 0x3000 and 0x4800" \
    "at the terminal, PDRealData with the terminal's ports and their peer, ARP and unicast to both terminal ports;" \
    "capture with $rpc PNIO calls and $rt RT frames, clean"
