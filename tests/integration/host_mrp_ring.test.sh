#!/usr/bin/env bash
# examples/mrp-ring.json in virtual time: an MRP manager (controller role) and two clients (devices),
# each a two-port switch following the forwarding masks its module writes, on three cables. The ring
# closes (the manager blocks its second ring port, the clients forward both), opens when the cable
# between the clients is pulled at 10 s (the clients report LinkDown, the manager forwards both ports
# and announces a topology change) and closes again once it is plugged in at 15 s (LinkUp, topology
# change, the manager's second port blocked). Read from the host's ring-port lines and, under tshark,
# from the capture, which is clean.
HOST_RUN_SECONDS=20
source "$(dirname "$0")/host_controller_lib.sh" mrp-ring.json
mgr=02:00:5e:10:00:40  # the station MAC the manager names as MRP_SA

fail() { echo "FAIL: $*" >&2; grep -E 'at [0-9.]+ s|cable|port [01]:' <<<"$out" >&2; exit 1; }

# The ring ports' states the host saw, as "NAME SECONDS STATE1 STATE2" lines.
states=$(sed -n 's/^  \(MRP-[A-Za-z-]*\) at \([0-9.]*\) s: port 1 \([a-z]*\), port 2 \([a-z]*\)$/\1 \2 \3 \4/p' <<<"$out")
# The first time in [from, to) at which NAME's ports were S1 and S2.
when() { awk -v n="$1" -v a="$2" -v b="$3" -v s1="$4" -v s2="$5" \
         '$1 == n && $2 >= a && $2 < b && $3 == s1 && $4 == s2 { print $2; exit }' <<<"$states"; }
last() { awk -v n="$1" '$1 == n { s = $3 " " $4 } END { print s }' <<<"$states"; }

closed=$(when MRP-Manager 0 10 forwarding blocked)
[ -n "$closed" ] || fail "the ring did not close before the cable was pulled"
for c in MRP-Client-A MRP-Client-B; do
    [ -n "$(when $c 0 10 forwarding forwarding)" ] || fail "$c did not forward on both ports"
done
grep -q 'cable MRP-Client-A port 2 - MRP-Client-B port 1 pulled at 10.000 s' <<<"$out" || fail "the cable was not pulled"
opened=$(when MRP-Manager 10 15 forwarding forwarding)
[ -n "$opened" ] && awk -v t="$opened" 'BEGIN { exit !(t < 10.1) }' || fail "the ring did not open within 100 ms"
grep -q 'plugged in at 15.000 s' <<<"$out" || fail "the cable was not plugged in again"
again=$(when MRP-Manager 15 20 forwarding blocked)
[ -n "$again" ] && awk -v t="$again" 'BEGIN { exit !(t < 15.5) }' || fail "the ring did not close again within 500 ms"
[ "$(last MRP-Manager)" = "forwarding blocked" ] || fail "the manager ends with $(last MRP-Manager)"
for c in MRP-Client-A MRP-Client-B; do
    [ "$(last $c)" = "forwarding forwarding" ] || fail "$c ends with $(last $c)"
done
echo "ring closed at $closed s, open at $opened s, closed again at $again s"
# The manager has no device stations: its closing line says so rather than stopping at its name.
grep -qx '  MRP-Manager: no device stations' <<<"$out" || fail "the manager's station line is not said"

# The frames: the manager's tests on both ports all along, the clients' LinkDown and LinkUp, and the
# manager's topology changes after each. MRP_Test 2, TopologyChange 3, LinkDown 4, LinkUp 5.
[ "$(count "pn_mrp.type == 2 && pn_mrp.sa == $mgr")" -ge 800 ] || fail "too few MRP_Test frames from the manager"
[ "$(count "pn_mrp.type == 4 && frame.time_relative > 9.9 && frame.time_relative < 10.2")" -ge 2 ] ||
    fail "no MRP_LinkDown from the clients when the cable was pulled"
[ "$(count "pn_mrp.type == 5 && frame.time_relative > 14.9 && frame.time_relative < 15.5")" -ge 2 ] ||
    fail "no MRP_LinkUp from the clients when the cable was plugged in"
for t in 10 15; do
    [ "$(count "pn_mrp.type == 3 && pn_mrp.sa == $mgr && frame.time_relative > $t - 0.1 && frame.time_relative < $t + 0.5")" -ge 1 ] ||
        fail "no MRP_TopologyChange from the manager after $t s"
done
pcap_lint "$pcap" >/dev/null || fail "capture not clean"
grep -q '^live allocations: 0$' <<<"$out" || fail "host run leaked"
echo "PASS"
