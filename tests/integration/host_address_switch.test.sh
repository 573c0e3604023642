#!/usr/bin/env bash
# orbalix-host run in virtual time with a scenario "LED": the address switch word of the LED area decides
# station 0's address on the maker's device hardware (hardware id of its device family): a name suffix
# (0x305: the name stem, a hyphen and 5), a fixed address (0x007: 172.16.17.7/16, gateway 172.16.17.1)
# or DHCP (0x200: DHCP Discover on the wire); 0x100, and any switch on other hardware, change nothing.
# The 0xF804 read shows station 0's IP suite and NameOfStation, and the log says what the switch changed.
source "$(dirname "$0")/host_test_lib.sh"
: "${KOLVARIS_MODULE:?}"

scenario() {  # $1: output file, $2: address switch, $3: hardware id
    /usr/bin/python3 - "$KOLVARIS_SOURCE_DIR/examples/device.json" "$@" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))
c = s["components"][0]
c["linkedObject"] = 0
c.pop("zemReads", None)
c["LED"] = {"addressSwitch": int(sys.argv[3], 0), "hardwareId": int(sys.argv[4], 0)}
c["zem"] = [{"read": "0xF804:0:257", "at": 1}]
json.dump(s, open(sys.argv[2], "w"))
PY
}

# IP, mask and gateway as the read's first line shows them; the name from the second.
suite() { sed -n 's/^    0000: \(.\{47\}\).*/\1/p' <<<"$out" | cut -c13-47; }
name() { sed -n 's/^    0010: .\{47\}  \([^.]*\).*/\1/p' <<<"$out"; }

family=0x00500000
cases=(
    # switch  hardware id  IP suite                               name             DHCP  logged
    "0x305    $family      c0_a8_00_0a_ff_ff_ff_00_00_00_00_00    qvpniodevice-5   no    name"
    "0x007    $family      ac_10_11_07_ff_ff_00_00_ac_10_11_01    orbalix-device   no    ip"
    "0x200    $family      00_00_00_00_00_00_00_00_00_00_00_00    orbalix-device   yes   none-ip"
    "0x100    $family      c0_a8_00_0a_ff_ff_ff_00_00_00_00_00    orbalix-device   no    -"
    "0x305    0x00400000   c0_a8_00_0a_ff_ff_ff_00_00_00_00_00    orbalix-device   no    -"
)
declare -A logged=(
    [name]='PN-Device: Profinet IO -> NameOfStation "qvpniodevice-5" is set by the address switch (was "orbalix-device")!'
    [ip]='PN-Device: Profinet IO -> IP 172.16.17.7, mask 255.255.0.0, gateway 172.16.17.1 of device "orbalix-device" is set by the address switch (was 192.168.0.10)!'
    [none-ip]='PN-Device: Profinet IO -> IP 0.0.0.0, mask 0.0.0.0, gateway 0.0.0.0 of device "orbalix-device" is set by the address switch (was 192.168.0.10)!'
)
for c in "${cases[@]}"; do
    read -r sw hwid want_suite want_name want_dhcp want_log <<<"$c"
    want_suite=${want_suite//_/ }
    scenario "$dir/sw.json" "$sw" "$hwid"
    out=$("$ORBALIX_HOST" run "$dir/sw.json" --module "$KOLVARIS_MODULE" --virtual --for 5 --pcap "$dir/sw.pcap" 2>&1) ||
        fail "switch $sw exited $?"
    grep -q 'zem read 0xF804:0:257 -> result 0x0' <<<"$out" || fail "switch $sw: no 0xF804 answer"
    [ "$(suite)" = "$want_suite" ] || fail "switch $sw on $hwid: IP suite '$(suite)', '$want_suite' expected"
    [ "$(name)" = "$want_name" ] || fail "switch $sw on $hwid: NameOfStation '$(name)', '$want_name' expected"
    # One log line for what changed, none where nothing did.
    changes=$(grep -c 'Profinet IO -> .* is set by ' <<<"$out" || true)
    if [ "$want_log" = - ]; then
        [ "$changes" = 0 ] || fail "switch $sw on $hwid: $changes change lines"
    else
        [ "$changes" = 1 ] && grep -qF "${logged[$want_log]}" <<<"$out" || fail "switch $sw: the change not logged"
    fi
    # DHCP Discover: UDP from port 68 to 67 (bytes 34-37 of an untagged IPv4 frame).
    discovers=$(/usr/bin/python3 - "$dir/sw.pcap" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
n, off = 0, 24  # classic pcap, little-endian: records behind the file header
while off + 16 <= len(data):
    incl, = struct.unpack_from("<I", data, off + 8)
    f = data[off + 16:off + 16 + incl]
    off += 16 + incl
    n += len(f) >= 38 and f[12:14] == b"\x08\x00" and f[23] == 17 and f[34:38] == b"\x00\x44\x00\x43"
print(n)
PY
    ) || fail "could not read the capture"
    if [ "$want_dhcp" = yes ]; then
        [ "$discovers" -ge 1 ] || fail "switch $sw: no DHCP Discover"
    else
        [ "$discovers" = 0 ] || fail "switch $sw on $hwid: $discovers DHCP frames"
    fi
    grep -q '^live allocations: 0$' <<<"$out" || fail "switch $sw: leaked"
    ok
done
echo "host_address_switch: $passed passed, 0 failed"
