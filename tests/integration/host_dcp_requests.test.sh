#!/usr/bin/env bash
# The controller's DCP requests from orbalix-host's timed ZEM requests, in virtual time beside the
# module's own device: a 0xF821 scan read later lists the device; 0xF822 kind 2 names it and is
# answered when its DCP sequence ends; kind 3 to a MAC nobody holds answers 0x719 once the Identify
# times out; kind 4 repeats Signal every 2 s and a second kind 4 answers 0x71F. The device logs its
# new name. The capture is read by tshark and passes pcap-lint.
source "$(dirname "$0")/host_test_lib.sh"
: "${KOLVARIS_MODULE:?}"
need_tools tshark
pcap=$dir/dcp.pcap
source "$KOLVARIS_SOURCE_DIR/tests/integration/tshark_counts.sh"
fail() { echo "$out" >&2; echo "FAIL: $*" >&2; exit 1; }
name=$(printf 'renamed-device' | od -An -tx1 | tr -d ' \n')
dev=02005e100001
out=$("$ORBALIX_HOST" run "$KOLVARIS_SOURCE_DIR/examples/controller.json" --module "$KOLVARIS_MODULE" \
      --virtual --for 20 --pcap "$pcap" \
      --zem-write "0xF821:0:+1" --zem-read "0xF821:0:2000+5.5" \
      --zem-write "0xF822:2:${dev}${name}+6" \
      --zem-write "0xF822:3:02000000dead0a0000050affffff0000000000000000+8" \
      --zem-write "0xF822:4:${dev}+12" --zem-write "0xF822:4:${dev}+18" 2>&1) || fail "host exited"
ctl=02:00:5e:10:00:00

# The scan: one 74-byte record of the device (IP suite, MAC, VendorID and DeviceID, name).
grep -A2 "PN-Controller at 5.500 s: zem read 0xF821:0:2000 -> result 0x0, 76 bytes" <<<"$out" |
    grep -q "0010: 00 00 02 00 5e 10 00 01 1a 2b 00 01 6f 72 62 61" || fail "the scan does not list the device"
grep -q "PN-Controller at 6.000 s: zem write 0xF822:2:20 bytes -> answer pending" <<<"$out" ||
    fail "kind 2 was answered before its sequence ended"
grep -q "PN-Controller at 6.000 s: zem write 0xF822:2 answered at .* -> result 0x0 (ok)" <<<"$out" ||
    fail "kind 2 was not answered 0"
grep -q "PN-Controller at 8.000 s: zem write 0xF822:3 answered at 11.[0-9]* s -> result 0x719" <<<"$out" ||
    fail "kind 3 to a MAC nobody holds was not answered 0x719 after the Identify's 3 s"
grep -q "PN-Controller at 12.000 s: zem write 0xF822:4 answered at 12.[0-9]* s -> result 0x0 (ok)" <<<"$out" ||
    fail "kind 4 was not answered once the device confirmed Signal"
grep -q "PN-Controller at 18.000 s: zem write 0xF822:4:6 bytes -> result 0x71F" <<<"$out" ||
    fail "a second kind 4 was not answered 0x71F"
[ "$(grep -c "zem write 0xF822:4 answered" <<<"$out")" = 1 ] || fail "kind 4 was answered more than once"
# The device logs the name the Set gave it, once (the Set of the unchanged name after it logs nothing).
[ "$(grep -c 'PN-Device: Profinet IO -> NameOfStation "renamed-device" is set by DCP Set (was "orbalix-device")!' \
    <<<"$out")" = 1 ] || fail "the device did not log its new name once"
[ "$(grep -c 'is set by' <<<"$out")" = 1 ] || fail "more name or address changes logged than the one Set"

[ "$(count "pn_dcp.service_id == 4 && pn_dcp.suboption_device_nameofstation == \"renamed-device\" && eth.src == $ctl")" = 1 ] ||
    fail "not one Set of the held name"
[ "$(count "pn_dcp.service_id == 5 && pn_dcp.service_type == 0 && eth.dst == 02:00:00:00:de:ad")" = 1 ] ||
    fail "not one Identify to the MAC nobody holds"
# Signal from 12 s until the second kind 4 at 18 s: every 2 s.
signals=$(count "pn_dcp.suboption_control_signal_value && pn_dcp.service_type == 0 && eth.src == $ctl")
[ "$signals" -ge 3 ] && [ "$signals" -le 4 ] || fail "Signal sent $signals times between 12 s and 18 s"
pcap_lint "$pcap" >/dev/null || fail "the capture is not clean"
echo PASS
