#!/usr/bin/env bash
# The controller's DCP on a real segment: three network namespaces on one Linux bridge. The controller
# scenario in orbalix-host (its port on veth-holder), the device module in orbalix-host started without
# name and at 0.0.0.0 (veth-dev), and devices played by scapy (dcp_responder.py) on the bridge:
# - a 0xF821 scan read 4 s later lists the module's device and the scapy devices;
# - 0xF822 kind 2 names the module's device by its MAC, answered when the DCP sequence ends; the name
#   assignment then finds it and sets its IP suite (scapy's Identify and ping see both);
# - an unnamed scapy device is found by its alias ("port-001." and the controller's name), named and
#   addressed;
# - a foreign host answering ARP for a configured address gives code 5 and one conflict warning;
# - a Set refused with BlockError 6 gives code 6 and one OPERATION-mode warning;
# - kind 3 to a MAC nobody holds answers 0x719; kind 4 repeats Signal every 2 s, a second kind 4
#   answers 0x71F; 0xF843 puts a new Identify on the wire.
# Every frame on the segment passes pcap-lint.
# Exit 77 (skip) without root or the tools; KOLVARIS_PEER_STRICT=1 (CI) turns a skip into a failure.
set -euo pipefail
: "${ORBALIX_HOST:?}" "${KOLVARIS_MODULE:?}" "${KOLVARIS_SOURCE_DIR:?}"
here=$(cd "$(dirname "$0")" && pwd)
source "$KOLVARIS_SOURCE_DIR/scripts/netns.sh"

NET=10.203.0
CTL_MAC=02:00:5e:10:00:00
RUN=34

show() {
    local f
    for f in controller.log device.log responder.log; do
        [ -f "${work:-/nonexistent}/$f" ] && { echo "== $f"; tail -n 60 "$work/$f"; }
    done
    return 0
}
fail() { show; echo "FAIL: $*"; exit 1; }

netns_require
netns_need_tools dumpcap tshark ping
netns_need_python scapy.contrib.pnio_dcp
lint=$(netns_pcap_lint) || fail "pcap-lint not found"
netns_host_runs_for || netns_skip "orbalix-host run has no --for"
netns_workdir
# Device on veth-dev, scapy on the bridge br-peer, controller on veth-holder.
netns_pair kvxc
netns_third kvxc
NETNS_CTL=$NETNS_THIRD

dev_mac=$(netns_device_json "$KOLVARIS_SOURCE_DIR/examples/device.json" "$work/device.json" 0.0.0.0 unlinked)
ip -n "$NETNS_DEV" link set veth-dev address "$dev_mac"
ip -n "$NETNS_CTL" link set veth-holder address "$CTL_MAC"
ip -n "$NETNS_PEER" address add "$NET.99/24" dev br-peer

/usr/bin/python3 - "$work/device.json" "$KOLVARIS_SOURCE_DIR/examples/controller.json" "$work/controller.json" \
    "$work/devices.json" "$NET" <<'EOF'
import json, sys
device_path, example, ctl_path, devices_path, net = sys.argv[1:]
# The module's device starts without a name.
s = json.load(open(device_path))
s["components"][0]["stations"][0]["NameOfStation"] = ""
json.dump(s, open(device_path, "w"), indent=2)

c = json.load(open(example))
ctl = c["components"][0]
ctl["ports"] = [{"interface": "veth-holder"}]
own = ctl["controllerStation"]
own["IP"] = f"{net}.1"
own["aliasRounds"] = True
dev = ctl["stations"][0]
dev["IP"] = f"{net}.10"

def scapy_station(name, last, zem, peer=None):
    sub = {"subslot": 1, "SubmoduleIdentNumber": "0x00000001"}
    subs = [sub]
    if peer:
        subs.append({"subslot": "0x8001", "SubmoduleIdentNumber": "0x00000002", "kind": "port", "peer": peer})
    return {"NameOfStation": name, "VendorID": "0x1A2B", "DeviceID": "0x0009", "IP": f"{net}.{last}",
            "SubnetMask": "255.255.255.0", "Gateway": "0.0.0.0", "zemPort": zem, "ports": 1,
            "devices": [{"instance": 1, "ARs": 0, "modules": [{"slot": 0, "ModuleIdentNumber": "0x00000100",
                                                               "submodules": subs}]}]}

ctl["stations"] = [dev, scapy_station("scapy-alias", 11, 853, {"station": 0, "port": 1}),
                   scapy_station("scapy-conflict", 12, 854), scapy_station("scapy-refuse", 13, 855)]
ctl["stationCount"] = len(ctl["stations"]) + 1
ctl.pop("zemReads", None)
c["components"] = [ctl]
json.dump(c, open(ctl_path, "w"), indent=2)

json.dump([
    {"MAC": "02:00:00:00:5d:0a", "name": "", "alias": "port-001.orbalix-controller", "DeviceID": 9},
    {"MAC": "02:00:00:00:5d:0b", "name": "scapy-conflict", "foreignArp": f"{net}.12", "DeviceID": 9},
    {"MAC": "02:00:00:00:5d:0c", "name": "scapy-refuse", "blockError": 6, "DeviceID": 9},
], open(devices_path, "w"), indent=2)
EOF

netns_capture_start "$work/segment.pcapng" br-peer
netns_host_start "$work/device.json" "$work/device.log" $((RUN + 30))
grep -q '^running in' "$work/device.log" || { cat "$work/device.log"; fail "the device host did not start"; }
ip netns exec "$NETNS_PEER" /usr/bin/python3 "$here/dcp_responder.py" br-peer "$work/devices.json" $((RUN + 25)) \
    >"$work/responder.log" 2>&1 &
responder=$!
netns_on_exit "kill -TERM $responder"

hexmac() { tr -d ':' <<<"$1"; }
nobody=02000000dead
ipsuite=$(printf '0aca00%02x ffffff00 00000000 00000000' 77)
ip netns exec "$NETNS_CTL" "$ORBALIX_HOST" run "$work/controller.json" --module "$KOLVARIS_MODULE" --realtime \
    --for "$RUN" --pcap "$work/ctl.pcap" \
    --zem-write "0xF821:0:+1" \
    --zem-read "0xF821:0:2000+5.5" \
    --zem-write "0xF822:2:$(hexmac "$dev_mac")$(printf 'orbalix-device' | od -An -tx1 | tr -d ' \n')+6" \
    --zem-write "0xF822:3:${nobody}$(tr -d ' ' <<<"$ipsuite")+13" \
    --zem-write "0xF822:4:$(hexmac "$dev_mac")+18" \
    --zem-write "0xF822:4:$(hexmac "$dev_mac")+25" \
    --zem-read "0xF829:0:24@1+27" --zem-read "0xF829:0:24@2+27" \
    --zem-read "0xF829:0:24@3+27" --zem-read "0xF829:0:24@4+27" \
    --zem-write "0xF843:0:@1+28" >"$work/controller.log" 2>&1 || true
log=$work/controller.log

# The scan: the module's device (no name, 0.0.0.0) and the three scapy devices, each a 74-byte record.
/usr/bin/python3 - "$log" "$dev_mac" <<'EOF' || fail "the scan does not list the devices"
import re, sys
text = open(sys.argv[1]).read().splitlines()
start = next(i for i, l in enumerate(text) if "zem read 0xF821:0:2000" in l)
data = b""
for l in text[start + 1:]:
    m = re.match(r"    [0-9a-f]{4}:((?: [0-9a-f]{2})+)", l)
    if not m:
        break
    data += bytes.fromhex(m.group(1).replace(" ", ""))
count = int.from_bytes(data[0:2], "little")
records = [data[2 + 74 * i:2 + 74 * (i + 1)] for i in range(count)]
seen = {r[16:22].hex(":"): r for r in records}
print(f"scan: {count} devices: " + ", ".join(sorted(seen)))
want = [sys.argv[2], "02:00:00:00:5d:0a", "02:00:00:00:5d:0b", "02:00:00:00:5d:0c"]
for mac in want:
    assert mac in seen, mac
dev = seen[sys.argv[2]]
assert dev[4:8] == b"\0\0\0\0", dev[4:16].hex()
assert dev[22:26] == bytes.fromhex("1a2b0001"), dev[22:26].hex()
assert dev[26:27] == b"\0", "the unnamed device has a name in the scan"
refuse = seen["02:00:00:00:5d:0c"]
assert refuse[22:26] == bytes.fromhex("1a2b0009") and refuse[26:38] == b"scapy-refuse", refuse.hex()
EOF

grep -q 'zem write 0xF822:2 answered at .* -> result 0x0 (ok)' "$log" || fail "kind 2 was not answered 0"
grep -q 'zem write 0xF822:3:22 bytes -> answer pending' "$log" || fail "kind 3 was answered at once"
grep -q 'zem write 0xF822:3 answered at .* -> result 0x719' "$log" || fail "kind 3 to a MAC nobody holds is not 0x719"
grep -q 'at 25.000 s: zem write 0xF822:4:6 bytes -> result 0x71F' "$log" || fail "a second kind 4 is not 0x71F"
# Result codes of the assignment (the low half of the station status; station 1's holds its consumer
# status once its AR runs).
for s in 2:0 3:5 4:6; do
    st=${s%%:*} code=${s#*:}
    line=$(grep -A1 "zem read 0xF829:0:24 station $st" "$log" | tail -n 1)
    [ "$(awk '{print $2}' <<<"$line")" = "0$code" ] || fail "station $st: code is not $code ($line)"
done
[ "$(grep -c 'IP Adress conflict (ARP) at device scapy-conflict - IP 10.203.0.12 is used!' "$log")" = 1 ] ||
    fail "not one conflict warning"
[ "$(grep -c 'Device scapy-refuse is in OPERATION mode -> IP set is not possible!' "$log")" = 1 ] ||
    fail "not one OPERATION-mode warning"
rounds=$(grep -c 'arp 10.203.0.12 answered by 02:00:00:00:f0:f0' "$work/responder.log" || true)
[ "$rounds" -ge 2 ] || fail "the conflict was seen in $rounds rounds, not several"
refusals=$(grep -c 'set 1/2 of 02:00:00:00:5d:0c: error 6' "$work/responder.log" || true)
[ "$refusals" -ge 2 ] || fail "the refusal was seen in $refusals rounds, not several"

# The alias device: found by "port-001.orbalix-controller", named permanently and addressed.
grep -q 'identify 2/6=port-001.orbalix-controller answered by 02:00:00:00:5d:0a' "$work/responder.log" ||
    fail "no Identify by alias"
grep -q 'set 2/2 of 02:00:00:00:5d:0a: error 0; name scapy-alias' "$work/responder.log" || fail "alias device not named"
grep -q 'set 1/2 of 02:00:00:00:5d:0a: error 0; name scapy-alias ip 10.203.0.11' "$work/responder.log" ||
    fail "alias device not addressed"

# The module's device has its name and address: scapy's Identify by name and ping see them.
ip netns exec "$NETNS_PEER" /usr/bin/python3 "$here/dcp_responder.py" br-peer --identify orbalix-device \
    >"$work/identify.log" 2>&1 || true
grep -q "answer $dev_mac name orbalix-device ip $NET.10" "$work/identify.log" ||
    { cat "$work/identify.log"; fail "Identify by name does not find the named device at $NET.10"; }
ip netns exec "$NETNS_PEER" ping -c 2 -W 2 "$NET.10" >/dev/null || fail "the device does not answer ping at $NET.10"

netns_host_stop
netns_capture_stop

# Signal every 2 s between the two kind-4 writes; a new Identify by name after 0xF843.
pcap=$work/segment.pcapng
signals=$(tshark -r "$pcap" -Y "pn_dcp.service_id == 4 && pn_dcp.suboption_control_signal_value && eth.src == $CTL_MAC" \
    2>/dev/null | wc -l)
[ "$signals" -ge 3 ] || fail "Signal was sent $signals times, not repeated"
last_signal=$(tshark -r "$pcap" -Y "pn_dcp.service_id == 4 && pn_dcp.suboption_control_signal_value && eth.src == $CTL_MAC" -T fields \
    -e frame.time_epoch 2>/dev/null | tail -n 1)
last_identify=$(tshark -r "$pcap" -Y "pn_dcp.service_id == 5 && pn_dcp.service_type == 0 && pn_dcp.suboption_device_nameofstation == \"orbalix-device\" && eth.src == $CTL_MAC" \
    -T fields -e frame.time_epoch 2>/dev/null | tail -n 1)
awk -v a="$last_identify" -v b="$last_signal" 'BEGIN { exit !(a > b + 2) }' ||
    fail "no Identify by name after 0xF843 ($last_identify, last Signal $last_signal)"
"$lint" "$pcap" || fail "frames on the segment are not clean"
"$lint" "$work/ctl.pcap.veth-holder" || fail "frames of the controller are not clean"
echo "PASS"
