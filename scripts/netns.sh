# Network namespaces for peer tests; sourced by tests/peer/*.test.sh (bash).
#
#   netns_require             skips the test (exit 77) without root or network namespaces
#   netns_pair PREFIX         two fresh namespaces joined by a veth pair: veth-dev in $NETNS_DEV, veth-peer
#                             in $NETNS_PEER, both up, no IPv6 (the kernel sends nothing of its own on them)
#   netns_on_exit COMMAND     runs COMMAND at exit, before the namespaces go (latest first)
#   netns_skip REASON         prints SKIP and exits 77; with KOLVARIS_PEER_STRICT=1 (CI, as root) a
#                             missing precondition is a failure instead: prints FAIL and exits 1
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

netns_require()
{
    [ "$(id -u)" -eq 0 ] || netns_skip "needs root (network namespaces, veth pairs, AF_PACKET)"
    command -v ip >/dev/null 2>&1 || netns_skip "iproute2 (ip) is not installed"
    local probe="kvx-probe-$$"
    ip netns add "$probe" >/dev/null 2>&1 || netns_skip "cannot create network namespaces here"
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
