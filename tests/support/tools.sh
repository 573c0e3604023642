# Sourced by script tests that lean on outside tools (bash).
#
#   skip_or_fail REASON   prints SKIP and exits 77; with KOLVARIS_PEER_STRICT=1 (CI) prints FAIL and
#                         exits 1, so a missing tool never passes a CI run unseen
#   need_tools TOOL...    skip_or_fail unless every TOOL is on the PATH
#   pcap_lint FILE... [--allow REGEX]...
#                         the checkout's capture check (tools/pcap-lint) over the files; needs tshark

skip_or_fail()
{
    if [ "${KOLVARIS_PEER_STRICT:-0}" = 1 ]; then
        echo "FAIL: $* (KOLVARIS_PEER_STRICT=1: nothing may be skipped)"
        exit 1
    fi
    echo "SKIP: $*"
    exit 77
}

need_tools()
{
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null 2>&1 || skip_or_fail "$tool is not installed (scripts/setup installs it)"
    done
}

pcap_lint()
{
    need_tools tshark
    "$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/tools/pcap-lint" "$@"
}
