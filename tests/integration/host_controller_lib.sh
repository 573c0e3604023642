# Shared by the controller-and-device scenario tests (sourced): runs the scenario $1 (a file of examples/,
# or an absolute path) in virtual time for 10 s (HOST_RUN_SECONDS) into $pcap, with the host options that
# follow ($out holds the host's output), and gives count (frames matching a display filter), fail and
# check_cyclic_exchange.
source "$(dirname "${BASH_SOURCE[0]}")/host_test_lib.sh"
: "${KOLVARIS_MODULE:?}"
need_tools tshark
pcap=$dir/controller.pcap
case $1 in
    /*) scenario_file=$1 ;;
    *) scenario_file=$KOLVARIS_SOURCE_DIR/examples/$1 ;;
esac
out=$("$ORBALIX_HOST" run "$scenario_file" --module "$KOLVARIS_MODULE" \
      --virtual --for "${HOST_RUN_SECONDS:-10}" --pcap "$pcap" "${@:2}" 2>&1) || { echo "$out" >&2; echo "FAIL: host exited" >&2; exit 1; }
ctl=02:00:5e:10:00:00
dev=02:00:5e:10:00:01
fail() { echo "FAIL: $*" >&2; exit 1; }
source "$KOLVARIS_SOURCE_DIR/tests/integration/tshark_counts.sh"

# Both ways, in Run, valid, for most of the run (10 s of 1 ms cycles, the connect after a few seconds),
# and a clean capture.
check_cyclic_exchange()
{
    local n
    counts n "pn_rt && eth.src == $ctl && eth.dst == $dev && pn_rt.ds_operate == 1 && pn_rt.ds_valid == 1" \
             "pn_rt && eth.src == $dev && eth.dst == $ctl && pn_rt.ds_operate == 1 && pn_rt.ds_valid == 1"
    [ "${n[0]}" -ge 1000 ] || fail "only ${n[0]} good cyclic frames from $ctl to $dev"
    [ "${n[1]}" -ge 1000 ] || fail "only ${n[1]} good cyclic frames from $dev to $ctl"
    pcap_lint "$pcap" >/dev/null || fail "capture not clean"
}
