#!/usr/bin/env bash
# Bad scenario files end orbalix-host run with exit status 2 and a message naming the JSON path and the
# reason (host_scenario_errors.py holds the table of cases).
set -euo pipefail
: "${ORBALIX_HOST:?}" "${KOLVARIS_MODULE:?}" "${KOLVARIS_SOURCE_DIR:?}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$KOLVARIS_SOURCE_DIR/tests/integration/host_scenario_errors.py" "$ORBALIX_HOST" "$KOLVARIS_MODULE" \
    "$KOLVARIS_SOURCE_DIR/examples/device.json" "$work"
