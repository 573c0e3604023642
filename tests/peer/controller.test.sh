#!/usr/bin/env bash
# A PROFINET IO controller played by scapy (controller.py) from a second network namespace against the
# device module in orbalix-host --realtime, its port bound to a veth: data exchange with Release (with
# the expected submodules in one block per module, and in one block for all; the input CR's group
# address joined by the device's interface while the AR lasts), a
# wrong submodule answered with a ModuleDiffBlock, outputs stopped until the watchdog ends the AR with
# an RTA-ERR, the record services, and alarms (the scenario's timed ZEM writes raise submodule events
# that the controller acknowledges, until one is left unacknowledged). Each mode runs on a fresh host; every frame on the peer's end is
# captured and must pass pcap-lint, and each host run must end with nothing allocated.
# Exit 77 (skip) without root, without the tools, or while the host or the module cannot do it yet:
# then every mode still runs and checks what it can, and the steps the module does not do yet are
# named; KOLVARIS_PEER_STRICT=1 turns the last kind into failures. KOLVARIS_PEER_MODES picks modes (default: all); KOLVARIS_PEER_KEEP=DIR keeps the
# captures and logs there. The hostile mode (device_hostile.py) sends a table of malformed and hostile DCP,
# RPC, Connect and record requests, cut output frames and alarm PDUs while the AR runs, checking each answer and that name, IP suite and the
# AR stay as they were, then keeps a device-access AR alive by reads until they stop.
set -euo pipefail
: "${ORBALIX_HOST:?}" "${KOLVARIS_MODULE:?}" "${KOLVARIS_SOURCE_DIR:?}"
here=$(cd "$(dirname "$0")" && pwd)
source "$KOLVARIS_SOURCE_DIR/scripts/netns.sh"

DEV_IP=10.200.0.2
PEER_IP=10.200.0.1
HOST_SECONDS=60
EXCHANGE_SECONDS=${KOLVARIS_EXCHANGE_SECONDS:-6}
MODES=${KOLVARIS_PEER_MODES:-exchange exchange-one-block modulediff watchdog records alarm hostile}

fail() { echo "FAIL: $*"; [ -f "${log:-}" ] && sed 's/^/  host: /' "$log" | tail -n 40; exit 1; }

netns_peer_setup kvxc
netns_host_runs_for || netns_not_yet "orbalix-host run has no --for yet"

# The peer scenario with its port on veth-dev and an address inside the namespaces; the interface takes
# the station's MAC, since an adapter reports its interface's.
mac=$(netns_device_json "$here/device_io.json" "$work/device.json" "$DEV_IP")
ip -n "$NETNS_DEV" link set veth-dev address "$mac"
# The alarm mode's host raises submodule events of slot 1, subslot 1 through the station's 0xF807 write
# (slot in the index group's high half, subslot and kind in the offset) once the AR runs: diagnosis
# appearing (1) and going (12), pull (3), plug (4), and one more diagnosis left unacknowledged; between
# them the host IO object bound to slot 2 raises a diagnosis with error type 0x0100 and clears it.
/usr/bin/python3 - "$work/device.json" "$work/device-alarm.json" <<'EOF2'
import json, sys
s = json.load(open(sys.argv[1]))
c = s["components"][0]
c["zem"] = [{"write": "0x1F807:0x%X:00" % (0x10000 | kind), "at": at}
            for at, kind in ((8, 1), (11, 12), (14, 3), (17, 4), (32, 1))]
modules = c["stations"][0]["devices"][0]["modules"]
next(m for m in modules if m["slot"] == 2)["submodules"][0]["ioObject"] = 0
c["ioObjects"] = [{"states": [{"at": 20, "flags": 1, "errorType": 0x0100}, {"at": 26, "flags": 2}]}]
json.dump(s, open(sys.argv[2], "w"), indent=1)
EOF2
ip -n "$NETNS_PEER" address add "$PEER_IP/24" dev veth-peer

# One mode: a fresh host, a capture on the peer's end, the controller, then the host's end and the lint.
run_mode()
{
    local mode=$1
    log="$work/host-$mode.log"
    local pcap="$work/$mode.pcapng" out="$work/controller-$mode.log"
    local scenario="$work/device.json"
    [ "$mode" = alarm ] && scenario="$work/device-alarm.json"
    echo "== $mode"
    netns_host_start "$scenario" "$log" "$HOST_SECONDS"
    grep -q 'interface veth-dev: bound' "$log" || {
        err=$(grep 'orbalix-host: .* port 0: ' "$log" || true)
        [ -z "$err" ] || fail "the host could not bind veth-dev: $err"
        netns_not_yet "orbalix-host does not bind scenario ports to interfaces yet"
    }
    grep -q '^running in' "$log" || fail "the device did not reach Op"

    netns_capture_start "$pcap"
    local rc=0
    local script=controller.py
    [ "$mode" = hostile ] && script=device_hostile.py
    KOLVARIS_DEVICE_NETNS="$NETNS_DEV" ip netns exec "$NETNS_PEER" /usr/bin/python3 "$here/$script" "$mode" --iface veth-peer \
        --scenario "$work/device.json" --device-ip "$DEV_IP" --seconds "$EXCHANGE_SECONDS" >"$out" 2>&1 || rc=$?
    sleep 0.3
    netns_capture_stop
    netns_host_stop
    sed 's/^/  /' "$out"
    case $rc in
        0 | 3 | 4) ;;
        *) fail "$mode: controller exited $rc" ;;
    esac
    grep -q '^live allocations: 0$' "$log" || fail "$mode: the host run leaked or did not finish"
    if [ "$mode" = hostile ]; then
        # The peer's requests are malformed on purpose; every frame the device sent must be clean.
        tshark -r "$pcap" -Y "eth.src == $mac" -w "$work/hostile-device.pcapng" 2>/dev/null
        "$lint" "$work/hostile-device.pcapng" || fail "$mode: the device's frames are not clean"
    else
        "$lint" "$pcap" || fail "$mode: captured frames are not clean"
    fi
    # Every protocol on the wire was taken apart: the RPC calls as PNIO, the cyclic and alarm frames as
    # PN-RT.
    local rpc rt
    rpc=$(tshark -r "$pcap" -Y 'pn_io_device || pn_io_controller' 2>/dev/null | wc -l)
    rt=$(tshark -r "$pcap" -Y 'pn_rt' 2>/dev/null | wc -l)
    [ "$rpc" -ge 2 ] && [ "$rt" -ge 1 ] || fail "$mode: capture with $rpc PNIO calls and $rt RT frames"
    echo "  capture: $rpc PNIO calls, $rt RT frames, clean"
    # tshark reads the device's notifications as the controller did: AlarmType, slot, subslot and sequence
    # number in order (the port's first, the last one repeated until the AR ended).
    if [ "$mode" = alarm ] && [ "$rc" = 0 ]; then
        local seen
        seen=$(tshark -r "$pcap" -Y 'pn_io.block_type == 0x0002' -T fields -e pn_io.alarm_type -e pn_io.slot_nr \
            -e pn_io.subslot_nr -e pn_io.alarm_specifier.sequence 2>/dev/null | tr '\t\n' ': ')
        [ "$seen" = "0x000e:0x0000:0x8001:0x0000 0x0001:0x0001:0x0001:0x0001 0x000c:0x0001:0x0001:0x0002 0x0003:0x0001:0x0001:0x0003 0x0004:0x0001:0x0001:0x0004 0x0001:0x0002:0x0001:0x0005 0x000c:0x0002:0x0001:0x0006 0x0001:0x0001:0x0001:0x0007 0x0001:0x0001:0x0001:0x0007 0x0001:0x0001:0x0001:0x0007 0x0001:0x0001:0x0001:0x0007 " ] ||
            fail "alarm: tshark reads the notifications as $seen"
        echo "  tshark: AlarmTypes and sequence numbers of the notifications as sent"
    fi
    # What the module does not do yet is named, and the other modes still run.
    case $rc in
        3) missing+=("$mode: no answer to $(sed -n 's/^NO ANSWER: //p' "$out" | head -n 1)") ;;
        4) missing+=("$mode: $(sed -n 's/^NOT YET: //p' "$out" | head -n 1)") ;;
        *) passed=$((passed + 1)) ;;
    esac
}

passed=0
missing=()
for mode in $MODES; do
    run_mode "$mode"
done
echo "controller: $passed passed, 0 failed"
if [ ${#missing[@]} -gt 0 ]; then
    log=""
    netns_not_yet "the module does not do it yet: $(printf '%s; ' "${missing[@]}")"
fi
