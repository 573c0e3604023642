#!/usr/bin/env bash
# examples/irt-line.json with the controller's station flag 0x2000: the line is not taken from the
# configured peers but discovered. After its 20-s wait the controller reads PDRealData (0xF841) from
# every device (identifying each by its name first: an IRT device connects only once the line runs
# timed), builds the line from the neighbours they report, gives the devices their FrameIDs along it
# and their expected peers, plans the line and connects every device with an RT class 3 AR. Run on
# the configured wiring the discovered line equals the configured one; with two cables swapped it is
# the real wiring (controller - 2 - 1 - 3), which then runs without a mismatch. Captures are clean.
source "$(dirname "$0")/host_test_lib.sh"
: "${KOLVARIS_MODULE:?}"
need_tools tshark
fail() { echo "FAIL: $*" >&2; exit 1; }

/usr/bin/python3 - "$KOLVARIS_SOURCE_DIR/examples/irt-line.json" "$dir" <<'EOF'
import json, sys
d = json.load(open(sys.argv[1]))
c = {x["name"]: x for x in d["components"]}
c["PN-Controller"]["controllerStation"]["stationFlags"] = "0x2000"
json.dump(d, open(sys.argv[2] + "/line.json", "w"), indent=2)
c["PN-Controller"]["ports"][0]["cable"]["to"] = "PN-Device-2"
c["PN-Device-2"]["ports"][1]["cable"] = {"to": "PN-Device-1", "port": 1, "delayNs": 100}
c["PN-Device-1"]["ports"][1]["cable"] = {"to": "PN-Device-3", "port": 1, "delayNs": 100}
json.dump(d, open(sys.argv[2] + "/swapped.json", "w"), indent=2)
EOF

ctl=02:00:5e:10:00:00
# run NAME: the scenario for 40 s (the discovery waits 20 s, the devices connect after about 32 s).
run() {
    pcap=$dir/$1.pcap
    out=$("$ORBALIX_HOST" run "$dir/$1.json" --module "$KOLVARIS_MODULE" --virtual --for 40 --pcap "$pcap" 2>&1) ||
        { echo "$out" >&2; fail "$1: host exited"; }
}
source "$KOLVARIS_SOURCE_DIR/tests/integration/tshark_counts.sh"
# The expected peers the controller wrote to a device's ports: "subslot peer-port peer-station" lines,
# from the rows of all devices ($peer_rows: IP first).
peers() {
    awk -F'\t' -v ip="$1" 'BEGIN { OFS = "\t" } $1 == ip { $1 = ""; sub(/^\t/, ""); print }' <<<"$peer_rows" |
        sed 's/^\(0x[0-9a-f]*\),[^\t]*/\1/' | sort -u | tr '\t' ' ' | sed 's/ *$//' | paste -sd';'
}
# check NAME ORDER PEERS...: the devices (last IP byte) in line order, and each device's expected
# peers in the order of 11, 12, 13.
check() {
    local name=$1 order=$2 i ip pos input output filters=() n
    shift 2
    peer_rows=$(tshark -r "$pcap" -Y "pn_io.index == 0x802b && dcerpc.pkt_type == 0" -T fields -e ip.dst \
                -e pn_io.subslot_nr -e pn_io.peer_port_id -e pn_io.peer_chassis_id 2>/dev/null)
    # Per device: its PDRealData read, its RT class 3 Connect with the FrameIDs of its place in the
    # discovered line, the good answer and its input frames. And no peer mismatch on the line.
    for i in 1 2 3; do
        ip=192.168.0.1$i
        pos=$(expr index "$order" $i)
        input=$((0x100 + 2 * (pos - 1)))
        output=$((input + 1))
        filters+=("pn_io.index == 0xf841 && dcerpc.pkt_type == 2 && ip.src == $ip && pn_io.error_code == 0 &&
                   pn_io.block_type == 0x020f"
                  "pn_io.opnum == 0 && dcerpc.pkt_type == 0 && ip.dst == $ip && pn_io.iocr_properties.rtclass == 3 &&
                   pn_io.frame_id == $input && pn_io.frame_id == $output"
                  "pn_io.opnum == 0 && dcerpc.pkt_type == 2 && ip.src == $ip && pn_io.error_code == 0"
                  "pn_rt.frame_id == $input && eth.src == 02:00:5e:10:00:${i}0 && eth.dst == $ctl && pn_rt.ds_valid == 1")
    done
    filters+=("pn_io.alarm_type == 0x000e && (pn_io.ext_channel_error_type8001 == 0x8000 ||
               pn_io.ext_channel_error_type8001 == 0x8001)")
    counts n "${filters[@]}"
    for i in 1 2 3; do
        ip=192.168.0.1$i
        pos=$(expr index "$order" $i)
        input=$((0x100 + 2 * (pos - 1)))
        output=$((input + 1))
        [ "${n[4 * (i - 1)]}" -ge 1 ] || fail "$name: no PDRealData read from $ip"
        [ "$(peers $ip)" = "$1" ] || fail "$name: $ip expects peers '$(peers $ip)', not '$1'"
        shift
        [ "${n[4 * (i - 1) + 1]}" -ge 1 ] || fail "$name: no RT class 3 Connect to $ip with FrameIDs $input/$output"
        [ "${n[4 * (i - 1) + 2]}" -ge 1 ] || fail "$name: no good Connect response from $ip"
        [ "${n[4 * (i - 1) + 3]}" -ge 2000 ] || fail "$name: only ${n[4 * (i - 1) + 3]} good input frames $input from $ip"
    done
    [ "${n[12]}" -eq 0 ] || fail "$name: a peer mismatch on the discovered line"
    # The read comes before any Connect: the line is planned from what the devices reported.
    local read connect
    read=$(tshark -r "$pcap" -Y "pn_io.index == 0xf841 && dcerpc.pkt_type == 2" -T fields -e frame.time_relative \
           2>/dev/null | sort -n | tail -1)
    connect=$(tshark -r "$pcap" -Y "pn_io.opnum == 0 && dcerpc.pkt_type == 0" -T fields -e frame.time_relative \
              2>/dev/null | sort -n | head -1)
    awk -v r="$read" -v c="$connect" 'BEGIN { exit !(r >= 20 && r < c) }' ||
        fail "$name: PDRealData read at $read s, first Connect at $connect s"
    pcap_lint "$pcap" >/dev/null || fail "$name: capture not clean"
    echo "$name: line $order, read at $read s, connected at $connect s"
}

run line
check line 123 "0x8001 port-001 irt-controller;0x8002 port-001 irt-device-2" \
               "0x8001 port-002 irt-device-1;0x8002 port-001 irt-device-3" \
               "0x8001 port-002 irt-device-2;0x8002"
run swapped
check swapped 213 "0x8001 port-002 irt-device-2;0x8002 port-001 irt-device-3" \
                  "0x8001 port-001 irt-controller;0x8002 port-001 irt-device-1" \
                  "0x8001 port-002 irt-device-1;0x8002"
echo "host_irt_line_discovered: passed"
