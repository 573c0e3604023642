#!/usr/bin/env bash
# The controller and the module's own device on one wire in virtual time, with the CM traffic over RSI:
# Connect with its target header, PrmEnd, the device's ApplicationReady as an ACK with notification,
# the controller's read of 0xE041 and cyclic data both ways. Read from the capture by tshark.
source "$(dirname "$0")/host_controller_lib.sh" controller_rsi.json
# The first frame number matching the filter (empty when none).
first() { tshark -r "$pcap" -Y "$1" -T fields -e frame.number 2>/dev/null | head -1; }

rsi="pn_rt.frame_id == 0xfe02"
freq="$rsi && pn_rsi.pdu_type.type == 5 && eth.src == $ctl && eth.dst == $dev"
frsp="$rsi && pn_rsi.pdu_type.type == 6 && eth.src == $dev && eth.dst == $ctl"
[ "$(count "udp.port == 34964 && dcerpc")" -eq 0 ] || fail "CM traffic over RPC"
connect=$(first "$freq && pn_rsi.f_opnum_offset.opnum == 0 && pn_io.block_type == 0x0101")
[ -n "$connect" ] || fail "no Connect over RSI"
header=$(tshark -r "$pcap" -Y "frame.number == $connect" -T fields -E separator=, -e pn_rsi.rsp_max_length \
         -e pn_rsi.vendor_id -e pn_rsi.device_id -e pn_rsi.instance_id -e pn_rsi.interface 2>/dev/null)
[ "$header" = "0x0000fbf4,0x1a2b,0x0001,0x0001,0x00" ] || fail "Connect target header $header"
[ "$(count "$frsp && pn_rsi.f_opnum_offset.opnum == 0 && pn_io.error_code == 0 && pn_io.block_type == 0x8103")" -ge 1 ] ||
    fail "no good Connect response"
prmend=$(first "$frsp && pn_rsi.f_opnum_offset.opnum == 4 && pn_io.control_command.done == 1")
[ -n "$prmend" ] || fail "no PrmEnd answered"
notify=$(first "$rsi && pn_rsi.pdu_type.type == 3 && pn_rsi.add_flags_notification == 1 && eth.src == $dev")
[ -n "$notify" ] && [ "$notify" -gt "$prmend" ] || fail "no ApplicationReady notification after PrmEnd"
read=$(first "$freq && pn_rsi.f_opnum_offset.opnum == 7 && pn_io.index == 0xe041")
[ -n "$read" ] && [ "$read" -gt "$notify" ] || fail "no read of 0xE041 after the notification"
answer=$(first "$frsp && pn_rsi.f_opnum_offset.opnum == 7 && pn_io.index == 0xe041 && pn_io.error_code == 0")
[ -n "$answer" ] && [ "$answer" -gt "$read" ] || fail "no answer to the 0xE041 read"
echo "$out" | grep -q 'PN-Controller: Profinet IO -> AR with device "orbalix-device" is established!' ||
    fail "controller did not log data exchange"
echo "$out" | grep -q 'PN-Device: Profinet IO -> AR with "orbalix-controller" is established' ||
    fail "device did not log data exchange"
[ "$(count "$rsi && pn_rsi.pdu_type.type == 4")" -eq 0 ] || fail "an ERR on the wire"
check_cyclic_exchange
echo "host_controller_rsi: passed"
