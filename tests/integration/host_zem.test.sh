#!/usr/bin/env bash
# orbalix-host reads and writes a station's ZEM index groups, in virtual time: NameOfStation and IP
# suite (0xF804) read, both written (0xF832 offsets 2 and 3) and read back, refused values answered
# with their ZEM result; the written values come back from the registry in a second run on the same
# state directory; requests of the scenario's "zem" list run at their time into the run. Bad options
# and bad port fields are refused with the field named.
source "$(dirname "$0")/host_test_lib.sh"
: "${KOLVARIS_MODULE:?}"
hex() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; }
run() { out=$("$ORBALIX_HOST" run "$@" --module "$KOLVARIS_MODULE" --virtual 2>&1) || fail "run $* exited $?"; }
# The hex dump line of a read: "    OFFSET: bytes  text".
dump_line() { awk -v head="$1" -v off="$2" 'index($0, head) {f = 1; next} f && $1 == off":" {print; exit}' <<<"$out"; }

device=$KOLVARIS_SOURCE_DIR/examples/device.json
read_id="zem read 0xF804:0:257"

# 1. Read, write, read back.
run "$device" --for 0 --state "$dir/state" --zem-read 0xF804:0:257 \
    --zem-write "0xF832:2:$(hex zem-named)" --zem-write 0xF832:3:c0a8000b-ffffff00-c0a80001 \
    --zem-write "0xF832:2:$(hex Bad_Name)" --zem-write 0xF832:3:0a000009ffff00ff00000000 \
    --zem-write 0xF832:7:00 --zem-read 0xF804:0:257 --zem-read 0xF804:0:10
grep -q "$read_id -> result 0x0, 257 bytes" <<<"$out" || fail "identity not read"
line=$(dump_line "$read_id" 0000)
grep -q '00 00 00 00 c0 a8 00 0a ff ff ff 00 00 00 00 00' <<<"$line" || fail "configured IP suite not read: $line"
grep -q 'orbalix-device' <<<"$(dump_line "$read_id" 0010)" || fail "configured name not read"
ok
grep -q 'zem write 0xF832:2:9 bytes -> result 0x0 (ok)' <<<"$out" || fail "name not written"
grep -q 'zem write 0xF832:3:12 bytes -> result 0x0 (ok)' <<<"$out" || fail "IP suite not written"
grep -q 'zem write 0xF832:2:8 bytes -> result 0x706 (invalid value)' <<<"$out" || fail "bad name not refused"
grep -q 'zem write 0xF832:3:12 bytes -> result 0x706 (invalid value)' <<<"$out" || fail "bad mask not refused"
grep -q 'zem write 0xF832:7:1 bytes -> result 0x703 (index offset not served)' <<<"$out" || fail "offset 7 not refused"
ok
# The second read of 0xF804 shows what was written; the bad values changed nothing.
second=$(awk -v head="$read_id" 'index($0, head) {n++} n == 2' <<<"$out")
grep -q '0000: 00 00 00 00 c0 a8 00 0b ff ff ff 00 c0 a8 00 01' <<<"$second" || fail "IP suite not read back"
grep -q '0010: .*zem-named\.\.\.\.\.\.\.$' <<<"$second" || fail "name not read back: $second"
grep -q 'zem read 0xF804:0:10 -> result 0x705, 0 bytes (wrong length or missing data)' <<<"$out" ||
    fail "short read not refused"
grep -q '^live allocations: 0$' <<<"$out" || fail "run 1 leaked"
ok

# 2. Written values persist: the station starts with them.
run "$device" --for 0 --state "$dir/state"
grep -q 'NameOfStation "zem-named", IP 192.168.0.11, mask 255.255.255.0, gateway 192.168.0.1' <<<"$out" ||
    fail "written values not back after a restart"
ok

# 3. Timed requests of the scenario, in time order, between cycles; one beyond the run is reported.
/usr/bin/python3 - "$device" "$dir/timed.json" "$(hex timed-name)" <<'EOF'
import json, sys
s = json.load(open(sys.argv[1]))
c = s["components"][0]
c.pop("zemReads", None)
c["zem"] = [{"read": "0xF804:0:257", "at": 1.5}, {"write": "0xF832:2:" + sys.argv[3], "at": 1},
            {"read": "0xF846:0:6"}, {"read": "0xF804:0:257", "at": 60}]
json.dump(s, open(sys.argv[2], "w"))
EOF
run "$dir/timed.json" --for 2
grep -q '^  zem read 0xF846:0:6 -> result 0x0, 6 bytes' <<<"$out" || fail "untimed request not made at configuration"
order=$(grep -n 'running in\|PN-Device at 1.000 s: zem write 0xF832:2:10 bytes -> result 0x0\|PN-Device at 1.500 s: zem read 0xF804:0:257 -> result 0x0' <<<"$out" |
    cut -d: -f1 | tr '\n' ' ')
[ "$(wc -w <<<"$order")" = 3 ] || fail "timed requests missing: $order"
awk '{for (i = 2; i <= NF; i++) if ($i <= $(i - 1)) exit 1}' <<<"$order" || fail "timed requests out of order: $order"
grep -q 'zem at 60.000 s: not made, the run ended before' <<<"$out" || fail "late request not reported"
grep -q 'timed-name' <<<"$out" || fail "timed write not read back"
grep -q '^live allocations: 0$' <<<"$out" || fail "run 3 leaked"
ok

# 4. Refused options and port fields name what is wrong.
for bad in "--zem-write 0xF832:2:abc" "--zem-write 0xF832:2" "--zem-write 0xF832:2:0g" "--zem-read 0xF804:0:x"; do
    if out=$("$ORBALIX_HOST" run "$device" --module "$KOLVARIS_MODULE" --virtual --for 0 $bad 2>&1); then
        fail "$bad accepted"
    fi
    grep -q "bad ${bad%% *}" <<<"$out" || fail "$bad not named"
done
ok
for port in '{"interface": "veth0", "MAC": "02-00-00-00-00-01"}' '{"interface": "a-name-too-long-x"}' \
    '{"interface": "a/b"}' '{"interface": 7}' '{"linkSpeed": 50}' '{"linkSpeed": 10, "speedMbps": 10}'; do
    /usr/bin/python3 - "$device" "$dir/bad.json" "$port" <<'EOF'
import json, sys
s = json.load(open(sys.argv[1]))
s["components"][0]["ports"] = [json.loads(sys.argv[3])]
json.dump(s, open(sys.argv[2], "w"))
EOF
    if out=$("$ORBALIX_HOST" run "$dir/bad.json" --module "$KOLVARIS_MODULE" --virtual --for 0 2>&1); then
        fail "port $port accepted"
    fi
    grep -q 'components\[0\]\.ports\[0\]' <<<"$out" || fail "port $port: field not named"
done
ok
echo "host_zem: $passed passed, 0 failed"
