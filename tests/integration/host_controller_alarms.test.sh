#!/usr/bin/env bash
# The controller and the module's own device in virtual time: once they exchange data, the device's
# station raises a diagnosis on slot 1/1 and clears it, pulls the submodule and plugs it again. The
# controller acknowledges each alarm (transport ACK, then the alarm acknowledgement); the plug alarm
# only after the plug PrmEnd and the device's ApplicationReady of the plug. Read from the capture by
# tshark; the controller's diagnosis ring (0xF82A) and statistics (0xF84E) are read as the host would.
source "$(dirname "$0")/host_test_lib.sh"
: "${KOLVARIS_MODULE:?}"
need_tools tshark
fail() { echo "FAIL: $*" >&2; exit 1; }
pcap=$dir/alarms.pcap
/usr/bin/python3 - "$KOLVARIS_SOURCE_DIR/examples/controller.json" "$dir/alarms.json" <<'EOF'
import json, sys
s = json.load(open(sys.argv[1]))
# The AR runs from about 7 s on. Kinds: 1 diagnosis, 12 diagnosis gone, 3 pull, 4 plug.
s["components"][1]["zem"] = [{"write": "0x1F807:0x%X:00" % (0x10000 | kind), "at": at}
                             for at, kind in ((9, 1), (10, 12), (11, 3), (12, 4))]
s["components"][0]["zem"] = [{"read": "0xF82A:25:1200@1", "at": 9.5}, {"read": "0xF84E:0:352@1", "at": 13}]
json.dump(s, open(sys.argv[2], "w"))
EOF
out=$("$ORBALIX_HOST" run "$dir/alarms.json" --module "$KOLVARIS_MODULE" --virtual --for 14 --pcap "$pcap" 2>&1) ||
    { echo "$out" >&2; fail "host exited"; }
ctl=02:00:5e:10:00:00
dev=02:00:5e:10:00:01
for t in 9 10 11 12; do
    grep -q "PN-Device at $t.000 s: zem write 0x1F807:.* -> result 0x0 (ok)" <<<"$out" || fail "the device took no event at $t s"
done

# Frame number and fields of every alarm DATA: source, block type, AlarmType, slot, subslot, sequence.
tshark -r "$pcap" -Y "pn_io.alarm_type" -T fields -E separator=' ' -e frame.number -e eth.src -e pn_io.block_type \
    -e pn_io.alarm_type -e pn_io.slot_nr -e pn_io.subslot_nr -e pn_io.alarm_specifier.sequence -e pn_io.error_code \
    2>/dev/null >"$dir/alarms.txt"
first() { awk "$1" "$dir/alarms.txt" | head -1; }
# RTA PDU types (3 ACK, 4 ERR) by sender and frame number.
tshark -r "$pcap" -Y "pn_io.pdu_type.type" -T fields -E separator=' ' -e frame.number -e eth.src \
    -e pn_io.pdu_type.type 2>/dev/null >"$dir/rta.txt"
ack_between() { awk -v a="$1" -v b="$2" -v src="$3" '$1 > a && $1 < b && $2 == src && $3 == "0x03"' "$dir/rta.txt" | wc -l; }

for kind in 0x0001 0x000c 0x0003 0x0004; do
    note=$(first "\$2 == \"$dev\" && \$3 == \"0x0002\" && \$4 == \"$kind\" && \$5 == \"0x0001\" && \$6 == \"0x0001\"")
    [ -n "$note" ] || fail "no notification of AlarmType $kind on slot 1/1 from the device"
    set -- $note
    n=$1 seq=$7
    ack=$(first "\$1 > $n && \$2 == \"$ctl\" && \$3 == \"0x8002\" && \$4 == \"$kind\" && \$7 == \"$seq\"")
    [ -n "$ack" ] || fail "the controller did not acknowledge AlarmType $kind (sequence $seq)"
    set -- $ack
    [ "$8" = 0x00 ] || fail "AlarmType $kind acknowledged with error code $8"
    [ "$(ack_between "$n" "$1" "$ctl")" -ge 1 ] || fail "no transport ACK of AlarmType $kind before its acknowledgement"
    [ "$(ack_between "$1" 999999999 "$dev")" -ge 1 ] || fail "the device did not take the acknowledgement of $kind"
    eval "note_$kind=$n ack_$kind=$1 seq_$kind=$seq"
done

# The plug: its acknowledgement waits for the plug PrmEnd (naming the alarm) and the device's
# ApplicationReady of the plug, each answered Done.
control() {
    tshark -r "$pcap" -Y "pn_io.block_type == $1 && eth.src == $2 && frame.number > $note_0x0004" \
        -T fields -E separator=' ' -e frame.number -e pn_io.control_alarm_sequence_number 2>/dev/null | head -1
}
prm=$(control 0x0111 "$ctl"); prmres=$(control 0x8111 "$dev")
ready=$(control 0x0113 "$dev"); readyres=$(control 0x8113 "$ctl")
[ -n "$prm" ] || fail "no plug PrmEnd from the controller"
[ -n "$prmres" ] || fail "no answer to the plug PrmEnd"
[ -n "$ready" ] || fail "no ApplicationReady of the plug from the device"
[ -n "$readyres" ] || fail "the controller did not answer the plug's ApplicationReady"
[ "$(printf '%d' "${prm#* }")" -eq "$(printf '%d' "$seq_0x0004")" ] ||
    fail "plug PrmEnd names alarm ${prm#* }, the plug alarm was $seq_0x0004"
for f in "$prm" "$prmres" "$ready" "$readyres"; do
    [ "${f%% *}" -lt "$ack_0x0004" ] || fail "plug acknowledged before the plug sequence ended"
done
[ "$(awk '$3 == "0x04"' "$dir/rta.txt" | wc -l)" -eq 0 ] || fail "an RTA-ERR ended the exchange"

# The AR still runs: cyclic data both ways after the plug.
for way in "$ctl $dev" "$dev $ctl"; do
    set -- $way
    n=$(tshark -r "$pcap" -Y "pn_rt && eth.src == $1 && eth.dst == $2 && frame.time_relative > 12.5 && \
        pn_rt.ds_operate == 1 && pn_rt.ds_valid == 1" 2>/dev/null | wc -l)
    [ "$n" -ge 1000 ] || fail "only $n good cyclic frames from $1 to $2 after the plug"
done

# The controller's station: the diagnosis entry in its ring (slot 1, subslot 1, AlarmType 1), and the
# last AlarmType received (the plug) in its statistics.
line() { awk -v head="$1" -v off="$2" 'index($0, head) {f = 1; next} f && $1 == off":" {print; exit}' <<<"$out"; }
grep -q '^    0000: .. .. .. .. .. .. .. .. 00 00 00 00 01 00 01 00' <<<"$(line 'zem read 0xF82A:25:1200 station 1' 0000)" ||
    fail "the diagnosis ring does not hold slot 1/1"
grep -q '^    0010: 01 00' <<<"$(line 'zem read 0xF82A:25:1200 station 1' 0010)" || fail "the ring entry is not AlarmType 1"
grep -q '^    00d0: .. .. .. .. .. .. .. .. .. .. .. .. 04 00 00 00' <<<"$(line 'zem read 0xF84E:0:352 station 1' 00d0)" ||
    fail "the statistics do not name the plug as the last alarm received"
pcap_lint "$pcap" >/dev/null || fail "capture not clean"
grep -q '^live allocations: 0$' <<<"$out" || fail "the run leaked"
echo "host_controller_alarms: passed"
