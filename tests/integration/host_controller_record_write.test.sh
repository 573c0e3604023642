#!/usr/bin/env bash
# A host write through 0xF823 is not undone by the next connect: the device station of
# examples/controller.json has the start-up record 0x0100 (01 02 03 04) on slot 1, the device's host
# answers its user records, and the host writes 0a 0b 0c 0d to that record at 8 s (answered good). After
# a Release (0xF844) and a new name assignment (0xF843) the controller connects again and its start-up
# write of 0x0100 carries the host's value, not the configured one. Read from the capture by tshark.
HOST_RUN_SECONDS=16
scenario=$(mktemp --suffix=.json)
/usr/bin/python3 - "${KOLVARIS_SOURCE_DIR:?}/examples/controller.json" "$scenario" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))
sub = s["components"][0]["stations"][0]["devices"][0]["modules"][1]["submodules"][0]
sub["kind"] = "extra"
sub["startupRecords"] = [{"index": 0x100, "data": "01020304"}]
s["components"][0].pop("zemReads", None)
device = s["components"][1]
device["initWord"] = 500
device["hostRecords"] = [{"index": 0x0200, "silent": True}]  # others: written and read back
json.dump(s, open(sys.argv[2], "w"))
PY
# Kind 1 (write), AR 0, API 0, slot 1, subslot 1, index 0x0100, 4 bytes, then the data.
write=0100 write+=0000 write+=00000000 write+=0100 write+=0100 write+=0001 write+=0400 write+=00000000 write+=0a0b0c0d
source "$(dirname "$0")/host_controller_lib.sh" "$scenario" \
    --zem-readwrite "0xF823:0:0:${write}@1+8" --zem-write "0xF844:0:@1+9" --zem-write "0xF843:0:@1+10"
rm -f "$scenario"

grep -q 'zem readwrite 0xF823:0 answered at .* -> result 0x0, 0 bytes' <<<"$out" ||
    fail "the host write was not answered good"
writes="pn_io.opnum == 3 && dcerpc.pkt_type == 0 && eth.src == $ctl && pn_io.index == 0x0100"
values=$(tshark -r "$pcap" -Y "$writes" -T pdml 2>/dev/null |
         sed -n 's/.*name="pn.user_data"[^>]* value="\([0-9a-f]*\)".*/\1/p' | tr '\n' ' ')
# The first connect's start-up write, the host's write, the second connect's start-up write.
[ "$values" = "01020304 0a0b0c0d 0a0b0c0d " ] || fail "the writes of 0x0100 carried: $values"
[ "$(count "pn_io.opnum == 3 && dcerpc.pkt_type == 2 && eth.src == $dev && pn_io.error_code == 0")" = 3 ] ||
    fail "not every write of 0x0100 answered good"
[ "$(grep -c 'PN-Controller: Profinet IO -> AR with device "orbalix-device" is established!' <<<"$out")" = 2 ] ||
    fail "the controller did not connect twice"
pcap_lint "$pcap" >/dev/null || fail "capture not clean"
echo "host_controller_record_write: passed"
