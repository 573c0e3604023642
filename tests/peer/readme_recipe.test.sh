#!/usr/bin/env bash
# The README's interface recipe as typed (veth pair made inside the namespaces pn-dev and pn-peer, the
# example device bound to it, ping and tshark), then its SNMP and DHCP commands (net-snmp, dnsmasq and a
# DCP Set from scapy): scripts/readme-samples --check interface compares their output with the README's
# samples, without the agent's uptime, the lease's address and the log's time.
# Exit 77 (skip) without root or the tools, or when the recipe's namespaces exist already (a user's own).
# The names are the README's, so suites of two checkouts on one machine take turns through a lock.
set -euo pipefail
: "${ORBALIX_HOST:?}" "${KOLVARIS_SOURCE_DIR:?}"
source "$KOLVARIS_SOURCE_DIR/scripts/netns.sh"
netns_require
netns_need_tools tshark ping snmpwalk snmpset dnsmasq
netns_need_python scapy.all
exec 9>/run/lock/kolvaris-readme-recipe.lock
flock -w 240 9 || netns_skip "another checkout's recipe run holds the lock"
for ns in pn-dev pn-peer; do
    [ ! -e "/run/netns/$ns" ] || netns_skip "network namespace $ns exists"
done
"$KOLVARIS_SOURCE_DIR/scripts/readme-samples" --check --host "$ORBALIX_HOST" interface
echo "readme_recipe: passed"
