#!/usr/bin/env bash
# The README's samples in virtual time (the controller example's run, its status lines, the plc sample)
# against fresh runs, line by line: scripts/readme-samples --check. Only the plc's log times may differ.
# After a change of the output, `scripts/readme-samples --update` writes the samples anew.
set -euo pipefail
: "${ORBALIX_HOST:?}" "${KOLVARIS_SOURCE_DIR:?}"
"$KOLVARIS_SOURCE_DIR/scripts/readme-samples" --check --host "$ORBALIX_HOST"
echo "readme_samples: passed"
