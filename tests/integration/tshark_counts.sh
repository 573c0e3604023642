# Sourced by the capture-reading script tests. counts ARRAY FILTER...: ARRAY[i] = the number of frames of
# $pcap matching the i-th display filter, and first[i] the number of the first of them (empty for none),
# all counted in one pass of tshark (tshark_counts.lua): a pass over a 10-s capture costs about as much
# as the run that made it, so a test asks its filters together. The caller gives fail.
counts() {
    local -n into=$1
    shift
    local args=() f result line lines
    for f; do args+=(-X "lua_script1:$f"); done
    result=$(tshark -q -r "$pcap" -X "lua_script:$KOLVARIS_SOURCE_DIR/tests/integration/tshark_counts.lua" \
             "${args[@]}" 2>&1 | grep -v '^Running as user') || true
    mapfile -t lines <<<"$result"
    [ "${#lines[@]}" -eq $# ] && [[ ! ${lines[*]} =~ [^0-9\ ] ]] || fail "tshark did not count: $result"
    into=()
    first=()
    for line in "${lines[@]}"; do
        into+=("${line% *}")
        first+=("$([ "${line#* }" = 0 ] || echo "${line#* }")")
    done
}

# count FILTER: the number of frames of $pcap matching one display filter (a pass of its own: where a
# test asks several, counts is cheaper).
count() { tshark -r "$pcap" -Y "$1" 2>/dev/null | wc -l; }
