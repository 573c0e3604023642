#!/usr/bin/env bash
# Online change through orbalix-host plc: a download, handles taken for "Beta.y" and "Alpha", then a
# download with the online-change flag that moves Beta (8 -> 40) and adds Aardvark before Alpha. The
# dynamic handle reads Beta.y at its new place, Alpha keeps its static handle and Aardvark takes the
# next index; a download of the same block without the flag gives new handles of the next version.
source "$(dirname "$0")/host_test_lib.sh"
cat >"$dir/v1.json" <<'JSON'
{"types": [{"name": "DINT", "size": 4, "dataType": 3},
  {"name": "ST_Point", "size": 8, "dataType": 65, "members": [
    {"name": "x", "type": "DINT", "size": 4, "offset": 0, "dataType": 3},
    {"name": "y", "type": "DINT", "size": 4, "offset": 4, "dataType": 3}]}],
 "symbols": [{"name": "Alpha", "type": "DINT", "group": 16448, "offset": 0, "size": 4},
  {"name": "Beta", "type": "ST_Point", "group": 16448, "offset": 8, "size": 8}]}
JSON
sed -e 's/"symbols": \[/"onlineChange": true, "symbols": [{"name": "Aardvark", "type": "DINT", "group": 16448, "offset": 32, "size": 4},/' \
    -e 's/"offset": 8, "size": 8/"offset": 40, "size": 8/' "$dir/v1.json" >"$dir/v2.json"
sed -e 's/"onlineChange": true, //' "$dir/v2.json" >"$dir/v3.json"
for v in v1 v2 v3; do symgen "$dir/$v.json" -o "$dir/$v.bin"; done
# Beta.y holds 2 at 12 and 4 at 44. $2: the exit status (3: a request refused).
plc() {
    expect_status "$2" "$ORBALIX_HOST" plc --memory 0x4040:8:0100000002000000 --memory 0x4040:40:0300000004000000 \
        --download "$dir/v1.bin" --zem-rw '0xF003:0:4:"Beta.y"' --zem-rw '0xF003:0:4:"Alpha"' \
        --zem-read 0xF005:0x01800000:4 --download "$dir/$1.bin" --zem-read 0xF005:0x01800000:4 \
        --zem-rw '0xF003:0:4:"Aardvark"' --zem-rw '0xF003:0:4:"Alpha"'
}
# The hex line after the N-th line that starts with the given text.
answer() { awk -v t="$1" -v n="$2" 'index($0, t) == 1 {k++; if (k == n) {getline; print; exit}}' <<<"$out"; }
# The answer line of the N-th line that contains the text (log lines may come between).
data() { awk -v t="$1" -v n="$2" 'index($0, t) {k++; if (k == n) {while (!/^    0000:/) getline; print; exit}}' <<<"$out"; }

plc v2 0
[ "$(data '0xF003:0:4:6 bytes' 1 | awk '{print $2 $3 $4 $5}')" = 00008001 ] || fail "Beta.y is not 0x01800000"
grep -c 'zem write 0xF00D:.* -> result 0x0' <<<"$out" | grep -qx 2 || fail "a download failed"
[ "$(answer '  zem read 0xF005:0x01800000:4' 1 | awk '{print $2}')" = 02 ] || fail "Beta.y before the change"
[ "$(answer '  zem read 0xF005:0x01800000:4' 2 | awk '{print $2}')" = 04 ] || fail "Beta.y not kept over the change"
[ "$(answer '  zem rw 0xF003:0:4:8 bytes' 1 | awk '{print $2 $3 $4 $5}')" = 02000001 ] || fail "Aardvark's index"
[ "$(answer '  zem rw 0xF003:0:4:5 bytes' 2 | awk '{print $2 $3 $4 $5}')" = 00000001 ] || fail "Alpha's handle"
ok

plc v3 3
grep -q '  zem read 0xF005:0x01800000:4 -> result 0x711' <<<"$out" || fail "an old handle after a new download"
[ "$(answer '  zem rw 0xF003:0:4:5 bytes' 2 | awk '{print $2 $3 $4 $5}')" = 01000002 ] || fail "Alpha in version 2"
ok
echo "host_online_change: $passed passed, 0 failed"
