#!/usr/bin/env bash
# The host's device start-up (0xF828) in virtual time beside the controller's own AR: at 3 s the
# request names the device by its MAC and asks for I&M0 of slot 0 subslot 1; the supervisor's DCP Get
# finds it, the implicit read (opnum 5) goes to it and the 0xF828 read at 6 s answers the record.
# Read from the capture by tshark.
# Two data words, the device's MAC, two reserved bytes, no extra length, API 0, slot 0, subslot 1,
# index 0xAFF0 (little-endian).
request=$(printf '%s' 000000000000 02005e100001 0000 0000 00000000 0000 0100 f0af)
source "$(dirname "$0")/host_controller_lib.sh" controller.json \
    --zem-write "0xF828:0:${request}+3" --zem-read "0xF828:0:1024+6"

grep -q "PN-Controller at 3.000 s: zem write 0xF828:0:26 bytes -> result 0x0" <<<"$out" ||
    { echo "$out" >&2; fail "the start-up request was not taken"; }
grep -A1 "PN-Controller at 6.000 s: zem read 0xF828:0:1024 -> result 0x0, 60 bytes" <<<"$out" |
    grep -q '0000: 00 20 00 38 01 00 1a 2b' || { echo "$out" >&2; fail "the 0xF828 read did not answer I&M0"; }
[ "$(count "pn_dcp.service_id == 3 && pn_dcp.service_type == 0 && eth.src == $ctl && eth.dst == $dev")" -ge 1 ] ||
    fail "no DCP Get to the device"
[ "$(count "dcerpc.pkt_type == 0 && pn_io.opnum == 5 && pn_io.index == 0xaff0 && ip.src == 192.168.0.1")" = 1 ] ||
    fail "not one implicit read of I&M0"
[ "$(count "dcerpc.pkt_type == 2 && pn_io.opnum == 5 && ip.src == 192.168.0.10 && pn_io.error_code == 0")" = 1 ] ||
    fail "the implicit read was not answered good"
check_cyclic_exchange
echo "host_controller_startup: passed"
