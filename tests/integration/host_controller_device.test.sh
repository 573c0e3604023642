#!/usr/bin/env bash
# The controller and the module's own device on one wire in virtual time: the controller finds the
# device by its NameOfStation, probes its address, connects, both sides exchange cyclic data, an I&M0
# read through 0xF823 (--zem-readwrite) is answered with the device's record, and 0xF844 releases the
# AR. Read from the capture by tshark.
im0_request=000000000000000000000100f0af400000000000
source "$(dirname "$0")/host_controller_lib.sh" controller.json \
    --zem-readwrite "0xF823:0:128:${im0_request}@1+8" --zem-write "0xF844:0:@1+9"
counts n "pn_dcp.service_id == 5 && pn_dcp.service_type == 0 && eth.src == $ctl && pn_dcp.suboption_device_nameofstation == \"orbalix-device\"" \
    "pn_dcp.service_id == 5 && pn_dcp.service_type == 1 && eth.src == $dev && eth.dst == $ctl" \
    "arp.opcode == 1 && eth.src == $ctl && arp.dst.proto_ipv4 == 192.168.0.10" \
    "pn_io.opnum == 0 && dcerpc.pkt_type == 0 && ip.src == 192.168.0.1 && ip.dst == 192.168.0.10" \
    "pn_io.opnum == 0 && dcerpc.pkt_type == 2 && ip.src == 192.168.0.10 && pn_io.error_code == 0" \
    "dcerpc.pkt_type == 0 && pn_io.opnum == 2 && pn_io.index == 0xaff0 && ip.src == 192.168.0.1" \
    "dcerpc.pkt_type == 0 && pn_io.opnum == 1 && pn_io.block_type == 0x0114 && ip.src == 192.168.0.1" \
    "dcerpc.pkt_type == 2 && pn_io.opnum == 1 && pn_io.block_type == 0x8114 && pn_io.error_code == 0"
[ "${n[0]}" -ge 1 ] || fail "no Identify by the device's NameOfStation from the controller"
[ "${n[1]}" -ge 1 ] || fail "no Identify answer from the device"
[ "${n[2]}" -ge 1 ] || fail "no ARP probe of the device's address"
[ "${n[3]}" -ge 1 ] || fail "no Connect request"
[ "${n[4]}" -ge 1 ] || fail "no good Connect response"
read=${first[5]} release=${first[6]} done_at=${first[7]}
check_cyclic_exchange

# The read on the wire and its answer printed: the I&M0 block with the device's VendorID.
[ -n "$read" ] || fail "no I&M0 read on the wire"
echo "$out" | grep -A1 'PN-Controller at 8.000 s: zem readwrite 0xF823:0 answered at .* -> result 0x0, 60 bytes' |
    grep -q '0000: 00 20 00 38 01 00 1a 2b' || fail "the I&M0 answer was not printed"
# Release after the read, answered good; no cyclic frame of the AR from the controller after its answer.
[ -n "$release" ] && [ "$release" -gt "$read" ] || fail "no Release after the read"
[ -n "$done_at" ] || fail "Release not answered good"
late=$(count "frame.number > $((done_at + 10)) && pn_rt && pn_rt.ds_operate == 1 && eth.src == $ctl")
[ "$late" -eq 0 ] || fail "$late cyclic frames of the controller after the Release"
echo "host_controller_device: passed"
