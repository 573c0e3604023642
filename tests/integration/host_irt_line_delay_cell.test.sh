#!/usr/bin/env bash
# examples/irt-line.json with a device image area on each IRT device and room for a receive-delay
# compensation (MaxPortRxDelay 3,000 ns in the PDIRData the controller writes), run twice in virtual
# time: with the controller's cable at 100 ns and at 300 ns. Each port that reaches RT class 3 run sets
# its run word in the area to 1 and its receive-delay cell to MaxPortRxDelay less the neighbour's
# transmit delay (120), its own RxDelayLocal (160) and the cable delay it measured; the first device's
# port towards the controller, whose cable changed, moves by exactly the change of the cable delay its
# LLDP advertises. The last device's open port keeps the run word that programming its table left
# (0xFFFF) and no compensation.
source "$(dirname "$0")/host_test_lib.sh"
: "${KOLVARIS_MODULE:?}"
need_tools tshark
fail() { echo "FAIL: $*" >&2; exit 1; }

for cable in 100 300; do
    /usr/bin/python3 - "$KOLVARIS_SOURCE_DIR/examples/irt-line.json" "$dir/line-$cable.json" "$cable" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))
for c in s["components"]:
    if c["role"] == "device":
        c["deviceImage"] = True
    else:
        c["ports"][0]["cable"]["delayNs"] = int(sys.argv[3])
        for st in c["stations"]:
            for d in st["devices"]:
                for m in d["modules"]:
                    for sub in m["submodules"]:
                        if "MaxPortRxDelay" in sub.get("IR", {}):
                            sub["IR"]["MaxPortRxDelay"] = 3000
json.dump(s, open(sys.argv[2], "w"), indent=1)
PY
    out=$("$ORBALIX_HOST" run "$dir/line-$cable.json" --module "$KOLVARIS_MODULE" --virtual --for 10 \
          --pcap "$dir/line-$cable.pcap" 2>&1) || { echo "$out" >&2; fail "host exited"; }
    # The cable delay the first device's port 1 measured, as its last LLDP frame advertises it.
    measured=$(tshark -r "$dir/line-$cable.pcap" -Y "lldp && eth.src == 02:01:5e:10:00:10" \
               -T fields -e lldp.profinet.cable_delay_local 2>/dev/null | tail -1)
    [ -n "$measured" ] || fail "no cable delay advertised by the first device ($cable ns)"
    words=$(grep ': run word ' <<<"$out" | sed 's/^ *//')
    [ "$(wc -l <<<"$words")" -eq 6 ] || fail "not six device ports with words: $words"
    while read -r dev _ p _ _ run _ _ cell _; do
        p=${p%:}
        run=${run%,}
        if [ "$dev" = PN-Device-3 ] && [ "$p" = 1 ]; then
            [ "$run" = 0xFFFF ] && [ "$cell" = 0 ] || fail "open port of $dev: run word $run, cell $cell"
            continue
        fi
        [ "$run" = 0x0001 ] || fail "$dev port $p not in RT class 3 run: run word $run"
        delay=100
        [ "$dev" = PN-Device-1 ] && [ "$p" = 0 ] && delay=$measured
        [ "$cell" -eq $((3000 - 120 - 160 - delay)) ] ||
            fail "$dev port $p: receive-delay cell $cell ns with a cable of $delay ns ($cable ns run)"
    done <<<"$words"
    eval "measured_$cable=$measured"
    eval "cell_$cable=$(awk '$1 == "PN-Device-1" && $3 == "0:" {print $9}' <<<"$words")"
    echo "cable $cable ns: measured $measured ns, first device's receive-delay cell $(eval echo \$cell_$cable) ns"
done
[ "$measured_100" -ne "$measured_300" ] || fail "the measured cable delay did not change"
[ $((cell_100 - cell_300)) -eq $((measured_300 - measured_100)) ] ||
    fail "the cell moved by $((cell_100 - cell_300)) ns, the measured delay by $((measured_300 - measured_100)) ns"
echo "host_irt_line_delay_cell: passed"
