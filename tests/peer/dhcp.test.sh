#!/usr/bin/env bash
# The device module's DHCP client against real servers (dhcp_peer.py), each run with its own host in its
# own pair of network namespaces, the four side by side (the lease timers set the pace, not the CPU):
# - renew: dnsmasq; DCP Set of option 3, the lease, ping and Identify at it, the renewal at T1, dnsmasq
#   stopped: the next renewal goes unanswered, the rebind comes at T2, at the lease's end the address
#   is dropped and DISCOVER sent; dnsmasq started again gives the address it reserves for the device's
#   client identifier (dhcp-host=id:01:MAC); a DCP Set of a static suite releases it;
# - decline: dnsmasq offers an address a third namespace holds; its kernel answers the probe, the device
#   declines, asks again 10 s later and binds another address; dnsmasq started anew with another range
#   refuses the renewal with a DHCPNAK: the address goes at once and the new range gives the next;
# - return: dnsmasq stopped right after the lease; past the lease's end DISCOVER backs off (4, 8, 16,
#   32 s) and never gives up: dnsmasq started again three minutes later gives a new lease;
# - nak: a scapy server refuses a REQUEST and a renewal with DHCPNAKs (the device starts again at once,
#   the second time dropping its address long before the lease ends), then stays silent while DISCOVER
#   backs off to 64 s, and answers the sixth.
# Every frame on the peers' ends is captured and must pass pcap-lint; each host run must end with
# nothing allocated. Exit 77 (skip) without root or the tools; KOLVARIS_PEER_STRICT=1 turns a missing
# tool into a failure. KOLVARIS_PEER_MODES picks runs (default: all four); KOLVARIS_PEER_KEEP=DIR keeps
# the captures and logs there.
# peer-pace: timers
set -euo pipefail
: "${ORBALIX_HOST:?}" "${KOLVARIS_MODULE:?}" "${KOLVARIS_SOURCE_DIR:?}"
here=$(cd "$(dirname "$0")" && pwd)
source "$KOLVARIS_SOURCE_DIR/scripts/netns.sh"

HOST_SECONDS=400
MODES=${KOLVARIS_PEER_MODES:-renew decline return nak}

fail() { echo "FAIL: $*"; exit 1; }

netns_require
netns_need_tools dumpcap tshark ping dnsmasq
netns_need_python scapy.contrib.pnio_dcp
netns_need_python scapy.layers.dhcp
lint=$(netns_pcap_lint) || fail "pcap-lint not found"
netns_host_runs_for || fail "orbalix-host run has no --for"

netns_workdir

declare -A host_pid cap_pid peer_pid subnet iface
subnet=([renew]=10.210.0 [decline]=10.211.0 [nak]=10.212.0 [return]=10.213.0)

# One run's namespaces, host, capture and peer, all started from this shell (so that the exit trap
# ends what a failure leaves behind).
start_run()
{
    local mode=$1 sub=${subnet[$1]}
    mkdir -p "$work/$mode"
    netns_pair "kvxh${mode:0:3}"
    local mac
    mac=$(netns_device_json "$KOLVARIS_SOURCE_DIR/examples/device.json" "$work/$mode/device.json" "$sub.2" unlinked)
    ip -n "$NETNS_DEV" link set veth-dev address "$mac"
    iface[$mode]=veth-peer
    if [ "$mode" = decline ]; then
        netns_third kvxhd
        iface[$mode]=br-peer
        ip -n "$NETNS_THIRD" address add "$sub.60/24" dev veth-holder
    fi
    ip -n "$NETNS_PEER" address add "$sub.1/24" dev "${iface[$mode]}"
    netns_host_start "$work/$mode/device.json" "$work/$mode/host.log" "$HOST_SECONDS"
    host_pid[$mode]=$NETNS_HOST_PID
    grep -q 'interface veth-dev: bound' "$work/$mode/host.log" || fail "$mode: the host could not bind veth-dev"
    netns_capture_start "$work/$mode/peer.pcapng" "${iface[$mode]}"
    cap_pid[$mode]=$NETNS_CAPTURE_PID
    ip netns exec "$NETNS_PEER" /usr/bin/python3 "$here/dhcp_peer.py" "$mode" --iface "${iface[$mode]}" \
        --mac "$mac" --work "$work/$mode" --subnet "$sub" --static "$sub.3" >"$work/$mode/peer.log" 2>&1 &
    peer_pid[$mode]=$!
    netns_on_exit "kill ${peer_pid[$mode]}"
}

# A run's end: its peer's result, the host's clean end and the capture's lint and content.
finish_run()
{
    local mode=$1 rc=0 sub=${subnet[$1]}
    wait "${peer_pid[$mode]}" || rc=$?
    sleep 0.3
    netns_capture_stop "${cap_pid[$mode]}"
    netns_host_stop "${host_pid[$mode]}"
    echo "== $mode"
    sed 's/^/  /' "$work/$mode/peer.log"
    if [ "$rc" != 0 ]; then
        sed 's/^/  host: /' "$work/$mode/host.log" | tail -n 30
        for f in "$work/$mode"/dnsmasq-*.log; do [ -f "$f" ] && sed 's/^/  dnsmasq: /' "$f" | tail -n 20; done
        fail "$mode: dhcp_peer.py exited $rc"
    fi
    grep -q '^live allocations: 0$' "$work/$mode/host.log" || fail "$mode: the host run leaked or did not finish"
    local pcap="$work/$mode/peer.pcapng"
    "$lint" "$pcap" || fail "$mode: captured frames are not clean"
    local dhcp arp
    dhcp=$(tshark -r "$pcap" -Y 'dhcp' 2>/dev/null | wc -l)
    arp=$(tshark -r "$pcap" -Y 'arp.opcode == 1 && arp.src.proto_ipv4 == 0.0.0.0' 2>/dev/null | wc -l)
    [ "$dhcp" -ge 4 ] && [ "$arp" -ge 1 ] || fail "$mode: capture with $dhcp DHCP frames and $arp ARP probes"
    echo "  capture: $dhcp DHCP frames, $arp ARP probes from 0.0.0.0, clean"
    # tshark reads in the capture what the run was about: each filter with the least count of frames.
    local wants
    case $mode in
        renew) wants=('dhcp.option.dhcp == 7 && eth.dst != ff:ff:ff:ff:ff:ff' 1) ;;
        decline) wants=('dhcp.option.dhcp == 4 && ip.src == 0.0.0.0' 1 'dhcp.option.dhcp == 6' 1) ;;
        return) wants=('dhcp.option.dhcp == 1 && ip.src == 0.0.0.0 && dhcp.ip.client == 0.0.0.0' 7) ;;
        nak) wants=('dhcp.option.dhcp == 6' 2 'dhcp.option.dhcp == 1 && ip.src == 0.0.0.0' 8) ;;
    esac
    local i got
    for ((i = 0; i < ${#wants[@]}; i += 2)); do
        got=$(tshark -r "$pcap" -Y "${wants[i]}" 2>/dev/null | wc -l)
        [ "$got" -ge "${wants[i + 1]}" ] || fail "$mode: $got frames in the capture with ${wants[i]} (${wants[i + 1]} wanted)"
        echo "  tshark: $got x ${wants[i]}"
    done
    # The host's log says each address the station took, and (renew: at the lease's end) lost.
    grep -q "Profinet IO -> IP $sub\.[0-9]*, mask 255\.255\.255\.0, gateway .* is set by DHCP (was 0\.0\.0\.0)!" \
        "$work/$mode/host.log" || fail "$mode: the lease was not logged"
    if [ "$mode" = renew ]; then
        grep -q "Profinet IO -> IP 0\.0\.0\.0, mask 0\.0\.0\.0, gateway 0\.0\.0\.0 .* is set by DHCP release (was $sub\." \
            "$work/$mode/host.log" || fail "$mode: the end of the lease was not logged"
    fi
}

for mode in $MODES; do start_run "$mode"; done
for mode in $MODES; do finish_run "$mode"; done
echo "dhcp: $(wc -w <<<"$MODES") passed, 0 failed"
