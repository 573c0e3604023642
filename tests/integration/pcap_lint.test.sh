#!/usr/bin/env bash
# tools/pcap-lint's verdicts: a capture of the example device is clean (exit 0); a file that is no
# capture, or none at all, is an error (exit 2), never "0 frames, clean".
set -euo pipefail
: "${ORBALIX_HOST:?}" "${KOLVARIS_MODULE:?}" "${KOLVARIS_SOURCE_DIR:?}"
source "$KOLVARIS_SOURCE_DIR/tests/support/tools.sh"
need_tools tshark
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; echo "$out" >&2; exit 1; }

"$ORBALIX_HOST" run "$KOLVARIS_SOURCE_DIR/examples/device.json" --module "$KOLVARIS_MODULE" --virtual --for 6 \
    --pcap "$work/device.pcap" >/dev/null
rc=0
out=$(pcap_lint "$work/device.pcap" 2>&1) || rc=$?
[ "$rc" = 0 ] && grep -q 'device.pcap: 2 frames, clean' <<<"$out" || fail "the device's capture: exit $rc"
while IFS='|' read -r file message; do
    rc=0
    out=$(pcap_lint "$file" 2>&1) || rc=$?
    [ "$rc" = 2 ] || fail "$file: exit $rc, not 2"
    grep -qF "$message" <<<"$out" || fail "$file: no \"$message\""
    if grep -q 'clean' <<<"$out"; then fail "$file called clean"; fi
done <<LIST
$KOLVARIS_SOURCE_DIR/README.md|README.md: tshark cannot read it
$work/none.pcap|cannot read $work/none.pcap
LIST
echo "pcap_lint: passed"
