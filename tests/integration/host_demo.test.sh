#!/usr/bin/env bash
# orbalix-host lists the module's classes, creates one instance of each role and unloads cleanly.
set -euo pipefail
out=$("$ORBALIX_HOST" classes "$KOLVARIS_MODULE")
echo "$out"
grep -q '^module Kolvaris.rvx version 3.1.0.1701$' <<<"$out"
grep -q '^class Kolvaris!CQvPnController {03030001-0000-0000-F000-000000000064}$' <<<"$out"
grep -q '^class Kolvaris!CQvPnDevice {03030002-0000-0000-F000-000000000064}$' <<<"$out"
grep -q '^live allocations: 0$' <<<"$out"
for role in controller device; do
  out=$("$ORBALIX_HOST" create "$role" "$KOLVARIS_MODULE")
  echo "$out"
  grep -q "^created Kolvaris!CQvPn" <<<"$out"
  grep -q '^released, count 0$' <<<"$out"
  grep -q '^unloaded, module object count 0$' <<<"$out"
  grep -q '^live allocations: 0$' <<<"$out"
done
if "$ORBALIX_HOST" create robot "$KOLVARIS_MODULE" 2>/dev/null; then echo "unknown role accepted"; exit 1; fi
