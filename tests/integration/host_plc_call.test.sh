#!/usr/bin/env bash
# orbalix-host plc: a method of a test PLC object is called through 0xF005 read-write with inputs and
# answers its return and outputs; a raising method answers 0x72C and the host keeps serving; methods
# behind a selected interface run on the interface the instance or the runtime object gives; a value
# read through its "DEREF OF " type's property entries calls the object's getters; JSON method calls
# answer a VARIANTTYPE return and a structure returned by its GUID.
source "$(dirname "$0")/host_test_lib.sh"
/usr/bin/python3 "$KOLVARIS_SOURCE_DIR/tools/symgen/symgen.py" "$KOLVARIS_SOURCE_DIR/tests/symbols/fixtures/calls.json" \
    -o "$dir/calls.bin"
out=$("$ORBALIX_HOST" plc --download "$dir/calls.bin" --object 0x4040:256 \
    --zem-call 'fb#Add:8:0200000003000000' --zem-call 'fb#Boom:4:01000000' \
    --zem-call 'fb#Start(0A0B)#Check:4:01' --zem-call 'fb#Add:8:feffffff01000000' 2>&1) || true
grep -q 'zem write 0xF00D:0:[0-9]* bytes -> result 0x0' <<<"$out" || fail "download not taken"
# 2 + 3 + the object's state 5, then the output parameter, zeroed.
grep -A1 -m1 'zem rw 0xF005:0x0[0-9A-F]\{7\}:8:8 bytes -> result 0x0, 8 bytes' <<<"$out" | grep -q '0000: 0a 00 00 00 00 00 00 00' ||
    fail "Add did not answer 10"
grep -q 'zem rw 0xF005:0x0[0-9A-F]\{7\}:4:4 bytes -> result 0x72C, 0 bytes' <<<"$out" || fail "a raise did not answer 0x72C"
grep -q 'call fb#Start(0A0B)#Check -> handle result 0x0' <<<"$out" || fail "notification pair not found"
grep -q 'zem rw 0xF005:0x0[0-9A-F]\{7\}:4:1 bytes -> result 0x701, 0 bytes' <<<"$out" || fail "notification pair read as a value"
grep -A1 'zem rw 0xF005:0x0[0-9A-F]\{7\}:8:8 bytes' <<<"$out" | grep -q '0000: 04 00 00 00 00 00 00 00' ||
    fail "the call after the exception did not answer -2 + 1 + 5"
# Through a selected interface: number 8 gives an object of state 1000; the host's runtime object
# (state 40) gives its view (540) for I_Object's GUID.
/usr/bin/python3 "$KOLVARIS_SOURCE_DIR/tools/symgen/symgen.py" "$KOLVARIS_SOURCE_DIR/tests/symbols/fixtures/interfaces.json" \
    -o "$dir/interfaces.bin"
out=$("$ORBALIX_HOST" plc --download "$dir/interfaces.bin" --object 0x4040:256 \
    --zem-call 'fb#<<I_View>>Add:4:0200000003000000' --zem-call 'obj#<<I_Object>>Add:4:0200000003000000' \
    --zem-call 'fb#<<I_Absent>>Add:4:0200000003000000' 2>&1) || true
grep -A1 -m1 'zem rw 0xF005:0x0[0-9A-F]\{7\}:4:8 bytes -> result 0x0' <<<"$out" | grep -q '0000: ed 03 00 00' ||
    fail "fb#<<I_View>>Add did not answer 1005"
grep -A1 'zem rw 0xF005:0x0[0-9A-F]\{7\}:4:8 bytes -> result 0x0' <<<"$out" | grep -q '0000: 21 02 00 00' ||
    fail "obj#<<I_Object>>Add did not answer 545"
grep -q 'zem rw 0xF005:0x0[0-9A-F]\{7\}:4:8 bytes -> result 0x704' <<<"$out" || fail "an interface the object refuses"
# obj^ by name (0xF004): the pair's getter gives {state, b^ = reserved}, then the Value getter the state.
/usr/bin/python3 "$KOLVARIS_SOURCE_DIR/tools/symgen/symgen.py" "$KOLVARIS_SOURCE_DIR/tests/symbols/fixtures/properties.json" \
    -o "$dir/properties.bin"
out=$("$ORBALIX_HOST" plc --download "$dir/properties.bin" --object 0x4040:64 --zem-rw '0xF004:0:12:"obj^"' 2>&1) || true
grep -q 'result 0x0, 12 bytes' <<<"$out" && grep -q '0000: 05 00 00 00 00 00 00 00 05 00 00 00' <<<"$out" ||
    fail "obj^ was not read through its getters"
/usr/bin/python3 "$KOLVARIS_SOURCE_DIR/tools/symgen/symgen.py" "$KOLVARIS_SOURCE_DIR/tests/symbols/fixtures/json.json" \
    -o "$dir/json.bin"
out=$("$ORBALIX_HOST" plc --download "$dir/json.bin" --object 0x4040:400 --json '{"symbol":"Main.fb#Variant"}' \
    --json '{"symbol":"Main.fb#Tagged"}' 2>&1) || true
grep -qF '{"symbol":"Main.fb#Variant","value":{"$type":"DINT","$value":5}}' <<<"$out" || fail "VARIANTTYPE return"
grep -qF '{"symbol":"Main.fb#Tagged","value":{"n":5,"v":{"$type":"DINT","$value":5}}}' <<<"$out" ||
    fail "structure returned by its GUID"
echo "host_plc_call: passed"
