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
#   netns_not_yet REASON      a step the module does not do yet: the end of the host's log ($log), then
#                             netns_skip REASON
#   netns_need_tools TOOL...  netns_skip unless every TOOL is on the PATH
#   netns_need_python MODULE  netns_skip unless /usr/bin/python3 imports MODULE (scapy's)
#   netns_pcap_lint           prints the path of the checkout's capture check (tools/pcap-lint); fails
#                             without tshark
#   netns_peer_setup PREFIX [TOOL...]
#                             the start of a test with a scapy controller on the peer's end: netns_require,
#                             dumpcap, tshark and the TOOLs, scapy's PROFINET RPC, the capture check in $lint
#                             (FAIL without it), $work (netns_workdir) and netns_pair PREFIX
#   netns_host_runs_for       succeeds when `orbalix-host run` knows --for
#   netns_device_json SRC DST IP [unlinked] [name-multicast] [hardware-port]
#                             writes scenario SRC to DST with its first station's port on veth-dev at IP
#                             (no gateway) and prints the station's MAC; unlinked: no linked object (the
#                             component follows the adapter's link) and no ZEM reads; name-multicast: the
#                             name multicast address in the port's filter (station flag 0x04 of flags3);
#                             hardware-port: the adapter reports the hardware-port capability (the port
#                             runs PTCP, PDSyncData is taken) and init flag 0x100 serves the IR and sync
#                             records
#   netns_wait_running LOG PID
#                             waits up to 20 s for the host (PID) to log "running in", or to end
#   netns_workdir             makes the test's work directory $work, removed at exit; with
#                             KOLVARIS_PEER_KEEP=DIR its contents are copied there first
#   netns_host_start SCENARIO LOG SECONDS [NS [HOST-ARG...]]
#                             starts `orbalix-host run SCENARIO --realtime --for SECONDS [HOST-ARG...]` in NS
#                             ($NETNS_DEV when empty) with its output in LOG, sets NETNS_HOST_PID and waits
#                             until it runs or ends
#   netns_host_stop [PID]     SIGTERM, SIGKILL after 10 s, and waits: the host ($NETNS_HOST_PID) ends
#                             with its allocation count in its log
#   netns_capture_start PCAP [IFACE] [NS] [FILTER]
#                             dumpcap on IFACE (veth-peer) in NS ($NETNS_PEER) into PCAP (with a capture
#                             FILTER), sets NETNS_CAPTURE_PID once the file is begun
#   netns_capture_stop [PID]  ends the capture ($NETNS_CAPTURE_PID) once every frame sent before it is in
#                             the file (a marker frame, ethertype 0x88B5 to 02:00:00:00:00:00, ends it)
#   netns_third PREFIX        a third namespace $NETNS_THIRD on the same link: the peer's veth-peer and
#                             veth-third join the bridge br-peer (the peer's addresses go there), veth-holder
#                             in $NETNS_THIRD is its end
#
# Everything made here is removed at exit by a trap, also when the test fails or is interrupted.
# Addresses are only ever given inside these namespaces.

NETNS_DEV=""
NETNS_PEER=""
_netns_created=()
_netns_exit_commands=()

# The skip rules of every script test that needs an outside tool.
source "$(dirname "${BASH_SOURCE[0]}")/../tests/support/tools.sh"

netns_skip()
{
    skip_or_fail "$@"
}

netns_not_yet()
{
    [ -f "${log:-}" ] && sed 's/^/  host: /' "$log" | tail -n 15
    netns_skip "$@"
}

_netns_cleanup()
{
    local status=$?
    local i
    for ((i = ${#_netns_exit_commands[@]} - 1; i >= 0; i--)); do
        eval "${_netns_exit_commands[$i]}" >/dev/null 2>&1 || true
    done
    # Whatever still runs in a namespace (a daemon that left its process group) would outlive the
    # test and hold its output open, so that ctest waits for ever.
    local pids
    for ns in "${_netns_created[@]+"${_netns_created[@]}"}"; do
        pids=$(ip netns pids "$ns" 2>/dev/null || true)
        [ -n "$pids" ] && kill -TERM $pids >/dev/null 2>&1 && sleep 0.3 || true
        pids=$(ip netns pids "$ns" 2>/dev/null || true)
        [ -n "$pids" ] && kill -KILL $pids >/dev/null 2>&1 || true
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
    need_tools "$@"
}

netns_need_python()
{
    /usr/bin/python3 -c "import $1" 2>/dev/null || netns_skip "scapy is not installed for /usr/bin/python3"
}

netns_pcap_lint()
{
    # This file is scripts/netns.sh of the checkout.
    local lint
    lint="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tools/pcap-lint"
    command -v tshark >/dev/null 2>&1 && [ -x "$lint" ] || return 1
    echo "$lint"
}

netns_peer_setup()
{
    local prefix=$1
    shift
    netns_require
    netns_need_tools dumpcap tshark "$@"
    netns_need_python scapy.contrib.pnio_rpc
    lint=$(netns_pcap_lint) || { echo "FAIL: pcap-lint not found"; exit 1; }
    netns_workdir
    netns_pair "$prefix"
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
if "hardware-port" in options:
    c["ports"][0]["capabilities"] = 0x100
    c["initFlags"] = 0x100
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

NETNS_HOST_PID=""
NETNS_CAPTURE_PID=""
declare -A _netns_captures=()

netns_workdir()
{
    work=$(mktemp -d)
    netns_on_exit "rm -rf '$work'"
    [ -z "${KOLVARIS_PEER_KEEP:-}" ] ||
        netns_on_exit "mkdir -p '$KOLVARIS_PEER_KEEP' && cp -r '$work'/. '$KOLVARIS_PEER_KEEP'/"
}

_netns_stop_pid()
{
    local pid=$1 wait_tenths=$2
    [ -n "$pid" ] || return 0
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 "$wait_tenths"); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

netns_host_start()
{
    local scenario=$1 log=$2 seconds=$3 ns=${4:-$NETNS_DEV}
    shift $(($# < 4 ? $# : 4))
    ip netns exec "$ns" "$ORBALIX_HOST" run "$scenario" --module "$KOLVARIS_MODULE" --realtime \
        --for "$seconds" "$@" >"$log" 2>&1 &
    NETNS_HOST_PID=$!
    netns_on_exit "_netns_stop_pid $NETNS_HOST_PID 100"
    netns_wait_running "$log" "$NETNS_HOST_PID"
}

netns_host_stop()
{
    local pid=${1:-$NETNS_HOST_PID}
    _netns_stop_pid "$pid" 100
    [ "$pid" != "$NETNS_HOST_PID" ] || NETNS_HOST_PID=""
}

netns_capture_start()
{
    local pcap=$1 iface=${2:-veth-peer} ns=${3:-$NETNS_PEER} filter=${4:-}
    local args=(-q -i "$iface" -w "$pcap")
    # The end marker must pass the filter (netns_capture_stop waits for it).
    [ -z "$filter" ] || args+=(-f "($filter) or ether proto 0x88b5")
    ip netns exec "$ns" dumpcap "${args[@]}" 2>"$pcap.dumpcap.log" &
    NETNS_CAPTURE_PID=$!
    _netns_captures[$NETNS_CAPTURE_PID]="$iface $ns $pcap"
    netns_on_exit "_netns_stop_pid $NETNS_CAPTURE_PID 0"
    for _ in $(seq 1 50); do [ -s "$pcap" ] && break; sleep 0.1; done
}

# dumpcap reads the kernel's ring in blocks and writes a block only when it fills or its timeout runs
# out, so the last frames of a test reach the file late, and later still on a loaded machine. A marker
# frame sent after them (from the interface's MAC to one nobody holds, a local experimental ethertype)
# is in the file only once everything before it is: wait for it, bounded, then stop.
_netns_capture_drain()
{
    local pcap=$1 iface=$2 ns=$3 i
    for i in $(seq 1 100); do
        if [ $((i % 5)) = 1 ]; then
            ip netns exec "$ns" /usr/bin/python3 -c '
import socket, sys
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
s.bind((sys.argv[1], 0))
s.send(bytes.fromhex("020000000000") + s.getsockname()[4] + b"\x88\xb5" + b"kolvaris-capture-end".ljust(46, b"\0"))
' "$iface" 2>/dev/null || return 0
        fi
        grep -aq kolvaris-capture-end "$pcap" 2>/dev/null && return 0
        sleep 0.1
    done
}

netns_capture_stop()
{
    local pid=${1:-$NETNS_CAPTURE_PID} iface ns pcap
    [ -n "$pid" ] || return 0
    if [ -n "${_netns_captures[$pid]:-}" ]; then
        read -r iface ns pcap <<<"${_netns_captures[$pid]}"
        _netns_capture_drain "$pcap" "$iface" "$ns"
        unset "_netns_captures[$pid]"
    fi
    [ "$pid" != "$NETNS_CAPTURE_PID" ] || NETNS_CAPTURE_PID=""
    # dumpcap writes what it holds and closes the file on TERM.
    _netns_stop_pid "$pid" 50
}

netns_third()
{
    local prefix=$1
    NETNS_THIRD="$prefix-third-$$"
    ip netns add "$NETNS_THIRD"
    _netns_created+=("$NETNS_THIRD")
    ip -n "$NETNS_PEER" link add br-peer type bridge
    ip -n "$NETNS_PEER" link add veth-third type veth peer name veth-holder netns "$NETNS_THIRD"
    ip netns exec "$NETNS_PEER" sh -c "echo 1 > /proc/sys/net/ipv6/conf/br-peer/disable_ipv6; echo 1 > /proc/sys/net/ipv6/conf/veth-third/disable_ipv6"
    ip netns exec "$NETNS_THIRD" sh -c "echo 1 > /proc/sys/net/ipv6/conf/veth-holder/disable_ipv6"
    ip -n "$NETNS_PEER" link set veth-peer master br-peer
    ip -n "$NETNS_PEER" link set veth-third master br-peer
    ip -n "$NETNS_PEER" link set veth-third up
    ip -n "$NETNS_PEER" link set br-peer up
    ip -n "$NETNS_THIRD" link set lo up
    ip -n "$NETNS_THIRD" link set veth-holder up
}
