#!/usr/bin/env bash
# The JSON service through orbalix-host plc on tests/symbols/fixtures/json.json: request files
# (tests/symbols/json/NAME.json) answered as NAME.expected, each reply valid under jq and equal to it
# under jq -S; a JSON write and an import read back by handle over 0xF003/0xF005; the error documents
# (reason and offset, "required_size", the empty request); the number texts against
# tests/framework/json_number_ref.py (doubles bit-exact under strtod, REAL views as written).
source "$(dirname "$0")/host_test_lib.sh"
command -v jq >/dev/null || { echo "SKIP: jq is not installed"; exit 77; }
src=$KOLVARIS_SOURCE_DIR
ref() { /usr/bin/python3 "$src/tests/framework/json_number_ref.py" "$@"; }
symgen "$src/tests/symbols/fixtures/json.json" -o "$dir/json.bin"
# Motor.Speed 1500.25 (LREAL at 328), Main.nValue 42 (INT at 300), Main.eLevel 1 (INT at 302).
# Main.fb at 400 is a PLC object (state 5) for the method and getter requests.
presets=(--memory "0x4040:328:$(/usr/bin/python3 -c 'import struct; print(struct.pack("<d", 1500.25).hex())')"
    --memory 0x4040:300:2a000100 --object 0x4040:400)
plc() { out=$("$ORBALIX_HOST" plc --download "$dir/json.bin" "${presets[@]}" "$@" 2>&1) || fail "plc $* exited $?"; }
# The value array of a reply as written (jq would print its numbers again).
value_text() { sed -n 's/.*"value":\(\[[^]]*\]\).*/\1/p'; }
# The reply line after the N-th "json 0xF070" line (past log lines the request gave rise to).
reply() {
    awk -v n="$1" '/^  json 0xF070:/ {k++; if (k == n) {getline; while (/^[0-9-]+ [0-9:.]+ [a-z]+ \[/ || /^ -> result/)
        getline; print; exit}}' <<<"$out"
}

# 1. Request files: error documents on (index offset 1), each reply its expected text.
args=()
names=()
for req in "$src"/tests/symbols/json/*.json; do
    names+=("$(basename "$req" .json)")
    args+=(--json "@$req" --json-offset 1)
done
plc "${args[@]}"
for i in "${!names[@]}"; do
    name=${names[$i]}
    got=$(reply $((i + 1)))
    jq -e . >/dev/null 2>&1 <<<"$got" || fail "$name: reply is not JSON: $got"
    [ "$(jq -S . <<<"$got")" = "$(jq -S . "$src/tests/symbols/json/$name.expected")" ] || fail "$name: $got"
done
ok

# 2. A JSON write and an import, read back by handle (0xF003 gives the first handle of a fresh server).
plc --zem-rw '0xF003:0:4:"Motor.Speed"'
handle=$(awk '/zem rw 0xF003/ {getline; print "0x" $5 $4 $3 $2; exit}' <<<"$out")
[ -n "$handle" ] || fail "no handle"
plc --json '{"symbol":"Motor.Speed","value":0.1}' --json-import 'INT@0x4040:300:-1234' \
    --zem-rw '0xF003:0:4:"Motor.Speed"' --zem-read "0xF005:$handle:8" \
    --json '{"symbol":"Main.nValue"}'
grep -q 'json import INT@0x4040:300 -> result 0x0' <<<"$out" || fail "import refused"
want=$(/usr/bin/python3 -c 'import struct; print(" ".join("%02x" % b for b in struct.pack("<d", 0.1)))')
grep -q "0000: $want" <<<"$out" || fail "Motor.Speed by handle is not 0.1 ($want)"
[ "$(reply 2)" = '{"symbol":"Main.nValue","value":-1234}' ] || fail "import not read back: $(reply 2)"
ok

# 3. Error documents: a reply room too small, the empty request, and no documents at offset 0. The
# refused requests give exit status 3.
expect_status 3 "$ORBALIX_HOST" plc --download "$dir/json.bin" "${presets[@]}" \
    --json '{"symbol":"Main.stJson"}' --json-offset 1 --json-read 20 --json '{"a":' --json '' --json-offset 1
jq -e '.error.reason == "Buffer too small" and (.error.required_size > 20)' >/dev/null <<<"$(reply 1)" ||
    fail "small room: $(reply 1)"
grep -q '^  json 0xF070:0:65536:6 bytes -> result 0x700' <<<"$out" || fail "a parse error without documents"
jq -e '.error.reason' >/dev/null <<<"$(reply 3)" || fail "empty request: $(reply 3)"
ok

# 4. Numbers: doubles and floats preset, read through requests and views.
plc --memory "0x4040:1024:$(ref values)" --memory "0x4040:1200:$(ref floats)" \
    --json '{"symbol":"Main.aNumbers"}' --json '{"symbol":"Main.aFloats"}' \
    --json-view 'ARRAY [0..19] OF REAL@0x4040:1200'
ref check-doubles "$(reply 1 | value_text)" || fail "doubles"
ref check-widened "$(reply 2 | value_text)" || fail "widened floats"
view=$(awk '/json view ARRAY/ {getline; print; exit}' <<<"$out")
ref check-floats "$view" || fail "float view: $view"
ok

# 5. Attribute views: names split by '|' as --help says, a type's own and its members' by path.
plc --json-attributes 'ST_Json:unit|min' --json-attributes 'ST_Holder:min' --json-attributes 'ST_Pair:unit'
for want in '{"unit":"mm","fReal":{"min":"0"}}' '{"arr[0..9].b":{"min":"-1"}}' null; do
    grep -qxF "$want" <<<"$out" || fail "attributes: no $want in $out"
done
# Read whole first: grep -q leaving early would end the writer with SIGPIPE, which pipefail reports.
out=$("$ORBALIX_HOST" plc --help) || fail "plc --help exited $?"
grep -qF "names split by '|'" <<<"$out" || fail "--help names another separator"
ok
echo "host_json: $passed passed, 0 failed"
