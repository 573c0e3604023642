#!/usr/bin/env bash
# orbalix-host plc, persistent data between processes: version 1 saves its persistent values to an
# archive file; version 2 of the program (changed layouts) restores them in a new process, converting
# what still fits and reporting the rest; hostile archives restore what is intact and touch nothing else.
source "$(dirname "$0")/host_test_lib.sh"
plc() { out=$("$ORBALIX_HOST" plc "$@" 2>&1) || fail "plc $* exited $?"; }
fixtures=$KOLVARIS_SOURCE_DIR/tests/symbols/fixtures
symgen "$fixtures/persist_v1.json" -o "$dir/v1.bin"
symgen "$fixtures/persist_v2.json" -o "$dir/v2.bin"
text=$(printf 'ABCDEFGHIJKLMNOPQRSTUVWXYZ%.0s' 1 2 3 4 | head -c 80 | od -An -tx1 | tr -d ' \n')
guard=$(printf 'ee%.0s' $(seq 1 512))

# 1. Version 1 saves: one lock round the refresh, the three streams in the file.
plc --download "$dir/v1.bin" --memory "0x4020:0:111122220000010002000a0a0b0b0c0c" \
    --memory "0x4020:100:$text" --memory "0x4020:200:0101020203030404050506060707080809090a0a" \
    --persist-save "$dir/v1.persist"
grep -q "persist save $dir/v1.persist -> result 0x0" <<<"$out" || fail "not saved"
[ -s "$dir/v1.persist" ] || fail "archive empty"
ok

# 1b. The archive byte for byte as tests/framework/persist_ref.py writes it from the same values; also
# for members, containers, array elements from their lower bounds, aliases and skipped members.
ref_archive() { /usr/bin/python3 "$KOLVARIS_SOURCE_DIR/tests/framework/persist_ref.py" archive "$@"; }
[ "$(od -An -v -tx1 "$dir/v1.persist" | tr -d ' \n')" = "$(ref_archive "$dir/v1.bin" \
    --memory "0x4020:0:111122220000010002000a0a0b0b0c0c" --memory "0x4020:100:$text" \
    --memory "0x4020:200:0101020203030404050506060707080809090a0a")" ] || fail "v1 archive differs from Python's"
symgen "$fixtures/persist_members.json" -o "$dir/members.bin"
values=$(/usr/bin/python3 -c 'print(bytes(range(1, 97)).hex())')
plc --download "$dir/members.bin" --memory "0x4020:0:$values" --persist-save "$dir/members.persist"
[ "$(od -An -v -tx1 "$dir/members.persist" | tr -d ' \n')" = \
    "$(ref_archive "$dir/members.bin" --memory "0x4020:0:$values")" ] || fail "members archive differs from Python's"
symgen "$fixtures/persist_bits.json" -o "$dir/bits.bin"
bitvalues=ffdfffff5a5a98b6
plc --download "$dir/bits.bin" --memory "0x4020:0:$bitvalues" --persist-save "$dir/bits.persist"
[ "$(od -An -v -tx1 "$dir/bits.persist" | tr -d ' \n')" = \
    "$(ref_archive "$dir/bits.bin" --memory "0x4020:0:$bitvalues")" ] || fail "bits archive differs from Python's"
ok

# 1c. Dereference records: a persistent variant whole ("P.a^"), the persistent members of the values other
# variants own ("P.b^.x", through a plain member "P.c^.d.x"); an inline value owns nothing. The host's
# value addresses in the image are the only bytes Python cannot know.
symgen "$fixtures/persist_deref.json" -o "$dir/deref.bin"
held=(--variant "0x4020:0:ST_D:101112131415161718191a1b" --variant "0x4020:32:ST_D:202122232425262728292a2b"
      --variant "0x4020:64:ST_O:303132333435363738393a3b3c3d3e3f" --variant "0x4020:96:INT:0700")
plc --download "$dir/deref.bin" --memory "0x4020:160:abcd" "${held[@]}" --persist-save "$dir/deref.persist"
want=$(ref_archive "$dir/deref.bin" --memory "0x4020:160:abcd" "${held[@]}")
got=$(od -An -v -tx1 "$dir/deref.persist" | tr -d ' \n')
grep -q 502e625e2e78 <<<"$got" && [[ $want == *'?'* ]] || fail "no variant in the archive"
[[ $got == $want ]] || fail "dereference archive differs from Python's: $got $want"
# Variants inside structures ("P.h.v^.x", a persistent one whole: "P.hp.pv^") and arrays ("P.arr[2]^.x";
# element 1 holds nothing), and variants held inline in a value: a persistent one whole ("P.q^.w^"), the
# members of another ("P.q^.u^.x"), and serialised inside a whole variant ("P.r^").
symgen "$fixtures/persist_nested.json" -o "$dir/nested.bin"
ref() { /usr/bin/python3 "$KOLVARIS_SOURCE_DIR/tests/framework/persist_ref.py" "$@"; }
value=$(ref inline "$dir/nested.bin" INT 3412)$(ref inline "$dir/nested.bin" ST_S aabbccdd)5566000000000000
held=(--variant "0x4020:0:ST_D:101112131415161718191a1b" --variant "0x4020:48:ST_D:202122232425262728292a2b"
      --variant "0x4020:160:ST_D:303132333435363738393a3b" --variant "0x4020:192:ST_V:$value"
      --variant "0x4020:224:ST_V:$value")
plc --download "$dir/nested.bin" "${held[@]}" --persist-save "$dir/nested.persist"
want=$(ref_archive "$dir/nested.bin" "${held[@]}")
got=$(od -An -v -tx1 "$dir/nested.persist" | tr -d ' \n')
for name in P.h.v^.x P.hp.pv^ 'P.arr[2]^.z' P.q^.w^ P.q^.u^.x P.r^; do
    grep -q "$(printf '%s\0' "$name" | od -An -v -tx1 | tr -d ' \n')" <<<"$got" || fail "no record $name"
done
[[ $got == $want ]] || fail "nested dereference archive differs from Python's: $got $want"
# A value that does not cover its type exactly is refused, and so is the step.
if out=$("$ORBALIX_HOST" plc --download "$dir/deref.bin" --variant "0x4020:0:ST_D:1011" 2>&1); then
    fail "short variant value taken"
fi
grep -q "variant 0x4020:0 ST_D -> refused" <<<"$out" || fail "short variant value not refused"
ok

# 2. Version 2 restores in another process: converted values, result 2, the two warnings.
plc --download "$dir/v2.bin" --memory "0x4020:0:$guard" --persist-restore "$dir/v1.persist" \
    --zem-rw '0xF004:0:41:"Text"' --zem-rw '0xF004:0:10:"Vals"' --zem-rw '0xF004:0:6:"Rec"' \
    --zem-rw '0xF004:0:2:"Mode0"' --zem-rw '0xF004:0:2:"Mode1"'
grep -q "persist restore $dir/v1.persist -> result 2" <<<"$out" || fail "restore result"
grep -q "Persistent data of symbol 'Flagless' not restored. Symbol not persistent anymore. 3 further symbols also not restored." <<<"$out" || fail "not-restored warning"
grep -q "Persistent data of symbol 'Rec' partly restored." <<<"$out" || fail "partly-restored warning"
grep -q '0000: 41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50' <<<"$out" || fail "string not converted"
grep -q '0020: 47 48 49 4a 4b 4c 4d 4e 00' <<<"$out" || fail "cut string without its NUL"
grep -q '0000: 01 01 02 02 03 03 04 04 05 05' <<<"$out" || fail "array elements not converted"
grep -q '0000: 0a 0a 0c 0c ee ee' <<<"$out" || fail "structure members not converted"
grep -q '0000: 00 00  ' <<<"$out" || fail "kept enum element not written"
grep -q '0000: ee ee  ' <<<"$out" || fail "renamed enum element written"
ok

# 3. Hostile archives: cut anywhere, a wrapping entry length, a huge count. The restore reports and
# nothing past the symbols changes (the guard symbol behind Vals keeps its bytes).
size=$(stat -c %s "$dir/v1.persist")
for cut in 0 5 9 20 60 100 150 $((size / 2)) $((size - 1)); do
    head -c "$cut" "$dir/v1.persist" >"$dir/cut.persist"
    plc --download "$dir/v2.bin" --memory "0x4020:0:$guard" --persist-restore "$dir/cut.persist" \
        --zem-rw '0xF004:0:41:"Guard"'
    grep -q "persist restore $dir/cut.persist -> result" <<<"$out" || fail "cut $cut not restored"
    grep -q '0000: ee ee ee ee ee ee ee ee ee ee ee ee ee ee ee ee' <<<"$out" || fail "cut $cut changed guard bytes"
done
/usr/bin/python3 - "$dir/v1.persist" "$dir/bad.persist" <<'PY'
import struct, sys
b = bytearray(open(sys.argv[1], 'rb').read())
struct.pack_into('<I', b, 8, 0xFFFFFFF0)   # the first entry's length
struct.pack_into('<I', b, 0, 0xFFFFFFFF)   # the record count
open(sys.argv[2], 'wb').write(b)
PY
plc --download "$dir/v2.bin" --persist-restore "$dir/bad.persist"
grep -q "persist restore $dir/bad.persist -> result 0" <<<"$out" || fail "bad archive restored"
# Entry lengths 0, 11, 65,537 and past the total; a name and data past their entry; levels 200 and 1,023;
# type streams with a huge count, a length past the file and an entry of length 0.
for bad in length:0 length:11 length:65537 length:0x7FFFFFF0 name:0xFFFF data:0x10000 level:200 level:1023 \
        types-count:0xFFFFFFFF types-length:0x7FFFFFFF types-entry:0; do
    /usr/bin/python3 - "$dir/v1.persist" "$dir/hostile.persist" "$bad" <<'PY'
import struct, sys
b = bytearray(open(sys.argv[1], 'rb').read())
what, value = sys.argv[3].split(':')
value = int(value, 0)
second = 8 + struct.unpack_from('<I', b, 8)[0]          # the image's second record
types = 8 + struct.unpack_from('<I', b, 4)[0]           # behind the image stream ...
types += 8 + struct.unpack_from('<I', b, types + 4)[0]  # ... and the dereference stream
if what == 'length':
    struct.pack_into('<I', b, 8, value)
elif what == 'name':
    struct.pack_into('<H', b, 8 + 10, value)
elif what == 'data':
    struct.pack_into('<I', b, 8 + 4, value)
elif what == 'level':
    struct.pack_into('<H', b, second + 8, value)
elif what == 'types-count':
    struct.pack_into('<I', b, types, value)
elif what == 'types-length':
    struct.pack_into('<I', b, types + 4, value)
else:
    struct.pack_into('<I', b, types + 8, value)
open(sys.argv[2], 'wb').write(b)
PY
    plc --download "$dir/v2.bin" --memory "0x4020:0:$guard" --persist-restore "$dir/hostile.persist" \
        --zem-rw '0xF004:0:41:"Guard"'
    grep -q "persist restore $dir/hostile.persist -> result" <<<"$out" || fail "$bad: no restore"
    grep -q '0000: ee ee ee ee ee ee ee ee ee ee ee ee ee ee ee ee' <<<"$out" || fail "$bad changed guard bytes"
done
ok

# Fingerprints: the same symbol data in two processes gives the same digest, the changed layout another;
# with no symbol data the host answers E_FAIL.
fp() { plc "$@" --fingerprint; sed -n 's/^fingerprint \([0-9a-f]\{32\}\)$/\1/p' <<<"$out"; }
a=$(fp --download "$dir/v1.bin" --memory "0x4020:0:111122220000010002000a0a0b0b0c0c")
b=$(fp --download "$dir/v1.bin")
c=$(fp --download "$dir/v2.bin")
[ -n "$a" ] && [ "$a" = "$b" ] || fail "fingerprints of v1 differ: $a $b"
[ -n "$c" ] && [ "$c" != "$a" ] || fail "v2 has the fingerprint of v1"
# Python's reference gives the same digests from symgen's tables and its own image, also without one.
symgen "$fixtures/json.json" -o "$dir/json.bin"
ref_fp() { /usr/bin/python3 "$KOLVARIS_SOURCE_DIR/tests/framework/persist_ref.py" fingerprint "$@"; }
[ "$a" = "$(ref_fp "$dir/v1.bin")" ] || fail "v1 fingerprint differs from persist_ref.py"
[ "$c" = "$(ref_fp "$dir/v2.bin")" ] || fail "v2 fingerprint differs from persist_ref.py"
[ "$(fp --download "$dir/json.bin")" = "$(ref_fp "$dir/json.bin")" ] || fail "fingerprint differs from persist_ref.py"
expect_status 3 "$ORBALIX_HOST" plc --fingerprint
grep -q '^fingerprint -> result 0x80004005' <<<"$out" || fail "fingerprint without symbol data"
ok
echo "host_persist: $passed passed, 0 failed"
