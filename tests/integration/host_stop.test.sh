#!/usr/bin/env bash
# orbalix-host run stopped from outside, by SIGTERM or by a reader that closes its standard output
# (| head): either way the run ends as an interrupted one, exit status 0, its capture whole to the last
# frame, its temporary state directory removed, and no status line after the closing one.
source "$(dirname "$0")/host_test_lib.sh"
controller=$KOLVARIS_SOURCE_DIR/examples/controller.json

# "FRAMES SPAN": the capture's frames and the seconds from the first to the last; fails on a cut record.
capture_span() {
    /usr/bin/python3 - "$1" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
if len(data) < 24:
    sys.exit("no capture header")
scale = 1e9 if struct.unpack("<I", data[:4])[0] == 0xA1B23C4D else 1e6
offset, times = 24, []
while offset + 16 <= len(data):
    seconds, fraction, length, _ = struct.unpack("<IIII", data[offset:offset + 16])
    offset += 16 + length
    times.append(seconds + fraction / scale)
if offset != len(data):
    sys.exit("capture cut inside a record")
print(len(times), int(times[-1] - times[0]) if times else 0)
PY
}

# Each case's temporary directory is its own, so that a state directory left behind is seen.
stopped() {
    local name=$1 rc=$2
    [ "$rc" = 0 ] || fail "$name: exited $rc, not 0"
    [ -z "$(ls -A "$dir/$name.tmp")" ] || fail "$name: left $(ls "$dir/$name.tmp")"
    span=$(capture_span "$dir/$name.pcap") || fail "$name: capture not whole"
}

# The run NAME of the controller with ARGS, its standard output read until a line matches PATTERN.
read_until() {
    local name=$1 pattern=$2 statuses
    shift 2
    mkdir "$dir/$name.tmp"
    set +e
    TMPDIR=$dir/$name.tmp "$ORBALIX_HOST" run "$controller" --module "$KOLVARIS_MODULE" --pcap "$dir/$name.pcap" \
        "$@" 2>"$dir/$name.err" | grep -q "$pattern"
    statuses=("${PIPESTATUS[@]}")
    set -e
    out=$(cat "$dir/$name.err")
    [ "${statuses[1]}" = 0 ] || fail "$name: no line $pattern"
    stopped "$name" "${statuses[0]}"
    read -r frames seconds <<<"$span"
}

# 1. The reader leaves after the status line at 3 s: the run stops at its next line, long before --for.
read_until virtual '^status at 3.0 s' --virtual --for 1000 --status 1
[ "$frames" -gt 0 ] && [ "$seconds" -lt 100 ] || fail "virtual: $frames frames over $seconds s, not a run stopped at 4 s"
ok

# 2. The same in real time, where the task thread prints the status lines.
read_until realtime '^status at ' --for 300 --status 0.2 --priority 0 --no-mlock
[ "$seconds" -lt 150 ] || fail "realtime: $frames frames over $seconds s, not stopped"
ok

# 3. SIGTERM once the AR runs, with a status line every 10 ms: the controller releases the AR while the
# task thread still runs, and no status line comes after the closing one.
mkdir "$dir/term.tmp"
TMPDIR=$dir/term.tmp "$ORBALIX_HOST" run "$controller" --module "$KOLVARIS_MODULE" --status 0.01 --priority 0 \
    --no-mlock --pcap "$dir/term.pcap" >"$dir/term.log" 2>&1 &
host=$!
for _ in $(seq 1 600); do
    grep -q 'Process of AR "orbalix-device" has started' "$dir/term.log" && break
    kill -0 "$host" 2>/dev/null || break
    sleep 0.1
done
out=$(cat "$dir/term.log")
grep -q 'Process of AR "orbalix-device" has started' <<<"$out" || { kill "$host"; fail "term: the AR did not start"; }
kill -TERM "$host"
rc=0
wait "$host" || rc=$?
out=$(cat "$dir/term.log")
stopped term "$rc"
grep -q 'interrupted, release: zem write 0xF844' <<<"$out" || fail "term: no release"
after=$(sed -n '/^ran [0-9]* cycles/,$p' <<<"$out")
[ -n "$after" ] || fail "term: no closing line"
if grep -q '^status at ' <<<"$after"; then fail "term: a status line after the closing line"; fi
ok
echo "host_stop: $passed passed, 0 failed"
