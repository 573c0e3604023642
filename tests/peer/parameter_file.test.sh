#!/usr/bin/env bash
# The device's parameter file across restarts of orbalix-host on one --state directory, with a scapy
# controller (parameter_file.py over controller.py) in a second network namespace:
#  1. the controller writes PDPortDataCheck and PDPortDataAdjust and ends the parameterisation: the
#     device saves its file, whose bytes equal the file that parameter_file.py lays out from the file's
#     item table;
#  2. a restarted host reads both records back to a new AR before anything is written;
#  3. a truncated file and one whose MRP domain count exceeds its room are refused with a log line: the
#     records are the defaults, the registry's values (I&M1 written in step 1) are still there, and the
#     next save (step 1 again) rewrites the file whole;
#  4. an RT class 3 AR writes PDSyncData, PDIRData and the port records and ends the parameterisation:
#     the file's content word says it holds IR and sync data, and a restarted host reads the port
#     records and PDSyncData back as written and PDIRData with its interface and port data as written;
#  5. a reset to factory by DCP on the next restart empties PDSyncData, PDIRData and the port records,
#     and the file the device saves then holds none of them.
# Every capture must pass pcap-lint; every host run must end with nothing allocated. Exit 77 (skip)
# without root or the tools; KOLVARIS_PEER_STRICT=1 (CI) turns a skip into a failure.
set -euo pipefail
: "${ORBALIX_HOST:?}" "${KOLVARIS_MODULE:?}" "${KOLVARIS_SOURCE_DIR:?}"
here=$(cd "$(dirname "$0")" && pwd)
source "$KOLVARIS_SOURCE_DIR/scripts/netns.sh"

DEV_IP=10.203.0.2
PEER_IP=10.203.0.1
HOST_SECONDS=40

fail() { echo "FAIL: $*"; [ -f "${log:-}" ] && sed 's/^/  host: /' "$log" | tail -n 40; exit 1; }

netns_peer_setup kvxpf
netns_host_runs_for || netns_skip "orbalix-host run has no --for yet"
state="$work/state"
mkdir -p "$state"
mac=$(netns_device_json "$here/device_io.json" "$work/device.json" "$DEV_IP" hardware-port)
ip -n "$NETNS_DEV" link set veth-dev address "$mac"
ip -n "$NETNS_PEER" address add "$PEER_IP/24" dev veth-peer

host_start()
{
    log=$1
    netns_host_start "$work/device.json" "$log" "$HOST_SECONDS" "" --state "$state"
    grep -q 'interface veth-dev: bound' "$log" || fail "the host could not bind veth-dev"
    grep -q '^running in' "$log" || fail "the device did not reach Op"
}

# One host run with one controller mode; the capture of the peer's end is linted.
run()
{
    local step=$1 mode=$2 rc=0
    local out="$work/$step.out" pcap="$work/$step.pcapng"
    echo "== $step ($mode)"
    host_start "$work/$step.log"
    netns_capture_start "$pcap"
    ip netns exec "$NETNS_PEER" /usr/bin/python3 "$here/parameter_file.py" "$mode" --iface veth-peer \
        --scenario "$work/device.json" --device-ip "$DEV_IP" >"$out" 2>&1 || rc=$?
    # The save runs in steps of the cycle task after PrmEnd: give it time before the host ends.
    sleep 1
    netns_capture_stop
    netns_host_stop
    sed 's/^/  /' "$out"
    [ "$rc" = 0 ] || fail "$step: parameter_file.py $mode exited $rc"
    grep -q '^live allocations: 0$' "$log" || fail "$step: the host run leaked or did not finish"
    # tshark leaves the data of a bare PDIRData read (0x802C) undecoded; it decodes the same block inside
    # PDevData (0xF831), which must be clean.
    "$lint" --allow "Undecoded Data, [0-9]+ bytes	Read response, OK, IODReadResHeader, .*Index:PDIRData for one subslot" \
        "$pcap" || fail "$step: captured frames are not clean"
    local rpc
    rpc=$(tshark -r "$pcap" -Y 'pn_io_device || pn_io_controller' 2>/dev/null | wc -l)
    [ "$rpc" -ge 3 ] || fail "$step: capture with $rpc PNIO calls"
    echo "  capture: $rpc PNIO calls, clean"
}

param_file()
{
    local f
    f=$(ls "$state"/files/Profinet_Parameters_* "$state"/Profinet_Parameters_* 2>/dev/null | head -n 1 || true)
    echo "$f"
}

# 1. Written records saved; the file equals the one laid out from the item table.
run save save
file=$(param_file)
[ -n "$file" ] && [ -s "$file" ] || fail "no parameter file in the state directory: $(ls -R "$state" | tr '\n' ' ')"
# The stack's own words (multicast options, persisted options and block, extra flags) are what the
# device holds; the layout around them, the version and every port item come from the table.
read -r multicast persisted block extra < <(/usr/bin/python3 - "$file" <<'EOF'
import struct, sys
f = open(sys.argv[1], "rb").read()
end = len(f)
# items 15-17 and 19-20 close the file: u32, 64 bytes, u32, u16, u16
persisted, = struct.unpack_from("<I", f, end - 76)
print("0x%04X" % struct.unpack_from("<H", f, 8)[0], "0x%08X" % persisted, f[end - 72:end - 8].hex(),
      "0x%08X" % struct.unpack_from("<I", f, end - 8)[0])
EOF
)
/usr/bin/python3 "$here/parameter_file.py" golden --out "$work/golden.bin" --multicast "$multicast" \
    --persisted "$persisted" --block "$block" --extra "$extra"
cmp "$file" "$work/golden.bin" || {
    echo "  device: $(xxd -p "$file" | tr -d '\n')"
    echo "  golden: $(xxd -p "$work/golden.bin" | tr -d '\n')"
    fail "the saved file differs from the one laid out from the item table"
}
echo "  file $(basename "$file"): $(stat -c %s "$file") bytes, equal to the table's layout"
saved="$work/saved.bin"
cp "$file" "$saved"

# 2. Read back after a restart, before anything is written.
run restore restore

# 3. Damaged files are refused whole; the next save rewrites them.
damage()
{
    local kind=$1
    case $kind in
        truncated) head -c $(($(stat -c %s "$saved") - 5)) "$saved" >"$file" ;;
        # The option word says an MRP section follows, with a domain count far beyond the file.
        count) /usr/bin/python3 - "$saved" "$file" <<'EOF'
import struct, sys
f = bytearray(open(sys.argv[1], "rb").read())
struct.pack_into("<H", f, 6, 0x1)                           # PDev option word: MRP section
head = 16                                                    # items 1-6
mrp = bytes(52) + struct.pack("<I", 0x00FFFFFF)              # section and count
open(sys.argv[2], "wb").write(bytes(f[:head]) + mrp + bytes(f[head:]))
EOF
        ;;
    esac
}
for kind in truncated count; do
    damage "$kind"
    run "defaults-$kind" defaults
    grep -qi 'parameter file' "$work/defaults-$kind.log" || fail "$kind: no log line about the refused file"
    grep -i 'parameter file' "$work/defaults-$kind.log" | head -n 2 | sed 's/^/  host: /'
    run "resave-$kind" save
    cmp "$(param_file)" "$saved" || fail "$kind: the next save did not rewrite the file"
    echo "  $kind file refused, defaults kept, rewritten by the next save"
done
# The PDev content word (bytes 4-5 of the file).
content_word() { /usr/bin/python3 -c 'import struct, sys; print("0x%X" % struct.unpack_from("<H", open(sys.argv[1], "rb").read(), 4))' "$1"; }

# 4. PDSyncData, PDIRData and the port records saved and read back after a restart.
run rtc3-save rtc3-save
[ $(($(content_word "$(param_file)") & 0x6)) -eq 6 ] ||
    fail "the file's content word $(content_word "$(param_file)") does not say it holds IR and sync data"
echo "  content word $(content_word "$(param_file)"): IR and sync data held"
run rtc3-restore rtc3-restore

# 5. Reset to factory by DCP, on the host that loaded them all; the device saves what it has then.
run reset reset
[ "$(content_word "$(param_file)")" = 0x0 ] || fail "after the reset the file's content word is $(content_word "$(param_file)")"
echo "  after the reset the file holds no PDev content"
echo "parameter file: saved, restored (IR and sync data too), damaged files refused and rewritten, reset"
