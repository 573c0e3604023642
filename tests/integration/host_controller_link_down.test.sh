#!/usr/bin/env bash
# The cable between the controller and its device pulled for 1 s in data exchange (virtual time): each
# side logs its AR's end once with its cause, the link, the AR is established again once the cable is
# back, and the closing line counts one end and one reconnect on each side. No RTA-ERR crosses the
# pulled cable (tshark).
set -euo pipefail
: "${KOLVARIS_SOURCE_DIR:?}"
scenario=$(mktemp --suffix=.json)
trap 'rm -f "$scenario"' EXIT  # until the lib's own trap
/usr/bin/python3 - "$KOLVARIS_SOURCE_DIR/examples/controller.json" "$scenario" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))
s["components"][0]["ports"] = [{"cable": {"to": "PN-Device", "port": 1, "breaks": [{"at": 9, "for": 1}]}}]
s["components"][0].pop("zemReads", None)
json.dump(s, open(sys.argv[2], "w"))
PY
HOST_RUN_SECONDS=16
source "$(dirname "$0")/host_controller_lib.sh" "$scenario"
rm -f "$scenario"

[ "$(grep -c 'PN-Controller: Profinet IO -> AR with device "orbalix-device" is aborted: link down!$' <<<"$out")" -eq 1 ] ||
    fail "the controller's end not logged once with its cause"
[ "$(grep -c 'PN-Device: Profinet IO -> AR with "orbalix-controller" is aborted (device "orbalix-device"): link down!$' <<<"$out")" -eq 1 ] ||
    fail "the device's end not logged once with its cause"
[ "$(grep -c 'is released\|is aborted' <<<"$out")" -eq 2 ] || fail "more than one end line on a side"
[ "$(grep -c 'is established' <<<"$out")" -eq 4 ] || fail "the AR not established again on both sides"
grep -q '^ran 16000 cycles; PN-Controller: AR ends 1, reconnects 1; PN-Device: AR ends 1, reconnects 1$' <<<"$out" ||
    fail "the closing line does not count one end and one reconnect"
[ "$(count "pn_io.pdu_type.type == 4")" -eq 0 ] || fail "an RTA-ERR on the wire"
check_cyclic_exchange
echo "host_controller_link_down: passed"
