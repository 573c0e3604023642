#!/usr/bin/env bash
# The device in data exchange (controller and device each in orbalix-host --realtime across a veth)
# flooded with minimum-size frames of a foreign EtherType to its MAC by the sendmmsg sender of
# tests/peer, from the controller's namespace, at each RATE for FLOOD_SECONDS: prints the rate sent,
# the frames the device read and handed to the module, whether the AR stayed in data exchange, the
# device's provider intervals during the flood (max against 1.5 periods) and its CPU share. A
# measurement, not a test: run as root.
#   usage: bench/flood_run.sh [RATE...]   (default 148810 1488095)
#   CYCLE_US (1000), REDUCTION (32: frames every 32 cycles, a watchdog a loaded machine holds),
#   FLOOD_SECONDS (10), DEVICE_OPTIONS (none) change the run; FLOOD_THREADS (1) senders share the rate
#   (on a veth the receiving side's kernel work runs in the sender's call: one thread reaches a few
#   hundred thousand frames/s), FLOOD_CPUS pins them (see tests/peer/flood_sender.c).
set -euo pipefail
source "$(dirname "$0")/ar_segment.sh"
CYCLE_US=${CYCLE_US:-1000}
REDUCTION=${REDUCTION:-32}
FLOOD_SECONDS=${FLOOD_SECONDS:-10}
RATES=("$@")
[ ${#RATES[@]} -gt 0 ] || RATES=(148810 1488095)
sender="$KOLVARIS_BUILD_DIR/tests/peer_flood_sender"
[ -x "$sender" ] || { echo "no flood sender at $sender (build the default preset)"; exit 1; }

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

flood_one()
{
    local rate=$1
    (
        trap _netns_cleanup EXIT  # a subshell does not inherit the script's
        # shellcheck disable=SC2086
        ar_segment_start "$CYCLE_US" "$REDUCTION" $((FLOOD_SECONDS + 30)) ${DEVICE_OPTIONS:-}
        sleep 2
        # Only the device's frames: a capture of the flood itself would drop them.
        ip netns exec "$NETNS_PEER" dumpcap -q -i veth-peer -f "ether src $DEV_MAC" -w "$work/device.pcap" \
            2>"$work/dumpcap.log" &
        NETNS_CAPTURE_PID=$!
        netns_on_exit "_netns_stop_pid $NETNS_CAPTURE_PID 0"
        for _ in $(seq 1 50); do [ -s "$work/device.pcap" ] && break; sleep 0.1; done
        local before after hz
        hz=$(getconf CLK_TCK)
        before=$(cpu_ticks "$DEVICE_PID")
        ip netns exec "$NETNS_PEER" "$sender" veth-peer "$DEV_MAC" 0x88B5 "$rate" "$FLOOD_SECONDS" \
            "${FLOOD_THREADS:-1}" >"$work/flood.log" 2>&1
        after=$(cpu_ticks "$DEVICE_PID")
        sleep 1
        netns_capture_stop
        local state="in data exchange"
        ar_segment_in_exchange || state="NOT in data exchange"
        ar_segment_stop
        local period=$((CYCLE_US * REDUCTION))
        echo "== flood at $rate frames/s for $FLOOD_SECONDS s, cycle $CYCLE_US us, provider period $period us"
        echo "  sender: $(cat "$work/flood.log")"
        echo "  device: $(grep -h 'interface veth-dev: polls' "$work/device.log" | head -n 1)"
        awk -v a="$before" -v b="$after" -v hz="$hz" -v s="$FLOOD_SECONDS" \
            'BEGIN { printf "  device CPU during the flood: %.0f %% of one core\n", (b - a) * 100 / hz / s }'
        echo "  provider frames (flood and 1 s after): $(ar_segment_intervals "$work/device.pcap" "$period" \
            $((period * 32 / 1000))); limit 1.5 periods = $((period * 3 / 2)) us"
        echo "  AR after the flood: $state; capture: $(grep -h 'dropped' "$work/dumpcap.log" | tr -s ' ' | head -n 1)"
        grep -h 'overrun' "$work/device.log" | sed 's/^/  device: /' | tail -n 2 || true
    )
}

echo "flood runs ($(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg))"
for rate in "${RATES[@]}"; do flood_one "$rate"; done
