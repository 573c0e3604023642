# Shared by the orbalix-host script tests (sourced): a work directory $dir removed at exit, the last
# command's output in $out, fail (prints it and ends the test), ok (counts a passed case), symgen,
# expect_status (runs a command into $out and fails unless it exits with the status given), and the
# skip rules for outside tools (need_tools, pcap_lint).
set -euo pipefail
: "${ORBALIX_HOST:?}" "${KOLVARIS_SOURCE_DIR:?}"
source "$KOLVARIS_SOURCE_DIR/tests/support/tools.sh"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
out=""
passed=0
fail() { echo "FAIL: $*" >&2; echo "$out" >&2; exit 1; }
ok() { passed=$((passed + 1)); }
symgen() { /usr/bin/python3 "$KOLVARIS_SOURCE_DIR/tools/symgen/symgen.py" "$@"; }
expect_status() {
    local want=$1 rc=0
    shift
    out=$("$@" 2>&1) || rc=$?
    [ "$rc" = "$want" ] || fail "$* exited $rc, not $want"
}
