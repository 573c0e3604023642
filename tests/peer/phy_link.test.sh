#!/usr/bin/env bash
# A port's speed moved through the MII path on a veth: orbalix-host gives the device an MII area
# ("MII" in the scenario) with PHY registers behind every port, and a scapy controller (phy_link.py over
# controller.py) in a second network namespace writes AdjustMAUType 11 (10BASE-T full duplex): the
# component writes the PHY registers one access per cycle, the PHY resolves 10 Mbit/s and PDPortDataReal
# reports MAU type 11 (the AR ends with the link change, RTA-ERR FD 1B; a new AR reads it); the ZEM
# link mode (0xF85D) reads code 10, then writes auto-negotiation: code 100 and MAU type 16. tshark reads the MAU types from the capture, which must pass pcap-lint. The veth
# itself keeps its speed: the PHY registers are the sim's model of the hardware.
# PHY_LINK_PATH=params (phy_link_params.test.sh) runs the same with an adapter that takes speed
# settings as adapter parameters and reports speed and duplex so, without an MII area ("PHY": its PHY
# registers are read as adapter parameters).
# Exit 77 (skip) without root or the tools; KOLVARIS_PEER_STRICT=1 (CI) turns a skip into a failure.
set -euo pipefail
: "${ORBALIX_HOST:?}" "${KOLVARIS_MODULE:?}" "${KOLVARIS_SOURCE_DIR:?}"
here=$(cd "$(dirname "$0")" && pwd)
source "$KOLVARIS_SOURCE_DIR/scripts/netns.sh"

DEV_IP=10.204.0.2
PEER_IP=10.204.0.1
HOST_SECONDS=60
path=${PHY_LINK_PATH:-mii}

fail() { echo "FAIL: $*"; [ -f "${log:-}" ] && sed 's/^/  host: /' "$log" | tail -n 40; exit 1; }

netns_peer_setup "kvxphy${path:0:1}"
netns_host_runs_for || netns_skip "orbalix-host run has no --for yet"
mac=$(netns_device_json "$here/device_io.json" "$work/base.json" "$DEV_IP" unlinked)
/usr/bin/python3 - "$work/base.json" "$work/device.json" "$path" <<'EOF2'
import json, sys
s = json.load(open(sys.argv[1]))
c = s["components"][0]
if sys.argv[3] == "mii":
    c["MII"] = {"busyPeriods": 2}
else:
    c["PHY"] = True
# The link mode by ZEM: read at 14 s (after the AdjustMAUType), auto-negotiation written at 16 s (offset
# 0x8000 applies the codes, 0 = auto-negotiation), read again at 20 s.
c["zem"] = [{"read": "0xF85D:0:4", "at": 14}, {"write": "0xF85D:0x8000:00000000", "at": 16},
            {"read": "0xF85D:0:4", "at": 20}]
json.dump(s, open(sys.argv[2], "w"), indent=1)
EOF2
ip -n "$NETNS_DEV" link set veth-dev address "$mac"
ip -n "$NETNS_PEER" address add "$PEER_IP/24" dev veth-peer

log="$work/host.log"
pcap="$work/phy.pcapng"
started=$(date +%s)
netns_host_start "$work/device.json" "$log" "$HOST_SECONDS"
grep -q 'interface veth-dev: bound' "$log" || fail "the host could not bind veth-dev"
grep -q '^running in' "$log" || fail "the device did not reach Op"
[ "$path" != mii ] || grep -q 'MII area 0x.*: 0x0' "$log" || fail "the component refused its MII area"
netns_capture_start "$pcap"

step()
{
    local rc=0 out="$work/step-$1.out"
    shift
    ip netns exec "$NETNS_PEER" /usr/bin/python3 "$here/phy_link.py" "$@" --iface veth-peer \
        --scenario "$work/device.json" --device-ip "$DEV_IP" >"$out" 2>&1 || rc=$?
    sed 's/^/  /' "$out"
    [ "$rc" = 0 ] || fail "phy_link.py $* exited $rc"
    sleep 1
}

# PDPortDataReal once the link settled: the PHY accesses run one per cycle, later on a loaded machine.
settled()
{
    local n
    for n in 1 2 3 4 5 6; do
        ip netns exec "$NETNS_PEER" /usr/bin/python3 "$here/phy_link.py" real --expect "$1" --iface veth-peer \
            --scenario "$work/device.json" --device-ip "$DEV_IP" >"$work/settled-$1.out" 2>&1 && break
        [ "$n" = 6 ] && { sed 's/^/  /' "$work/settled-$1.out"; fail "PDPortDataReal never reported MAU type $1"; }
        sleep 2
    done
    sed 's/^/  /' "$work/settled-$1.out"
}

echo "== AdjustMAUType 11"
step 1 adjust --mau 11
settled 11
echo "== back to auto-negotiation by the ZEM link mode (0xF85D at 16 s)"
while [ $(( $(date +%s) - started )) -lt 22 ]; do sleep 0.5; done
settled 16
sleep 0.3
netns_capture_stop
netns_host_stop
grep -q '^live allocations: 0$' "$log" || fail "the host run leaked or did not finish"
if [ "$path" = mii ]; then
    grep 'MII area answered\|PHY resolves' "$log" | sed 's/^/  host: /'
    answered=$(sed -n 's/.*MII area answered \([0-9]*\) PHY accesses.*/\1/p' "$log")
    [ "${answered:-0}" -gt 0 ] || fail "the MII area answered no access"
else
    # 10BASE-T full duplex, then auto-negotiation: two settings at least, the port back at 100 full.
    grep 'speed settings' "$log" | sed 's/^/  host: /'
    settings=$(sed -n 's/.*port 0: \([0-9]*\) speed settings, link 100 Mbit\/s full duplex$/\1/p' "$log")
    [ "${settings:-0}" -ge 2 ] || fail "the adapter did not take the speed settings"
fi
"$lint" "$pcap" || fail "captured frames are not clean"
# The ZEM link-mode reads: code 10 after the AdjustMAUType, 100 after auto-negotiation.
codes=$(grep -A1 'zem read 0xF85D' "$log" | sed -n 's/^ *0000: \(..\) \(..\) .*/\2\1/p' | tr '\n' ' ')
echo "  0xF85D reads: $codes"
[ "$codes" = "000a 0064 " ] || fail "0xF85D read codes $codes, 10 then 100 expected"
maus=$(tshark -r "$pcap" -Y 'pn_io.mau_type' -T fields -e pn_io.mau_type 2>/dev/null | tr '\n' ' ')
echo "  tshark: MAU types $maus"
# The written AdjustMAUType, then the PDPortDataReal reads (a read before the link settled may add
# one): 11 read after the write, 16 last.
set -- $maus
[ "${1:-}" = 0x000b ] && [ "${!#}" = 0x0010 ] && [ "$(grep -o 0x000b <<<"$maus" | wc -l)" -ge 2 ] ||
    fail "tshark reads MAU types $maus: 11 written, 11 then 16 read expected"
echo "phy ($path): AdjustMAUType 11 and back, MAU types 11 and 16"
