#!/usr/bin/env bash
# An MRP ring with an AR in virtual time (tests/integration/mrp_ring_ar.json): the manager is the
# controller, client A its device, reached over client B and A's second ring port while the ring is
# closed (the manager's own second port blocks). The AR comes up in the closed ring, lives through the
# ring opening when the cable between the clients is pulled at 10 s and through its closing again after
# 15 s, and the cyclic data flow both ways in each of the three spells.
HOST_RUN_SECONDS=25
source "$(dirname "$0")/host_controller_lib.sh" "$(cd "$(dirname "$0")" && pwd)/mrp_ring_ar.json"

grep -q 'MRP-Manager: Profinet IO -> AR with device "orbalix-device" is established!' <<<"$out" ||
    fail "no AR in the closed ring"
grep -q 'cable MRP-Client-A port 2 - MRP-Client-B port 1 pulled at 10.000 s' <<<"$out" || fail "the cable was not pulled"
grep -q 'plugged in at 15.000 s' <<<"$out" || fail "the cable was not plugged in again"
grep -q '^ran 25000 cycles; MRP-Manager: AR ends 0, reconnects 0; MRP-Client-A: AR ends 0, reconnects 0' <<<"$out" ||
    fail "the AR ended: $(grep -E 'aborted|^ran ' <<<"$out")"

# Good frames both ways in the closed ring, the open one and the closed one again.
n=()
counts n "pn_rt.ds_valid == 1 && eth.src == $ctl && eth.dst == $dev && frame.time_relative > 8 && frame.time_relative < 10" \
         "pn_rt.ds_valid == 1 && eth.src == $dev && eth.dst == $ctl && frame.time_relative > 8 && frame.time_relative < 10" \
         "pn_rt.ds_valid == 1 && eth.src == $ctl && eth.dst == $dev && frame.time_relative > 11 && frame.time_relative < 15" \
         "pn_rt.ds_valid == 1 && eth.src == $dev && eth.dst == $ctl && frame.time_relative > 11 && frame.time_relative < 15" \
         "pn_rt.ds_valid == 1 && eth.src == $ctl && eth.dst == $dev && frame.time_relative > 16 && frame.time_relative < 25" \
         "pn_rt.ds_valid == 1 && eth.src == $dev && eth.dst == $ctl && frame.time_relative > 16 && frame.time_relative < 25"
min=(1900 1900 3800 3800 8500 8500)
for i in 0 1 2 3 4 5; do
    [ "${n[$i]}" -ge "${min[$i]}" ] || fail "spell $((i / 2 + 1)), $([ $((i % 2)) = 0 ] && echo output || echo input): only ${n[$i]} cyclic frames"
done
echo "cyclic frames (output/input): closed ${n[0]}/${n[1]}, open ${n[2]}/${n[3]}, closed again ${n[4]}/${n[5]}"
grep -q 'MRP-Manager: input of "orbalix-device" slot 1/1 (8 bytes): [0-9a-f]' <<<"$out" || fail "no input line"
pcap_lint "$pcap" >/dev/null || fail "capture not clean"
grep -q '^live allocations: 0$' <<<"$out" || fail "host run leaked"
echo "PASS"
