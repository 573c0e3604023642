#!/usr/bin/env bash
# The device's record services read and written from outside: a scapy controller (records_peer.py over
# controller.py) in a second network namespace against orbalix-host --realtime. First run: own records
# written and read back, identification and APIData against the Connect, AutoConfiguration, 0x8028/0x8029
# against the cyclic data, 0x8030 refused without init flag 0x100, ARData 1.1 with a device-access AR
# beside the AR, and LogBookData after the AR ended by its watchdog. Second run: init flag 0x100 and a
# submodule with isochronous values, whose 0x8030 answers block 0x0204. Third run: PROFIenergy of the
# module's own entity answered by the host's record handler. Fourth run: user records of the EtherCAT
# slave behind slot 1 (scenario "etherCatSlaves"), read object by object, refused for an object the slave
# lacks and with the slave's SDO abort. Fifth run: a station of DeviceID 0x002D whose slot 3 is a
# gateway submodule, its records tunnelled (0xF823) to the host's record handler. Every frame on the peer's end is
# captured; the captures must pass pcap-lint and tshark must read the record blocks.
# Exit 77 (skip) without root or the tools; KOLVARIS_PEER_STRICT=1 (CI) turns a skip into a failure.
set -euo pipefail
: "${ORBALIX_HOST:?}" "${KOLVARIS_MODULE:?}" "${KOLVARIS_SOURCE_DIR:?}"
here=$(cd "$(dirname "$0")" && pwd)
source "$KOLVARIS_SOURCE_DIR/scripts/netns.sh"

DEV_IP=10.230.0.2
PEER_IP=10.230.0.1
HOST_SECONDS=60

fail() { echo "FAIL: $*"; [ -f "${log:-}" ] && sed 's/^/  host: /' "$log" | tail -n 40; exit 1; }

netns_peer_setup kvxrec
netns_host_runs_for || netns_skip "orbalix-host run has no --for yet"
mac=$(netns_device_json "$here/device_io.json" "$work/device.json" "$DEV_IP" unlinked)
# The second run: init flag 0x100, and slot 1's input submodule with isochronous values.
/usr/bin/python3 - "$work/device.json" "$work/device-iso.json" <<'EOF2'
import json, sys
s = json.load(open(sys.argv[1]))
c = s["components"][0]
c["initFlags"] = 0x100
sub = next(m for m in c["stations"][0]["devices"][0]["modules"] if m["slot"] == 1)["submodules"][0]
sub["kind"] = "extra"
sub["isochronous"] = {"factorA": 32, "factorB": 1, "timeBase": 125000, "inputCount": 1, "outputCount": 2,
                      "inputOffset": 10, "outputOffset": 20}
json.dump(s, open(sys.argv[2], "w"), indent=1)
EOF2
# The third run: the module's own PROFIenergy entity (slot 0, subslot 1, submodule ident 2) whose host
# answers every command with a Start_Pause answer naming mode 1.
/usr/bin/python3 - "$work/device.json" "$work/device-pe.json" <<'EOF2'
import json, sys
s = json.load(open(sys.argv[1]))
c = s["components"][0]
c["initWord"] = 500
c["stations"][0]["devices"][0]["modules"][0]["submodules"][0]["SubmoduleIdentNumber"] = "0x00000002"
c["hostRecords"] = [{"index": 0x80A0, "data": "080100080100012101010100"}]
json.dump(s, open(sys.argv[2], "w"), indent=1)
EOF2
# The fourth run: the EtherCAT slave behind slot 1 (port 1001 + 1) with objects 0x8000, 0x8005 and
# 0xF801, an abort for 0x8006 and no 0x8007.
/usr/bin/python3 - "$work/device.json" "$work/device-ecat.json" <<'EOF2'
import json, sys
s = json.load(open(sys.argv[1]))
s["components"][0]["etherCatSlaves"] = [{
    "slot": 1,
    "objects": [{"index": 0x8000, "subindex": 1, "data": "c0ffee"}, {"index": 0x8005, "subindex": 1, "data": "1122"},
                {"index": 0x8005, "subindex": 2, "data": "33"},
                {"index": 0xF801, "subindex": 1, "data": "a1a2a3a4"}],
    "errors": [{"index": 0x8006, "result": 0x06020000}]}]
json.dump(s, open(sys.argv[2], "w"), indent=1)
EOF2
# The fifth run: DeviceID 0x002D, slot 3 a gateway submodule whose tunnel's peer is the host's record
# handler; it answers slot 3's I&M0 and 0x0100, and slot 1's 0x0100.
/usr/bin/python3 - "$work/device.json" "$work/device-tunnel.json" "$here" <<'EOF2'
import json, sys
sys.path.insert(0, sys.argv[3])
from records_peer import TUNNEL_IM0
s = json.load(open(sys.argv[1]))
c = s["components"][0]
c["initWord"] = 500
c["stations"][0]["DeviceID"] = "0x002D"
next(m for m in c["stations"][0]["devices"][0]["modules"] if m["slot"] == 3)["submodules"][0]["gatewayTunnel"] = True
c["hostRecords"] = [{"index": 0xAFF0, "slot": 3, "data": TUNNEL_IM0.hex()},
                    {"index": 0x0100, "slot": 3, "data": "0a0b0c"}, {"index": 0x0100, "slot": 1, "data": "0d0e"}]
c["gatewayTunnelPeer"] = True
json.dump(s, open(sys.argv[2], "w"), indent=1)
EOF2
ip -n "$NETNS_DEV" link set veth-dev address "$mac"
ip -n "$NETNS_PEER" address add "$PEER_IP/24" dev veth-peer

run_mode()
{
    local mode=$1 scenario=$2
    log="$work/host-$mode.log"
    pcap="$work/$mode.pcapng"
    local out="$work/peer-$mode.log"
    echo "== $mode"
    netns_host_start "$scenario" "$log" "$HOST_SECONDS"
    grep -q 'interface veth-dev: bound' "$log" || fail "the host could not bind veth-dev"
    grep -q '^running in' "$log" || fail "the device did not reach Op"
    netns_capture_start "$pcap"
    local rc=0
    ip netns exec "$NETNS_PEER" /usr/bin/python3 "$here/records_peer.py" "$mode" --iface veth-peer \
        --scenario "$scenario" --device-ip "$DEV_IP" >"$out" 2>&1 || rc=$?
    sleep 0.3
    netns_capture_stop
    netns_host_stop
    sed 's/^/  /' "$out"
    [ "$rc" = 0 ] || fail "$mode: records_peer.py exited $rc"
    grep -q '^live allocations: 0$' "$log" || fail "$mode: the host run leaked or did not finish"
    # This tshark names AutoConfiguration (0xF850) and the PROFIenergy record (0x80A0) but does not take
    # their blocks apart.
    "$lint" --allow 'Undecoded Data, [0-9]+ bytes.*Index:AutoConfiguration' \
        --allow 'Undecoded Data, [0-9]+ bytes.*Profiles covering energy saving' "$pcap" ||
        fail "$mode: captured frames are not clean"
}

# tshark's reading of the record answers: block types in order, for one index, from $answers (one pass
# over the capture: the index fields and the block types of every record answer).
blocks()
{
    awk -F'\t' -v index_nr="$1" '{ n = split($1, nr, ","); for (i = 1; i <= n; i++) if (nr[i] == index_nr) { print $2; break } }' \
        <<<"$answers" | tr ',\n' ' ;'
}

run_mode records "$work/device.json"
answers=$(tshark -r "$pcap" -Y "pn_io.block_type == 0x8009" -T fields -e pn_io.index -e pn_io.block_type 2>/dev/null)
for pair in 0xe000:0x0012 0xe001:0x0013 0xf000:0x0013 0x8000:0x0012 0xc001:0x0013 0xf821:0x001a 0xf820:0x0018 \
    0xf830:0x0019 0x8028:0x0015 0x8029:0x0016; do
    index=${pair%%:*} type=${pair##*:}
    seen=$(blocks "$index")
    [[ "$seen" == *"$type"* ]] || fail "tshark reads the answer of $index as blocks '$seen', $type expected"
done
ardata=$(tshark -r "$pcap" -Y 'pn_io.block_type == 0x0018' -T fields -e pn_io.number_of_ars 2>/dev/null | head -n 1)
[ "$ardata" = 2 ] || fail "tshark reads ARData with '$ardata' ARs"
echo "  tshark: identification, APIData, ARData (2 ARs), LogBookData, 0x8028 and 0x8029 blocks"

run_mode isochronous "$work/device-iso.json"
iso=$(tshark -r "$pcap" -Y 'pn_io.block_type == 0x0204' -T fields -e pn_io.time_io_input -e pn_io.time_io_output \
    -e pn_io.time_io_input_valid -e pn_io.time_io_output_valid 2>/dev/null | tr '\t\n' ': ')
[ "$iso" = "250000:375000:10000:20000 " ] || fail "tshark reads IsochronousModeData as '$iso'"
echo "  tshark: IsochronousModeData $iso"
run_mode profienergy "$work/device-pe.json"
pe=$(tshark -r "$pcap" -Y 'pn_io.block_type == 0x0811' 2>/dev/null | wc -l)
[ "$pe" -ge 2 ] || fail "tshark reads $pe PE_EntityStatusData answers, 2 expected"
alarm=$(tshark -r "$pcap" -Y 'pn_io.alarm_type == 0x0005' -T fields -e pn_io.slot_nr -e pn_io.subslot_nr \
    -e pn_io.user_structure_identifier 2>/dev/null | head -n 1 | tr '\t' ':')
[ "$alarm" = "0x0000:0x0001:0x8310" ] || fail "tshark reads the PROFIenergy Status alarm as '$alarm'"
echo "  tshark: PE_EntityStatusData, the Status alarm $alarm"
run_mode ethercat "$work/device-ecat.json"
# The slave saw the entry count read first, then the object with complete access from subindex 1.
grep -q 'EtherCAT slave 1002 read 0xF302:0x80050000:1$' "$log" || fail "no entry count read of 0x8005 at the slave"
grep -q 'EtherCAT slave 1002 read 0xF302:0x80050101:' "$log" || fail "no complete access read of 0x8005 at the slave"
# Index, RecordDataLength, ErrorCode, ErrorDecode, ErrorCode1, ErrorCode2 of each answer.
reads=$(tshark -r "$pcap" -Y 'pn_io.index >= 0x3000 && pn_io.index <= 0x48fe && pn_io.block_type == 0x8009' -T fields \
    -e pn_io.index -e pn_io.record_data_length -e pn_io.error_code -e pn_io.error_decode -e pn_io.error_code1 \
    -e pn_io.error_code2 2>/dev/null | tr '\t\n' ': ')
[ "$reads" = "0x3000:3:0x00:0x00:0:0 0x3005:3:0x00:0x00:0:0 0x3005:2:0x00:0x00:0:0 0x4801:4:0x00:0x00:0:0 \
0x3007:0:0xde:0x80:160:12 0x3006:0:0xde:0x80:6:2 " ] ||
    fail "tshark reads the EtherCAT record answers as '$reads'"
echo "  tshark: EtherCAT record answers $reads"
run_mode tunnel "$work/device-tunnel.json"
im0=$(tshark -r "$pcap" -Y 'pn_io.block_type == 0x0020' -T fields -e pn_io.slot_nr -e pn_io.order_id \
    -e pn_io.im_serial_number 2>/dev/null | tr '\t\n' ': ')
[[ "$im0" == "0x0003:GW-ORDER-0045       :GW-SN-7          "* ]] || fail "tshark reads the tunnelled I&M0 as '$im0'"
echo "  tshark: the tunnelled I&M0 of slot 3"
echo "records peer: own records, identification, APIData, AutoConfiguration, IO data objects, ARData, LogBook," \
    "0x8030, PROFIenergy, EtherCAT objects, the gateway tunnel"
