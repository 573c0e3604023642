#!/usr/bin/env bash
# orbalix-host run in virtual time: the device alone, then the controller with its device on one
# wire, each taken Init -> PreOp -> SafeOp -> Op, run for 10 s of cycles and taken back to Init with
# nothing left allocated; the wire's capture passes pcap-lint, and the device alone sends its LLDP.
source "$(dirname "$0")/host_test_lib.sh"
: "${KOLVARIS_MODULE:?}"
need_tools tshark

# One scenario: every component up and down in order, 10,000 cycles of 1 ms, no leak, a clean capture.
check_run() {
    local scenario=$1 pcap=$2
    shift 2
    out=$("$ORBALIX_HOST" run "$KOLVARIS_SOURCE_DIR/examples/$scenario" --module "$KOLVARIS_MODULE" \
          --virtual --for 10 --pcap "$pcap" 2>&1) || fail "$scenario exited $?"
    for name in "$@"; do
        # SafeOp twice: on the way up and on the way down.
        for step in SafeOp:2 Op:1 PreOp:1 Init:1; do
            n=$(grep -c "^  $name: state ${step%:*}: 0x0$" <<<"$out" || true)
            [ "$n" = "${step#*:}" ] || fail "$scenario: $name reached ${step%:*} $n times, not ${step#*:}"
        done
        grep -q "^  $name: released, count 0$" <<<"$out" || fail "$scenario: $name not released"
    done
    # Down comes after the run, Init last.
    awk '/^ran 10000 cycles(;|$)/ {ran = NR} /: state Init: 0x0$/ {init = NR} END {exit !(ran && init > ran)}' <<<"$out" ||
        fail "$scenario: 10000 cycles not run before the way down"
    grep -q '^live allocations: 0$' <<<"$out" || fail "$scenario leaked"
    pcap_lint "$pcap" || fail "$scenario: capture not clean"
}

check_run device.json "$dir/device.pcap" PN-Device
# A device alone sends only its LLDP frame, every 5 s: at 0 and 5 s into the 10-s run (chassis id
# "orbalix-device" in hex).
grep -q '^wire: 2 frames carried$' <<<"$out" || fail "device.json: not two frames on the wire"
[ "$(tshark -r "$dir/device.pcap" -Y 'lldp.chassis.id == 6f:72:62:61:6c:69:78:2d:64:65:76:69:63:65' 2>/dev/null | wc -l)" = 2 ] ||
    fail "device.json: the two frames are not the device's LLDP"
check_run controller.json "$dir/controller.pcap" PN-Controller PN-Device
grep -q 'controller configuration (mode 1): 0x0' <<<"$out" || fail "controller not started by its configuration"
echo "host_cycle: 2 passed, 0 failed"
