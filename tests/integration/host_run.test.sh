#!/usr/bin/env bash
# orbalix-host run on both examples: the component is created, configured over ZEM, its stations are
# listed, the statistics record is read back, and nothing is left allocated; bad command lines are
# named, and the status line reports the run.
set -euo pipefail
: "${ORBALIX_HOST:?}" "${KOLVARIS_MODULE:?}" "${KOLVARIS_SOURCE_DIR:?}"
fail() { echo "FAIL: $*" >&2; echo "$out" >&2; exit 1; }

out=$("$ORBALIX_HOST" run "$KOLVARIS_SOURCE_DIR/examples/device.json" --module "$KOLVARIS_MODULE" --virtual --for 0 \
      --zem-read 0xFA80:0:96 --zem-read 0xFA80:4:96 2>&1) || fail "device run exited $?"
grep -q 'component "PN-Device" (device)' <<<"$out" || fail "device component not created"
grep -q 'role record (92 bytes): 0x0$' <<<"$out" || fail "device role record refused"
grep -q 'station configuration (.*1 stations): result 0x0' <<<"$out" || fail "device block not accepted"
grep -q '^  station 0: status' <<<"$out" || fail "device station 0 not built"
grep -q 'zem read 0xFA80:0:96 -> result 0x0, 96 bytes' <<<"$out" || fail "statistics not read"
grep -q 'zem read 0xFA80:4:96 -> result 0x703' <<<"$out" || fail "statistics offset 4 not refused"
grep -q 'orbalix-ro\|orbalix-rw' <<<"$out" && fail "SNMP community printed"
grep -q '^live allocations: 0$' <<<"$out" || fail "device run leaked"

out=$("$ORBALIX_HOST" run "$KOLVARIS_SOURCE_DIR/examples/controller.json" --module "$KOLVARIS_MODULE" --virtual --for 0 2>&1) ||
    fail "controller run exited $?"
grep -q 'component "PN-Controller" (controller)' <<<"$out" || fail "controller component not created"
grep -q 'role record (464 bytes): 0x0$' <<<"$out" || fail "controller role record refused"
grep -q 'station configuration (.*1 stations): result 0x0' <<<"$out" || fail "controller block not accepted"
for s in 0 1 2; do
    grep -q "^  station $s: status" <<<"$out" || fail "controller station $s missing"
done
grep -q '^live allocations: 0$' <<<"$out" || fail "controller run leaked"

# A scenario that does not parse is refused with the field it names.
bad=$(mktemp)
trap 'rm -f "$bad"' EXIT
echo '{"components":[{"name":"x","role":"router"}]}' >"$bad"
if out=$("$ORBALIX_HOST" run "$bad" --module "$KOLVARIS_MODULE" 2>&1); then fail "bad role accepted"; fi
grep -q 'components\[0\].role' <<<"$out" || fail "bad role not named"
# Bad command lines name what is wrong, with exit status 2 and no usage dump; without arguments the
# usage lists every command.
example=$KOLVARIS_SOURCE_DIR/examples/device.json
while IFS='|' read -r args message; do
    rc=0
    # shellcheck disable=SC2086
    out=$("$ORBALIX_HOST" run "$example" --module "$KOLVARIS_MODULE" $args 2>&1) || rc=$?
    [ "$rc" = 2 ] || fail "run $args exited $rc, not 2"
    grep -qF -- "orbalix-host: $message" <<<"$out" || fail "run $args: no \"$message\""
    if grep -q '^usage:' <<<"$out"; then fail "run $args: the whole usage printed"; fi
done <<EOF
--bogus|unknown option --bogus
--virtual --for|--for needs a value
--for ten|bad --for ten
--status 0|bad --status 0
--priority 100|bad --priority 100
--cpu 1023|bad --cpu 1023 (this process may run on CPUs
--zem-read 0xFA80:0|bad --zem-read 0xFA80:0
other.json|unexpected argument other.json
EOF
# A CPU the process may not use (taskset) is a bad command line too, not a failure once the run is up.
if [ "$(nproc)" -ge 2 ] && command -v taskset >/dev/null; then
    rc=0
    out=$(taskset -c 0 "$ORBALIX_HOST" run "$example" --module "$KOLVARIS_MODULE" --for 0 --cpu 1 2>&1) || rc=$?
    [ "$rc" = 2 ] || fail "run --cpu 1 pinned to CPU 0 exited $rc, not 2"
    grep -qF 'orbalix-host: bad --cpu 1 (this process may run on CPUs 0)' <<<"$out" || fail "run --cpu 1: $out"
fi
# A --state the run could keep nothing in is said before the run, not found missing at the next one.
work=$(mktemp -d)
trap 'rm -rf "$work" "$bad"' EXIT
touch "$work/file"
mkdir -m 555 "$work/readonly"
chmod 755 "$work"
states=("$work/file")
# Root writes anywhere: the read-only directory needs an ordinary user.
as_user=()
if [ "$(id -u)" = 0 ]; then
    command -v setpriv >/dev/null && as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
    # ... who can reach the host, the module and the example.
    if [ ${#as_user[@]} != 0 ] && ! "${as_user[@]}" test -x "$ORBALIX_HOST" -a -r "$KOLVARIS_MODULE" -a -r "$example"; then
        as_user=()
    fi
fi
[ "$(id -u)" != 0 ] || [ ${#as_user[@]} != 0 ] && states+=("$work/readonly")
# A directory no file can be made in, whoever asks.
[ -d /sys/kernel ] && states+=(/sys/kernel)
for state in "${states[@]}"; do
    rc=0
    out=$("${as_user[@]}" "$ORBALIX_HOST" run "$example" --module "$KOLVARIS_MODULE" --virtual --for 0 \
          --state "$state" 2>&1) || rc=$?
    [ "$rc" = 1 ] || fail "run --state $state exited $rc, not 1"
    grep -qF "orbalix-host: --state $state: " <<<"$out" || fail "run --state $state: the directory not named"
    if grep -q '^component ' <<<"$out"; then fail "run --state $state: the components started"; fi
done
# A capture that cannot be written fails the run, said once; the run itself goes on to its end.
rc=0
out=$("$ORBALIX_HOST" run "$KOLVARIS_SOURCE_DIR/examples/controller.json" --module "$KOLVARIS_MODULE" --virtual \
      --for 10 --quiet --pcap /dev/full 2>&1) || rc=$?
[ "$rc" = 1 ] || fail "run --pcap /dev/full exited $rc, not 1"
[ "$(grep -c 'orbalix-host: cannot write /dev/full: No space left on device' <<<"$out")" = 1 ] ||
    fail "run --pcap /dev/full: the failed capture not said once"
grep -q '^ran 10000 cycles' <<<"$out" || fail "run --pcap /dev/full: the run stopped"
grep -q '^live allocations: 0$' <<<"$out" || fail "run --pcap /dev/full leaked"
rc=0
out=$("$ORBALIX_HOST" 2>&1) || rc=$?
[ "$rc" = 2 ] || fail "no arguments exited $rc"
for command in run plc classes create; do
    grep -q "^  $command " <<<"$out" || fail "usage does not list $command"
done
out=$("$ORBALIX_HOST" run --help 2>&1) || fail "run --help exited $?"
grep -q -- '--quiet' <<<"$out" || fail "run --help does not list --quiet"
# A bare module name is the file in the current directory, not one found on the library path (the
# build's own module): a file that is no module is refused as such.
mkdir -p "$work/bare"
printf 'not a module' >"$work/bare/Kolvaris.rvx"
rc=0
out=$(cd "$work/bare" && "$ORBALIX_HOST" classes Kolvaris.rvx 2>&1) || rc=$?
[ "$rc" = 1 ] && grep -qF "dlopen: ./Kolvaris.rvx: " <<<"$out" || fail "a bare module name (exit $rc): $out"
# classes and create take no options: their --help is the usage, not a module path.
for args in "classes --help" "create -h" "create device --help"; do
    # shellcheck disable=SC2086
    out=$("$ORBALIX_HOST" $args 2>&1) || fail "$args exited $?"
    grep -q '^usage: orbalix-host COMMAND' <<<"$out" || fail "$args: no usage"
done

# The status line: every --status seconds (also in virtual time), with the periods, the frames and the
# stations' status words; the device's AR is in data exchange by 10 s. --quiet has none.
out=$("$ORBALIX_HOST" run "$KOLVARIS_SOURCE_DIR/examples/controller.json" --module "$KOLVARIS_MODULE" --virtual \
      --for 10.5 --status 5 --zem-read 0xF005:0x10:4 2>&1) || fail "status run exited $?"
[ "$(grep -c '^status at ' <<<"$out")" = 2 ] || fail "not two status lines in 10.5 s"
grep -q '^status at 5.0 s: 5000 periods (late at most 0.00 ms, 0 over a period late, 0 given up), frames sent [0-9]*, received [0-9]*; PN-Controller: station 1 status 0x[0-9A-F]* DCP [0-9]* ([a-z ,]*), AR ends 0, reconnects 0; PN-Device: station 0 status' <<<"$out" ||
    fail "status line at 5 s"
grep -q '^status at 10.0 s: 10000 periods .*PN-Device: station 0 status 0x[0-9A-F]* DCP 6 (data exchange, [a-z ,]*), AR ends 0, reconnects 0$' <<<"$out" ||
    fail "the device's AR not in data exchange at 10 s"
grep -q '^ran 10500 cycles; PN-Controller: AR ends 0, reconnects 0; PN-Device: AR ends 0, reconnects 0$' <<<"$out" ||
    fail "closing line"
# Offsets typed in hex are echoed as typed.
grep -q '^  zem read 0xF005:0x10:4 -> ' <<<"$out" || fail "offset not echoed as typed"
# Real time on the default scheduler, as asked: a note says so without blaming permissions, and the
# closing line gives the timing.
out=$("$ORBALIX_HOST" run "$KOLVARIS_SOURCE_DIR/examples/device.json" --module "$KOLVARIS_MODULE" --for 0.5 \
      --priority 0 --no-mlock --quiet 2>&1) || fail "real-time run exited $?"
grep -q '^note: the task thread runs without real-time priority (as --priority 0 asks), memory not locked' <<<"$out" ||
    fail "no note on the scheduling asked for"
grep -q '^ran [0-9]* cycles (late at most [0-9.]* ms, [0-9]* over a period late, [0-9]* given up), [0-9]* overruns; PN-Device: AR ends 0, reconnects 0$' <<<"$out" ||
    fail "real-time closing line"
# The default priority refused to a user without the right to it: the note says what it needs.
if command -v prlimit >/dev/null && { [ "$(id -u)" != 0 ] || [ ${#as_user[@]} != 0 ]; }; then
    out=$("${as_user[@]}" prlimit --rtprio=0 "$ORBALIX_HOST" run "$example" --module "$KOLVARIS_MODULE" --for 0.2 \
          --quiet 2>&1) || fail "real-time run without rtprio exited $?"
    if ! grep -q '^task thread: SCHED_FIFO' <<<"$out"; then  # CAP_SYS_NICE would still allow it
        grep -q '^note: the task thread runs without real-time priority (it needs root, CAP_SYS_NICE or an rtprio limit)' <<<"$out" ||
            fail "no note on the priority refused"
    fi
fi
out=$("$ORBALIX_HOST" run "$KOLVARIS_SOURCE_DIR/examples/controller.json" --module "$KOLVARIS_MODULE" --virtual \
      --for 6 --status 5 --quiet 2>&1) || fail "quiet run exited $?"
if grep -q '^status at ' <<<"$out"; then fail "--quiet printed a status line"; fi
echo "host_run: 5 passed, 0 failed"
