#!/usr/bin/env bash
# The controller and the module's own device on one wire in virtual time, with the CM traffic over RSI:
# Connect with its target header, PrmEnd, the device's ApplicationReady as an ACK with notification,
# the controller's read of 0xE041 and cyclic data both ways. Read from the capture by tshark.
source "$(dirname "$0")/host_controller_lib.sh" controller_rsi.json
rsi="pn_rt.frame_id == 0xfe02"
freq="$rsi && pn_rsi.pdu_type.type == 5 && eth.src == $ctl && eth.dst == $dev"
frsp="$rsi && pn_rsi.pdu_type.type == 6 && eth.src == $dev && eth.dst == $ctl"
counts n "udp.port == 34964 && dcerpc" \
    "$freq && pn_rsi.f_opnum_offset.opnum == 0 && pn_io.block_type == 0x0101" \
    "$frsp && pn_rsi.f_opnum_offset.opnum == 0 && pn_io.error_code == 0 && pn_io.block_type == 0x8103" \
    "$frsp && pn_rsi.f_opnum_offset.opnum == 4 && pn_io.control_command.done == 1" \
    "$rsi && pn_rsi.pdu_type.type == 3 && pn_rsi.add_flags_notification == 1 && eth.src == $dev" \
    "$freq && pn_rsi.f_opnum_offset.opnum == 7 && pn_io.index == 0xe041" \
    "$frsp && pn_rsi.f_opnum_offset.opnum == 7 && pn_io.index == 0xe041 && pn_io.error_code == 0" \
    "$rsi && pn_rsi.pdu_type.type == 4"
[ "${n[0]}" -eq 0 ] || fail "CM traffic over RPC"
connect=${first[1]} prmend=${first[3]} notify=${first[4]} read=${first[5]} answer=${first[6]}
[ -n "$connect" ] || fail "no Connect over RSI"
header=$(tshark -r "$pcap" -Y "frame.number == $connect" -T fields -E separator=, -e pn_rsi.rsp_max_length \
         -e pn_rsi.vendor_id -e pn_rsi.device_id -e pn_rsi.instance_id -e pn_rsi.interface 2>/dev/null)
[ "$header" = "0x0000fbf4,0x1a2b,0x0001,0x0001,0x00" ] || fail "Connect target header $header"
[ "${n[2]}" -ge 1 ] || fail "no good Connect response"
[ -n "$prmend" ] || fail "no PrmEnd answered"
[ -n "$notify" ] && [ "$notify" -gt "$prmend" ] || fail "no ApplicationReady notification after PrmEnd"
[ -n "$read" ] && [ "$read" -gt "$notify" ] || fail "no read of 0xE041 after the notification"
[ -n "$answer" ] && [ "$answer" -gt "$read" ] || fail "no answer to the 0xE041 read"
[ "${n[7]}" -eq 0 ] || fail "an ERR on the wire"
grep -q 'PN-Controller: Profinet IO -> AR with device "orbalix-device" is established!' <<<"$out" ||
    fail "controller did not log data exchange"
grep -q 'PN-Device: Profinet IO -> AR with "orbalix-controller" is established' <<<"$out" ||
    fail "device did not log data exchange"
check_cyclic_exchange
echo "host_controller_rsi: passed"
