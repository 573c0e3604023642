# Sourced by the AR measurements in bench/: the example's controller and device, each in its own
# orbalix-host --realtime, on the two ends of a veth pair in two network namespaces, taken into data
# exchange. Needs root, dumpcap and tshark.
#
#   ar_segment_start CYCLE_US REDUCTION SECONDS [DEVICE_OPTION...]
#       both hosts with the given cycle (the send clock follows it) and reduction ratio, for SECONDS
#       (the controller with AR_CONTROLLER_OPTIONS, default --priority 70 --mlock, and asking for the
#       watchdog factor AR_WATCHDOG, default 3);
#       returns once the device logs the AR established (exit 1 if not within 30 s). Sets work, DEV_MAC,
#       CTL_MAC, NETNS_DEV (device: veth-dev), NETNS_PEER (controller: veth-peer), DEVICE_PID, CTL_PID.
#   ar_segment_in_exchange   0 while neither host logged the AR ended
#   ar_segment_stop          both hosts ended (their closing lines stay in $work/*.log)
set -euo pipefail
bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
: "${KOLVARIS_SOURCE_DIR:=$(dirname "$bench_dir")}"
: "${KOLVARIS_BUILD_DIR:=$KOLVARIS_SOURCE_DIR/build/default}"
: "${ORBALIX_HOST:=$KOLVARIS_BUILD_DIR/orbalix-host}"
: "${KOLVARIS_MODULE:=$KOLVARIS_BUILD_DIR/Kolvaris.rvx}"
export KOLVARIS_SOURCE_DIR KOLVARIS_BUILD_DIR ORBALIX_HOST KOLVARIS_MODULE
source "$KOLVARIS_SOURCE_DIR/scripts/netns.sh"

AR_NET=10.207.0
CTL_MAC=02:00:5e:10:00:00

ar_segment_start()
{
    local cycle_us=$1 reduction=$2 seconds=$3
    shift 3
    netns_require
    netns_need_tools dumpcap tshark
    netns_workdir
    netns_pair kvxb
    /usr/bin/python3 - "$KOLVARIS_SOURCE_DIR/examples/controller.json" "$work" "$AR_NET" "$cycle_us" "$reduction" "${AR_WATCHDOG:-0}" <<'EOF'
import json, sys
example, work, net, cycle_us, reduction, watchdog = sys.argv[1:]
cycle_us, reduction, watchdog = int(cycle_us), int(reduction), int(watchdog)
c = json.load(open(example))
ctl, dev = c["components"]
clock = cycle_us * 32 // 1000  # send clock factor: units of 31.25 us
for comp in (ctl, dev):
    comp["cycleTimeUs"] = cycle_us
    comp.pop("zemReads", None)
ctl["ports"] = [{"interface": "veth-peer"}]
dev["ports"] = [{"interface": "veth-dev"}]
dev.pop("zemNetId", None)
dev["linkedObject"] = 0
ctl["controllerStation"]["IP"] = f"{net}.1"
ctl["controllerStation"]["SendClockFactor"] = clock
st = ctl["stations"][0]
st["IP"], st["SendClockFactor"], st["ReductionRatio"] = f"{net}.10", clock, reduction
if watchdog:
    st["WatchdogFactor"] = watchdog
ds = dev["stations"][0]
ds["IP"], ds["SubnetMask"], ds["Gateway"], ds["SendClockFactor"] = f"{net}.10", "255.255.255.0", "0.0.0.0", clock
json.dump(dict(c, components=[ctl]), open(work + "/controller.json", "w"), indent=2)
json.dump(dict(c, components=[dev]), open(work + "/device.json", "w"), indent=2)
print(ds["MAC"].replace("-", ":").lower(), file=open(work + "/device.mac", "w"))
EOF
    DEV_MAC=$(cat "$work/device.mac")
    ip -n "$NETNS_DEV" link set veth-dev address "$DEV_MAC"
    ip -n "$NETNS_PEER" link set veth-peer address "$CTL_MAC"
    ip netns exec "$NETNS_DEV" "$ORBALIX_HOST" run "$work/device.json" --module "$KOLVARIS_MODULE" --realtime \
        --for "$seconds" "$@" >"$work/device.log" 2>&1 &
    DEVICE_PID=$!
    netns_on_exit "_netns_stop_pid $DEVICE_PID 100"
    netns_wait_running "$work/device.log" "$DEVICE_PID"
    # The controller is the measuring peer: it runs at real-time priority (AR_CONTROLLER_OPTIONS), so that
    # on a loaded machine its own late frames do not end the AR.
    # shellcheck disable=SC2086
    ip netns exec "$NETNS_PEER" "$ORBALIX_HOST" run "$work/controller.json" --module "$KOLVARIS_MODULE" --realtime \
        --for "$seconds" ${AR_CONTROLLER_OPTIONS---priority 70 --mlock} >"$work/controller.log" 2>&1 &
    CTL_PID=$!
    netns_on_exit "_netns_stop_pid $CTL_PID 100"
    for _ in $(seq 1 300); do
        grep -q 'AR with "orbalix-controller" is established' "$work/device.log" && return 0
        kill -0 "$DEVICE_PID" 2>/dev/null || break
        sleep 0.1
    done
    echo "no data exchange within 30 s"
    grep -h 'PN-' "$work/device.log" "$work/controller.log" | tail -n 30
    exit 1
}

ar_segment_in_exchange()
{
    kill -0 "$DEVICE_PID" 2>/dev/null && kill -0 "$CTL_PID" 2>/dev/null &&
        ! grep -qiE 'AR .*(released|aborted|ended|timeout)|watchdog' "$work/device.log" "$work/controller.log"
}

ar_segment_stop()
{
    _netns_stop_pid "$CTL_PID" 100
    _netns_stop_pid "$DEVICE_PID" 100
}

# The provider intervals of the device's cyclic frames in a capture: count, mean, p99, max (us) and
# periods lost (cycle counter steps beyond one frame's, within one AR, and gaps over 1.5 periods); then
# the ARs the watchdogs ended: by the device (the controller's frames stopped) and by the controller.
ar_segment_intervals()
{
    local pcap=$1 period_us=$2 counter_step=$3
    local intervals
    intervals=$(tshark -r "$pcap" -Y "pn_rt && eth.src == $DEV_MAC" -T fields -e frame.time_epoch -e pn_rt.cycle_counter \
        2>/dev/null | /usr/bin/python3 -c '
import sys
period, step = float(sys.argv[1]), int(sys.argv[2])
t, cc = [], []
for line in sys.stdin:
    f = line.split()
    if len(f) == 2:
        t.append(float(f[0])); cc.append(int(f[1], 0))
if len(t) < 2:
    print("frames %d: too few" % len(t)); sys.exit(1)
iv = sorted((b - a) * 1e6 for a, b in zip(t, t[1:]))
# A new AR starts its counter again at one step: that jump is the AR restart, not periods lost.
# dumpcap misses a frame now and then while it starts: its first 10 ms count no lost period.
lost = sum(((b - a) & 0xFFFF) // step - 1 for a, b, ta in zip(cc, cc[1:], t)
           if (b - a) & 0xFFFF > step and b != step and ta - t[0] >= 0.01)
late = sum(1 for v in iv if v > 1.5 * period)
p99 = iv[min(len(iv) - 1, int(len(iv) * 0.99))]
print("frames %d, interval mean %.1f us, p99 %.1f us, max %.1f us, periods lost %d (counter), gaps > 1.5 periods %d"
      % (len(t), sum(iv) / len(iv), p99, iv[-1], lost, late))
' "$period_us" "$counter_step") || { echo "$intervals"; return 1; }
    local by_device by_controller
    by_device=$(tshark -r "$pcap" -Y "(pn_rt.frame_id == 0xfc01 || pn_rt.frame_id == 0xfe01) && eth.src == $DEV_MAC" \
        -T fields -e _ws.col.Info 2>/dev/null | grep -c 'WDT' || true)
    by_controller=$(tshark -r "$pcap" -Y "(pn_rt.frame_id == 0xfc01 || pn_rt.frame_id == 0xfe01) && eth.src == $CTL_MAC" \
        -T fields -e _ws.col.Info 2>/dev/null | grep -c 'WDT' || true)
    echo "$intervals; ARs ended by a watchdog: $by_device by the device's, $by_controller by the controller's"
}
