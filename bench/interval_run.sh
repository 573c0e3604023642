#!/usr/bin/env bash
# The device's provider-frame intervals in data exchange with a controller (both orbalix-host
# --realtime across a veth): at 1 ms and 250 us cycles, each without and with --priority on the
# device, SECONDS (default 60) each; prints mean, p99, max and the periods lost, read from a capture on
# the controller's end. A measurement, not a test: run as root on an otherwise quiet machine.
# REDUCTION (default 32) sets the AR's reduction ratio: on a loaded machine a watchdog of three 1-ms
# frames does not hold, so the frames go every 32 cycles while the device's task still runs each cycle.
# With REDUCTION=1 a frame goes every cycle and the watchdog time is 3 cycles: the AR then holds only
# while neither task stalls longer; the bare thread's lateness (bench_wake_latency, printed first) and
# the ARs each side's watchdog ended tell the machine's stalls from the module's.
# WATCHDOG sets the factor the controller asks for (default 3): a large one keeps the AR through the
# machine's stalls, so that the intervals of one AR are measured.
# SPIN (microseconds) adds a third run per cycle with --priority, --mlock and --spin SPIN on both hosts.
#   usage: bench/interval_run.sh [SECONDS] [PRIORITY]
set -euo pipefail
source "$(dirname "$0")/ar_segment.sh"
SECONDS_EACH=${1:-60}
PRIORITY=${2:-80}
REDUCTION=${REDUCTION:-32}
SPIN=${SPIN:-}
export AR_WATCHDOG=${WATCHDOG:-0}

run_one()
{
    local cycle_us=$1
    shift
    (
        trap _netns_cleanup EXIT  # a subshell does not inherit the script's
        ar_segment_start "$cycle_us" "$REDUCTION" $((SECONDS_EACH + 40)) "$@"
        sleep 2
        netns_capture_start "$work/segment.pcap" veth-peer
        sleep "$SECONDS_EACH"
        netns_capture_stop
        local state="in data exchange"
        ar_segment_in_exchange || state="NOT in data exchange"
        ar_segment_stop
        local period=$((cycle_us * REDUCTION))
        printf '%5s us cycle, frames every %s us, %s (load %s)\n    %s; AR %s\n' "$cycle_us" "$period" \
            "${*:-no priority}" "$(cut -d' ' -f1-3 /proc/loadavg)" \
            "$(ar_segment_intervals "$work/segment.pcap" "$period" $((period * 32 / 1000)))" "$state"
        grep -h 'overrun\|periods' "$work/device.log" | sed 's/^/      device: /' | tail -n 3
    )
}

echo "provider intervals over $SECONDS_EACH s ($(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg))"
# The machine's own wake-up lateness first: a bare SCHED_FIFO thread's stalls are no fault of the module.
if [ -x "$KOLVARIS_BUILD_DIR/bench/bench_wake_latency" ]; then
    echo "a bare periodic thread (bench_wake_latency, 10 s each):"
    "$KOLVARIS_BUILD_DIR/bench/bench_wake_latency" --benchmark_counters_tabular=true 2>/dev/null | sed -n 's/^BM_/    BM_/p'
fi
# A run whose AR never comes up says so and the next one runs.
for cycle in 1000 250; do
    run_one "$cycle" || true
    run_one "$cycle" --priority "$PRIORITY" --mlock || true
    if [ -n "$SPIN" ]; then
        AR_CONTROLLER_OPTIONS="--priority 70 --mlock --spin $SPIN" run_one "$cycle" --priority "$PRIORITY" --mlock --spin "$SPIN" || true
    fi
done
