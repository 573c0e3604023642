#!/usr/bin/env bash
# examples/irt-line.json in virtual time: the controller and three IRT devices in a line, each device a
# two-port bridge (400 ns), joined by 100-ns cables. The controller builds the line, connects every
# device with an RT class 3 AR (FrameIDs 0x0100-0x0105 along the line) and exchanges cyclic data with
# each. Read from the ns stamps of the capture: the controller sends its output frames at the planned
# offsets in the cycle (the farthest device first, 8,000 ns apart) and each hop adds exactly the cable
# and bridge delay. The controller writes each device the PDIRData of its plan and is the sync master;
# the devices sync and send their input frames at their planned offsets, and every port on the line
# reaches RT class 3 run. The capture is clean.
source "$(dirname "$0")/host_controller_lib.sh" irt-line.json
devs=(02:00:5e:10:00:10 02:00:5e:10:00:20 02:00:5e:10:00:30)

# Each device's Connect (RT class 3) and its good answer, and its cyclic frames both ways: four counts a
# device, all in one pass over the capture. Last, the peer PTCP mismatch alarms: none, also not from
# the last device's port without a cable (no neighbour, so no peer whose PTCP could differ).
filters=()
for i in 0 1 2; do
    ip=192.168.0.$((11 + i))
    input=$((0x100 + 2 * i))
    output=$((input + 1))
    filters+=("pn_io.opnum == 0 && dcerpc.pkt_type == 0 && ip.dst == $ip && pn_io.iocr_properties.rtclass == 3"
              "pn_io.opnum == 0 && dcerpc.pkt_type == 2 && ip.src == $ip && pn_io.error_code == 0"
              "pn_rt.frame_id == $output && eth.src == $ctl && eth.dst == ${devs[$i]} && pn_rt.ds_operate == 1 &&
               pn_rt.ds_valid == 1"
              "pn_rt.frame_id == $input && eth.src == ${devs[$i]} && eth.dst == $ctl && pn_rt.ds_valid == 1")
done
filters+=("pn_io.alarm_type == 0x000e && pn_io.channel_error_type == 0x8001 && pn_io.ext_channel_error_type8001 == 0x8008")
counts n "${filters[@]}"
[ "${n[12]}" -eq 0 ] || fail "${n[12]} peer PTCP mismatch alarms on the line"
for i in 0 1 2; do
    ip=192.168.0.$((11 + i))
    input=$((0x100 + 2 * i))
    [ "${n[4 * i]}" -ge 1 ] || fail "no RT class 3 Connect to $ip"
    [ "${n[4 * i + 1]}" -ge 1 ] || fail "no good Connect response from $ip"
    [ "${n[4 * i + 2]}" -ge 2000 ] || fail "only ${n[4 * i + 2]} good output frames 0x$(printf %04x $((input + 1))) on the line"
    [ "${n[4 * i + 3]}" -ge 2000 ] || fail "only ${n[4 * i + 3]} good input frames 0x$(printf %04x $input) on the line"
done

# One late cycle: the ns stamps (into the 1-ms cycle) of the line's cyclic frames on every cable they
# cross, read in one pass; stamps FRAMEID SOURCE picks those of one frame from one sender.
window=$(tshark -r "$pcap" -Y "pn_rt.frame_id >= 0x0100 && pn_rt.frame_id <= 0x0105 && frame.time_relative >= 9 &&
                                frame.time_relative < 9.001" -T fields -e pn_rt.frame_id -e eth.src \
                -e frame.time_epoch 2>/dev/null)
stamps() {
    awk -v id="$(($1))" -v src="$2" '$1 == id && $2 == src { sub(/.*\./, "", $3); print $3 % 1000000 }' \
        <<<"$window" | sort -n | tr '\n' ' '
}
far=$(stamps 0x0105 $ctl)
mid=$(stamps 0x0103 $ctl)
near=$(stamps 0x0101 $ctl)
set -- $far
[ $# -eq 3 ] || fail "0x0105 crossed $# cables, not 3: $far"
[ $(($2 - $1)) -eq 500 ] && [ $(($3 - $2)) -eq 500 ] || fail "0x0105 hops not 100 + 400 ns: $far"
first=$1
set -- $mid
[ $# -eq 2 ] && [ $(($2 - $1)) -eq 500 ] || fail "0x0103 not two hops of 500 ns: $mid"
[ $(($1 - first)) -eq 8000 ] || fail "0x0103 not 8,000 ns behind 0x0105: $far / $mid"
set -- $near
[ $# -eq 1 ] && [ $(($1 - first)) -eq 16000 ] || fail "0x0101 not 16,000 ns behind 0x0105: $far / $near"
echo "output frames at $far/ $mid/ $near ns into the cycle"

# The IRT times the controller's device stations 1 and 3 report (0xF837, read at 9.5 s): without an
# isochronous block 0 and 0 plus the end of the cycle's IRT output part, which every station of the line
# shares. The plan ends it 3,000 ns after the last output frame, 0x0101 (40 bytes, 3,200 ns on the wire),
# has reached device 1: the frame leaves the controller 2,480 ns (send compensation) before its planned
# time, less 120 ns TxDelayLocal, and reaches device 1 after the plan's 860 ns (120 port, 100 cable,
# 40 MaxPortRxDelay, 400 bridge, 200 forwarding).
for station in 1 3; do
    line=$(grep -A1 "zem read 0xF837:0:8 station $station -> result 0x0, 8 bytes" <<<"$out" | tail -1) ||
        fail "0xF837 of station $station not read"
    set -- $line
    [ "$*" = "0000: 00 00 00 00 $6 $7 00 00 ${*:10}" ] || fail "0xF837 of station $station: $line"
    end=$((0x$7$6))
    [ "$end" -eq $((near + 2480 - 120 + 860 + 3200 + 3000)) ] ||
        fail "0xF837 of station $station: IRT output end $end ns, 0x0101 left at $near ns"
done
echo "IRT output end $end ns into the cycle (0xF837 of stations 1 and 3)"

# In sync the devices run timed (sync states 5-7): each sends its input frame at the offset the plan
# gave it (the Connect's FrameSendOffset) less the send compensation (2,480 ns), plus its port's
# TxDelayLocal (120 ns) to the wire, and each hop towards the controller adds 500 ns. A device out of
# timed operation sends at the cycle start instead.
offsets=$(tshark -r "$pcap" -Y "pn_io.opnum == 0 && dcerpc.pkt_type == 0" -T fields -e ip.dst \
                 -e pn_io.frame_send_offset 2>/dev/null)
for i in 0 1 2; do
    ip=192.168.0.$((11 + i))
    input=$(printf 0x%04x $((0x100 + 2 * i)))
    planned=$(awk -v ip="$ip" '$1 == ip { print $2; exit }' <<<"$offsets" | cut -d, -f1)
    set -- $(stamps $input ${devs[$i]})
    [ $# -eq $((i + 1)) ] || fail "$input crossed $# cables, not $((i + 1)): $*"
    [ "$1" -eq $((planned - 2480 + 120)) ] || fail "$input left at $1 ns, not at its planned $planned ns - 2,360"
    for ((k = 2; k <= $#; ++k)); do
        [ $((${!k} - ${@:k-1:1})) -eq 500 ] || fail "$input hops not 100 + 400 ns: $*"
    done
    echo "input frame $input at $* ns into the cycle (planned $planned)"
done

# The controller writes each device the PDIRData of its plan (its own frames among them) and PDSyncData
# with a sync send factor, and the device takes both (three counts a device).
# The controller is the sync master: its RTSync frames cross every cable of the line, and every device
# has taken it as its master (the PTCP status of its LLDP names it), which it does on the first sync
# of its subdomain once the RT class 3 AR is parameterised. Its Master TLV names it the active primary
# master (MasterPriority1 0x81); ClockClass 255 and ClockAccuracy 254 (unknown) are what a PROFINET sync
# master sends, chosen by that priority, not by a clock comparison. Each device measured its 100-ns cable
# (two counts a device).
# Every port on the line, the controller's among them, reaches RT class 3 run: each advertises the sync
# domain and IRData of the controller's PDSyncData and PDIRData, as its neighbour expects. The last
# device's second port has no cable.
# All in one pass over the capture.
ports=(02:01:5e:10:00:00 02:01:5e:10:00:10 02:02:5e:10:00:10 02:01:5e:10:00:20 02:02:5e:10:00:20 02:01:5e:10:00:30)
filters=("pn_rt.frame_id == 0x0080 && eth.src == 02:01:5e:10:00:00 && pn_ptcp.sequence_id &&
          pn_ptcp.master_priority1_prio == 1 && pn_ptcp.master_priority1_act == 1 && pn_ptcp.clock_class == 255 &&
          pn_ptcp.clock_accuracy == 254")
for i in 0 1 2; do
    ip=192.168.0.$((11 + i))
    input=$((0x100 + 2 * i))
    port1=02:01:${devs[$i]#02:00:}
    filters+=("pn_io.index == 0x802c && dcerpc.pkt_type == 0 && ip.dst == $ip && pn_io.frame_id == $input &&
               pn_io.frame_send_offset > 0"
              "pn_io.index == 0x802c && dcerpc.pkt_type == 2 && ip.src == $ip && pn_io.error_code == 0"
              "pn_io.index == 0x802d && dcerpc.pkt_type == 0 && ip.dst == $ip && pn_io.sync_send_factor > 0"
              "lldp && eth.src == $port1 && lldp.profinet.master_source_address == $ctl"
              "lldp && eth.src == $port1 && lldp.profinet.cable_delay_local == 100")
done
for port in "${ports[@]}"; do
    filters+=("lldp && eth.src == $port && lldp.profinet.rtc3_port_status == 0x0004")
done
counts n "${filters[@]}"
[ "${n[0]}" -ge 600 ] || fail "only ${n[0]} RTSync frames of the active primary master on the line"
for i in 0 1 2; do
    ip=192.168.0.$((11 + i))
    input=$((0x100 + 2 * i))
    at=$((1 + 5 * i))
    [ "${n[at]}" -ge 1 ] || fail "no PDIRData with frame $input written to $ip"
    [ "${n[at + 1]}" -ge 1 ] || fail "PDIRData not taken by $ip"
    [ "${n[at + 2]}" -ge 1 ] || fail "no PDSyncData with a sync send factor written to $ip"
    [ "${n[at + 3]}" -ge 1 ] || fail "device ${devs[$i]} has not taken the controller as its sync master"
    [ "${n[at + 4]}" -ge 1 ] || fail "device ${devs[$i]} port 1 did not measure its 100-ns cable"
done
for k in "${!ports[@]}"; do
    [ "${n[16 + k]}" -ge 1 ] || fail "port ${ports[$k]} not in RT class 3 run"
done
# Each device became synchronised (sync state 4) once and stayed so: at that step it sets its sync
# clock to the master's time, which the host counts, and it never restarted its synchronisation. The
# clock samples that followed took it into timed operation (state 5, after 50 close ones), in which it
# sends at its planned offsets and its ports run RT class 3 (both above).
for i in 1 2 3; do
    line=$(grep "PN-Device-$i: sync clock" <<<"$out") || fail "no sync clock summary of device $i"
    [[ $line =~ "set to the master's time 1 times, the last "[0-9.]+" s into the run, "([0-9]+)" samples since" ]] ||
        fail "device $i not synchronised exactly once: $line"
    [ "${BASH_REMATCH[1]}" -ge 50 ] || fail "device $i: only ${BASH_REMATCH[1]} sync samples, no timed operation"
done

pcap_lint "$pcap" >/dev/null || fail "capture not clean"
echo "host_irt_line: passed"
