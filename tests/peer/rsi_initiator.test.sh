#!/usr/bin/env bash
# An RSI initiator (rsi_initiator.py, AF_PACKET) from a second network namespace against the device
# module in orbalix-host --realtime with RSI enabled (station flag word 2 bit 0x20): Connect, a repeated
# request, the end of parameterisation with the notification ACK, the 0xE041 read and cyclic data from
# then until Release, reads, an implicit read, a fragmented WriteMultiple, a Connect for another DeviceID
# and Release. The peer's end is captured; every RSI frame
# must be taken apart by tshark as pn_rsi and the capture must pass pcap-lint; the host must end with
# nothing allocated. Exit 77 (skip) without root or the tools; a step the module does not answer is a
# skip unless KOLVARIS_PEER_STRICT=1.
set -euo pipefail
: "${ORBALIX_HOST:?}" "${KOLVARIS_MODULE:?}" "${KOLVARIS_SOURCE_DIR:?}"
here=$(cd "$(dirname "$0")" && pwd)
source "$KOLVARIS_SOURCE_DIR/scripts/netns.sh"

fail() { echo "FAIL: $*"; [ -f "${log:-}" ] && sed 's/^/  host: /' "$log" | tail -n 40; exit 1; }

netns_peer_setup kvxrsi
netns_host_runs_for || netns_not_yet "orbalix-host run has no --for yet"

mac=$(netns_device_json "$here/device_io.json" "$work/device.json" 10.201.0.2)
/usr/bin/python3 - "$work/device.json" <<'EOF2'
import json, sys
s = json.load(open(sys.argv[1]))
st = s["components"][0]["stations"][0]
st["flags2"] = int(str(st.get("flags2", 0)), 0) | 0x20
json.dump(s, open(sys.argv[1], "w"), indent=1)
EOF2
ip -n "$NETNS_DEV" link set veth-dev address "$mac"

log="$work/host.log"
pcap="$work/rsi.pcapng"
out="$work/initiator.log"
netns_host_start "$work/device.json" "$log" 40
grep -q 'interface veth-dev: bound' "$log" || netns_not_yet "orbalix-host does not bind scenario ports to interfaces yet"
grep -q '^running in' "$log" || fail "the device did not reach Op"
# The device takes requests once it has its name and address.
sleep 1

netns_capture_start "$pcap"
rc=0
ip netns exec "$NETNS_PEER" /usr/bin/python3 "$here/rsi_initiator.py" --iface veth-peer --scenario "$work/device.json" \
    >"$out" 2>&1 || rc=$?
sleep 0.3
netns_capture_stop
netns_host_stop
sed 's/^/  /' "$out"
case $rc in
    0) ;;
    3) netns_not_yet "no answer to $(sed -n 's/^NO ANSWER: //p' "$out" | head -n 1)" ;;
    *) fail "rsi_initiator.py exited $rc" ;;
esac
grep -q '^live allocations: 0$' "$log" || fail "the host run leaked or did not finish"
"$lint" "$pcap" || fail "captured frames are not clean"
rsi=$(tshark -r "$pcap" -Y 'pn_rsi.pdu_type' 2>/dev/null | wc -l)
all=$(tshark -r "$pcap" -Y 'pn_rt.frame_id == 0xfe02' 2>/dev/null | wc -l)
[ "$rsi" -ge 20 ] && [ "$rsi" = "$all" ] || fail "tshark reads $rsi of $all RSI frames as pn_rsi"
echo "rsi_initiator: $rsi RSI frames decoded, capture clean"
echo "rsi_initiator: 1 passed, 0 failed"
