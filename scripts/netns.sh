# Network namespaces for peer tests; sourced by tests/peer/*.test.sh (bash).
#
#   netns_require             skips the test (exit 77) without root or network namespaces, also in
#                             strict mode: a machine that cannot make namespaces cannot run a peer;
#                             raises the test's priority (nice -10) for what it starts afterwards
#   netns_pair PREFIX         two fresh namespaces joined by a veth pair: veth-dev in $NETNS_DEV, veth-peer
#                             in $NETNS_PEER, both up, no IPv6 (the kernel sends nothing of its own on them)
#   netns_on_exit COMMAND     runs COMMAND at exit, before the namespaces go (latest first)
#   netns_skip REASON         prints SKIP and exits 77; with KOLVARIS_PEER_STRICT=1 (CI) a missing tool
#                             or a step the module does not do is a failure instead: prints FAIL, exits 1
#   netns_need_tools TOOL...  netns_skip unless every TOOL is on the PATH
#   netns_need_python MODULE  netns_skip unless /usr/bin/python3 imports MODULE (scapy's)
#   netns_pcap_lint           prints the path of pcap-lint (PCAP_LINT overrides); fails when there is none
#   netns_host_runs_for       succeeds when `orbalix-host run` knows --for
#   netns_device_json SRC DST IP [unlinked] [name-multicast]
#                             writes scenario SRC to DST with its first station's port on veth-dev at IP
#                             (no gateway) and prints the station's MAC; unlinked: no linked object (the
#                             component follows the adapter's link) and no ZEM reads; name-multicast: the
#                             name multicast address in the port's filter (station flag 0x04 of flags3)
#   netns_wait_running LOG PID
#                             waits up to 20 s for the host (PID) to log "running in", or to end
#
# Everything made here is removed at exit by a trap, also when the test fails or is interrupted.
# Addresses are only ever given inside these namespaces.

NETNS_DEV=""
NETNS_PEER=""
_netns_created=()
_netns_exit_commands=()

netns_skip()
{
    if [ "${KOLVARIS_PEER_STRICT:-0}" = 1 ]; then
        echo "FAIL: $* (KOLVARIS_PEER_STRICT=1: nothing may be skipped)"
        exit 1
    fi
    echo "SKIP: $*"
    exit 77
}

_netns_cleanup()
{
    local status=$?
    local i
    for ((i = ${#_netns_exit_commands[@]} - 1; i >= 0; i--)); do
        eval "${_netns_exit_commands[$i]}" >/dev/null 2>&1 || true
    done
    for ns in "${_netns_created[@]+"${_netns_created[@]}"}"; do
        ip netns delete "$ns" >/dev/null 2>&1 || true
    done
    exit "$status"
}
trap _netns_cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

netns_on_exit()
{
    _netns_exit_commands+=("$*")
}

_netns_no_machine()
{
    echo "SKIP: $*"
    exit 77
}

netns_require()
{
    [ "$(id -u)" -eq 0 ] || _netns_no_machine "needs root (network namespaces, veth pairs, AF_PACKET)"
    # The host and its peers answer in real time; on a loaded machine they go before the builds and
    # the other tests (everything this test starts from here on inherits it).
    renice -n -10 -p $$ >/dev/null 2>&1 || true
    command -v ip >/dev/null 2>&1 || netns_skip "iproute2 (ip) is not installed"
    local probe="kvx-probe-$$"
    ip netns add "$probe" >/dev/null 2>&1 || _netns_no_machine "cannot create network namespaces here"
    ip netns delete "$probe"
}

netns_pair()
{
    local prefix=$1
    NETNS_DEV="$prefix-dev-$$"
    NETNS_PEER="$prefix-peer-$$"
    ip netns add "$NETNS_DEV"
    _netns_created+=("$NETNS_DEV")
    ip netns add "$NETNS_PEER"
    _netns_created+=("$NETNS_PEER")
    # Made inside the namespaces: no name is ever taken in the caller's namespace.
    ip -n "$NETNS_DEV" link add veth-dev type veth peer name veth-peer netns "$NETNS_PEER"
    local ns dev
    for ns in "$NETNS_DEV:veth-dev" "$NETNS_PEER:veth-peer"; do
        dev=${ns#*:}
        ns=${ns%%:*}
        ip netns exec "$ns" sh -c "echo 1 > /proc/sys/net/ipv6/conf/$dev/disable_ipv6"
        ip -n "$ns" link set lo up
        ip -n "$ns" link set "$dev" up
    done
}

netns_need_tools()
{
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null 2>&1 || netns_skip "$tool is not installed (scripts/setup installs it)"
    done
}

netns_need_python()
{
    /usr/bin/python3 -c "import $1" 2>/dev/null || netns_skip "scapy is not installed for /usr/bin/python3"
}

netns_pcap_lint()
{
    local lint=${PCAP_LINT:-} p
    for p in "$KOLVARIS_SOURCE_DIR/../shared/tools/pcap-lint" /work/shared/tools/pcap-lint; do
        [ -z "$lint" ] && [ -x "$p" ] && lint=$p
    done
    [ -n "$lint" ] || return 1
    echo "$lint"
}

netns_host_runs_for()
{
    local usage
    usage=$("$ORBALIX_HOST" run 2>&1 || true)
    grep -q -- '--for' <<<"$usage"
}

netns_device_json()
{
    /usr/bin/python3 - "$@" <<'EOF'
import json, sys
src, dst, ip = sys.argv[1:4]
options = sys.argv[4:]
s = json.load(open(src))
c = s["components"][0]
c["ports"] = [{"interface": "veth-dev"}]
if "unlinked" in options:
    c["linkedObject"] = 0
    c.pop("zemReads", None)
st = c["stations"][0]
st["IP"], st["SubnetMask"], st["Gateway"] = ip, "255.255.255.0", "0.0.0.0"
if "name-multicast" in options:
    st["flags3"] = int(str(st.get("flags3", 0)), 0) | 0x04
json.dump(s, open(dst, "w"), indent=2)
print(st["MAC"].replace("-", ":").lower())
EOF
}

netns_wait_running()
{
    local log=$1 pid=$2
    for _ in $(seq 1 200); do
        grep -q '^running in' "$log" && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
}
