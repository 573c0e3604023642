#!/usr/bin/env bash
# Records the device serves with its host, from outside: orbalix-host runs the device with the host's
# record handler ("hostRecords": user records answered, one never answered, PROFIenergy refused) and its
# own PROFIenergy entity (slot 0, subslot 1, submodule ident 2); a scapy controller (host_records.py over
# controller.py) in a second network namespace reads user records and 0xF880 from the host, writes one and
# reads it back, sends PROFIenergy commands and tunnels a ZEM read through 0x2800. The capture must pass
# pcap-lint, and tshark must read the asset-management and PROFIenergy blocks.
# Exit 77 (skip) without root or the tools; KOLVARIS_PEER_STRICT=1 (CI) turns a skip into a failure.
set -euo pipefail
: "${ORBALIX_HOST:?}" "${KOLVARIS_MODULE:?}" "${KOLVARIS_SOURCE_DIR:?}"
here=$(cd "$(dirname "$0")" && pwd)
source "$KOLVARIS_SOURCE_DIR/scripts/netns.sh"

DEV_IP=10.207.0.2
PEER_IP=10.207.0.1
HOST_SECONDS=60

fail() { echo "FAIL: $*"; [ -f "${log:-}" ] && sed 's/^/  host: /' "$log" | tail -n 40; exit 1; }

netns_peer_setup kvxhr
netns_host_runs_for || netns_skip "orbalix-host run has no --for yet"
mac=$(netns_device_json "$here/device_io.json" "$work/base.json" "$DEV_IP" unlinked)
/usr/bin/python3 - "$work/base.json" "$work/device.json" <<'EOF2'
import json, sys
s = json.load(open(sys.argv[1]))
c = s["components"][0]
c["initWord"] = 500
dap = c["stations"][0]["devices"][0]["modules"][0]["submodules"][0]
dap["SubmoduleIdentNumber"] = "0x00000002"
# The host's asset-management entry: its count (host order), then one AM_FullInformation block.
entry = bytes.fromhex("00360144" "0100" "0000") + bytes(range(16)) + b"\xff" * 13 + b"\xfc\x01\x01"
entry += b"host annotation".ljust(64) + b"HOST-ORDER-1".ljust(64) + b"V1.0".ljust(64) + b"3".ljust(64)
entry += b"HSN-0001".ljust(16) + bytes(16)
assert len(entry) == 328
c["hostRecords"] = [
    {"index": 0x0100, "slot": 1, "subslot": 1, "data": "0a0b0c0d0e"},
    {"index": 0x0102, "silent": True},
    {"index": 0xF880, "data": "0100" + entry.hex()},
    {"index": 0x80A0, "error": 0x706},
]
json.dump(s, open(sys.argv[2], "w"), indent=1)
EOF2
ip -n "$NETNS_DEV" link set veth-dev address "$mac"
ip -n "$NETNS_PEER" address add "$PEER_IP/24" dev veth-peer

log="$work/host.log"
pcap="$work/host-records.pcapng"
out="$work/controller.out"
netns_host_start "$work/device.json" "$log" "$HOST_SECONDS"
grep -q 'interface veth-dev: bound' "$log" || fail "the host could not bind veth-dev"
grep -q '^running in' "$log" || fail "the device did not reach Op"
netns_capture_start "$pcap"
rc=0
ip netns exec "$NETNS_PEER" /usr/bin/python3 "$here/host_records.py" --iface veth-peer \
    --scenario "$work/device.json" --device-ip "$DEV_IP" >"$out" 2>&1 || rc=$?
sleep 0.3
netns_capture_stop
netns_host_stop
sed 's/^/  /' "$out"
[ "$rc" = 0 ] || fail "host_records.py exited $rc"
grep -q '^live allocations: 0$' "$log" || fail "the host run leaked or did not finish"
# This tshark names record 0x80A0 but does not take PROFIenergy commands and answers apart.
"$lint" --allow 'Undecoded Data, [0-9]+ bytes.*Profiles covering energy saving' "$pcap" ||
    fail "captured frames are not clean"
# The asset-management record as tshark reads it: the module's own entry, then the host's.
am=$(tshark -r "$pcap" -Y 'pn_io.block_type == 0x0036' -T fields -e pn_io.im_annotation 2>/dev/null |
    tr -s ' ' | tr '\n' ';')
echo "  tshark: asset-management annotations $am"
[ "$am" = "Orbalix Profinet I/O ,host annotation ;" ] || fail "tshark reads the 0xF880 annotations as $am"
pe=$(tshark -r "$pcap" -Y 'pn_io.index == 0x80a0' 2>/dev/null | wc -l)
[ "$pe" -ge 16 ] || fail "tshark sees $pe PROFIenergy record frames, 16 expected"
echo "host records: user records, 0xF880, PROFIenergy and the 0x2800 tunnel"
