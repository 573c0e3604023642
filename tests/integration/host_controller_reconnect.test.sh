#!/usr/bin/env bash
# The controller connects to the module's own device again after a Release (0xF844 at 9 s), once the
# host has started the station's name assignment again (0xF843 at 10 s): the second AR's
# ApplicationReady, which comes from a new activity of the device, is answered as the first was, and
# both sides report both ARs established, the Release once each.
HOST_RUN_SECONDS=18
source "$(dirname "$0")/host_controller_lib.sh" controller.json --zem-write "0xF844:0:@1+9" --zem-write "0xF843:0:@1+10"

ready="dcerpc.pkt_type == 0 && pn_io.control_command.applready == 1 && ip.src == 192.168.0.10"
answered="dcerpc.pkt_type == 2 && pn_io.block_type == 0x8112 && pn_io.error_code == 0 && ip.src == 192.168.0.1"
[ "$(count "pn_io.opnum == 0 && dcerpc.pkt_type == 0 && ip.src == 192.168.0.1")" -ge 2 ] ||
    fail "no second Connect after the Release"
[ "$(count "$ready")" -ge 2 ] || fail "no ApplicationReady of the second AR"
[ "$(count "$answered")" -ge 2 ] || fail "the second AR's ApplicationReady was not answered good"
[ "$(count "dcerpc.pkt_type == 3 && ip.src == 192.168.0.1")" -eq 0 ] || fail "the controller answered a call with a fault"
[ "$(echo "$out" | grep -c 'AR with "orbalix-controller" is established')" -ge 2 ] || fail "the second AR not established"
[ "$(echo "$out" | grep -c 'PN-Controller: Profinet IO -> AR with device "orbalix-device" is established!')" -ge 2 ] ||
    fail "the controller did not report both ARs established"
# One end on each side, the Release's, and one reconnect: the closing line counts them from the log.
[ "$(echo "$out" | grep -c 'is released')" -eq 2 ] || fail "not one release line on each side"
grep -q '^ran 18000 cycles; PN-Controller: AR ends 1, reconnects 1; PN-Device: AR ends 1, reconnects 1$' <<<"$out" ||
    fail "the closing line does not count the end and the reconnect"
echo "host_controller_reconnect: passed"
