#!/usr/bin/env bash
# examples/irt-line.json with the advanced start-up (interface IR options 4 in the controller's device
# entries): each Connect asks for StartupMode advanced, so the line's RT class 3 frames go to the group
# 01-0E-CF-00-01-01 both ways and no ReadyForRTClass3 is exchanged. Each device answers PrmEnd, waits
# until its port runs RT class 3 and then sends ApplicationReady; the controller takes every device's
# input frames (its port joined the group), so valid inputs arrive from every device of the line and
# the controller sees each device's process start.
set -euo pipefail
scenario=$(mktemp --suffix=.json)
trap 'rm -f "$scenario"' EXIT  # until the lib's own trap
/usr/bin/python3 - "${KOLVARIS_SOURCE_DIR:?}/examples/irt-line.json" "$scenario" <<'EOF'
import json, sys
d = json.load(open(sys.argv[1]))
for c in d["components"]:
    for station in c.get("stations", []):
        for device in station["devices"]:
            for module in device["modules"]:
                for sub in module["submodules"]:
                    if sub.get("kind") == "interface" and "IR" in sub:
                        sub["IR"]["options"] = 4
json.dump(d, open(sys.argv[2], "w"), indent=2)
EOF
HOST_RUN_SECONDS=12
source "$(dirname "$0")/host_controller_lib.sh" "$scenario"
rm -f "$scenario"
devs=(02:00:5e:10:00:10 02:00:5e:10:00:20 02:00:5e:10:00:30)
group=01:0e:cf:00:01:01

# Per device: the advanced Connect, ApplicationReady from the device, valid input frames from it and the
# controller's output frames to it, both in Run and to the group; on the whole line no ReadyForRTClass3.
filters=("pn_io.control_command.ready_for_rt_class3 == 1")
for i in 0 1 2; do
    ip=192.168.0.$((11 + i))
    input=$((0x100 + 2 * i))
    filters+=("pn_io.opnum == 0 && dcerpc.pkt_type == 0 && ip.dst == $ip && pn_io.ar_properties.StartupMode == 1"
              "pn_io.block_type == 0x0112 && ip.src == $ip && pn_io.control_command.applready == 1"
              "pn_rt.frame_id == $input && eth.src == ${devs[$i]} && eth.dst == $group && pn_rt.ds_valid == 1 &&
               pn_rt.ds_operate == 1"
              "pn_rt.frame_id == $((input + 1)) && eth.src == $ctl && eth.dst == $group && pn_rt.ds_valid == 1 &&
               pn_rt.ds_operate == 1")
done
counts n "${filters[@]}"
[ "${n[0]}" -eq 0 ] || fail "${n[0]} ReadyForRTClass3 controls in an advanced start-up"
for i in 0 1 2; do
    ip=192.168.0.$((11 + i))
    at=$((1 + 4 * i))
    [ "${n[at]}" -ge 1 ] || fail "no Connect with the advanced start-up to $ip"
    [ "${n[at + 1]}" -ge 1 ] || fail "no ApplicationReady from $ip"
    # At least 2 s of 1-ms cycles, on every cable the frame crosses.
    [ "${n[at + 2]}" -ge $((2000 * (i + 1))) ] || fail "only ${n[at + 2]} valid input frames from $ip"
    [ "${n[at + 3]}" -ge $((2000 * (i + 1))) ] || fail "only ${n[at + 3]} valid output frames to $ip"
    grep -q "PN-Controller: Profinet IO -> Process of AR \"irt-device-$((i + 1))\" has started" <<<"$out" ||
        fail "the controller did not see the process of irt-device-$((i + 1)) start"
done
pcap_lint "$pcap" >/dev/null || fail "capture not clean"
echo "host_irt_line_advanced: passed"
