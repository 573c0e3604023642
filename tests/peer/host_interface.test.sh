#!/usr/bin/env bash
# orbalix-host on a veth as a user meets it:
#  1. a second host started on an interface that a running one holds is refused with the reason and exit
#     status 1, and the first runs on;
#  2. once the first has ended, the interface binds again; an interface whose MAC is not the station's
#     is noted with the command that sets it;
#  3. virtual time on an interface is noted (its periods do not follow the wire's clock).
# Exit 77 (skip) without root; KOLVARIS_PEER_STRICT=1 (CI) turns a skip into a failure.
set -euo pipefail
: "${ORBALIX_HOST:?}" "${KOLVARIS_MODULE:?}" "${KOLVARIS_SOURCE_DIR:?}"
source "$KOLVARIS_SOURCE_DIR/scripts/netns.sh"

fail() { echo "FAIL: $*"; [ -f "${log:-}" ] && sed 's/^/  host: /' "$log" | tail -n 20; exit 1; }

netns_require
netns_workdir
netns_pair kvxhi
mac=$(netns_device_json "$KOLVARIS_SOURCE_DIR/examples/device.json" "$work/device.json" 10.207.0.2 unlinked)
ip -n "$NETNS_DEV" link set veth-dev address "$mac"

# 1. The first host holds veth-dev; the second is refused before any component starts.
log=$work/first.log
netns_host_start "$work/device.json" "$log" 60
grep -q '^running in' "$log" || fail "the first host did not start"
rc=0
out=$(ip netns exec "$NETNS_DEV" "$ORBALIX_HOST" run "$work/device.json" --module "$KOLVARIS_MODULE" --for 1 2>&1) ||
    rc=$?
[ "$rc" = 1 ] || fail "the second host on veth-dev exited $rc, not 1: $out"
grep -qF 'orbalix-host: PN-Device port 0: interface veth-dev is in use by another adapter' <<<"$out" ||
    fail "the second host does not say why: $out"
if grep -q '^component ' <<<"$out"; then fail "the second host started its component: $out"; fi
kill -0 "$NETNS_HOST_PID" 2>/dev/null || fail "the first host ended"
netns_host_stop

# 2. Free again, on an interface with another MAC than the station's.
ip -n "$NETNS_DEV" link set veth-dev address 02:00:5e:77:00:01
out=$(ip netns exec "$NETNS_DEV" "$ORBALIX_HOST" run "$work/device.json" --module "$KOLVARIS_MODULE" --for 0.5 \
      --quiet 2>&1) || fail "the host after the first exited $?: $out"
grep -qF "note: PN-Device port 0 answers with the MAC of veth-dev, 02:00:5e:77:00:01, not $mac of the scenario (ip link set veth-dev address $mac)" <<<"$out" ||
    fail "no note of the interface's MAC: $out"
grep -q '^live allocations: 0$' <<<"$out" || fail "the host leaked: $out"

# 3. Virtual time on the interface: noted, and the run still goes down clean.
out=$(ip netns exec "$NETNS_DEV" "$ORBALIX_HOST" run "$work/device.json" --module "$KOLVARIS_MODULE" --virtual \
      --for 0.5 --quiet 2>&1) || fail "the virtual run exited $?: $out"
grep -qF "note: virtual time on interface veth-dev: periods run as fast as the machine can" <<<"$out" ||
    fail "no note of virtual time on the interface: $out"
grep -q '^live allocations: 0$' <<<"$out" || fail "the virtual run leaked: $out"
echo "host_interface: a held interface refused, freed at the end, a foreign MAC noted, virtual time noted"
