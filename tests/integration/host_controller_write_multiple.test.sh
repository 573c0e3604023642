#!/usr/bin/env bash
# Start-up records as one WriteMultiple: the device station of examples/controller.json with station
# flag 0x10, and two start-up records on its slot 1. In virtual time the controller writes both in one
# request of index 0xE040 (each record its own IODWriteReqHeader, padded to four bytes), once: the portion
# that reaches the end of the record walk ends the walk, which does not start over (it did, and the
# same WriteMultiple went out again and again). Then PrmEnd and data exchange. Read from the capture by
# tshark.
scenario=$(mktemp --suffix=.json)
/usr/bin/python3 - "${KOLVARIS_SOURCE_DIR:?}/examples/controller.json" "$scenario" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))
st = s["components"][0]["stations"][0]
st["stationFlags"] = 0x10
sub = st["devices"][0]["modules"][1]["submodules"][0]
sub["kind"] = "extra"
sub["startupRecords"] = [{"index": 0x100, "data": "01020304"}, {"index": 0x101, "data": "0506"}]
s["components"][0].pop("zemReads", None)
json.dump(s, open(sys.argv[2], "w"))
PY
source "$(dirname "$0")/host_controller_lib.sh" "$scenario"
rm -f "$scenario"
multiple="pn_io.index == 0xe040 && dcerpc.pkt_type == 0 && eth.src == $ctl"
[ "$(count "$multiple")" = 1 ] || fail "$(count "$multiple") WriteMultiple requests, not one"
[ "$(count "$multiple && pn_io.index == 0x0100 && pn_io.index == 0x0101")" = 1 ] ||
    fail "the WriteMultiple does not hold both records"
[ "$(count "pn_io.index == 0xe040 && dcerpc.pkt_type == 2 && pn_io.error_code == 0 && eth.src == $dev")" = 1 ] ||
    fail "the WriteMultiple was not answered good"
[ "$(count "pn_io.control_command.prmend == 1 && dcerpc.pkt_type == 0 && eth.src == $ctl")" = 1 ] || fail "not one PrmEnd"
check_cyclic_exchange
echo "host_controller_write_multiple: passed"
