#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test suite:
# each scripts/test.d/*.sh in turn, all of them; the run fails if any failed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/build.sh"
status=0
for suite in "$root"/scripts/test.d/*.sh; do
  echo "=== $(basename "$suite" .sh)"
  if ! bash "$suite"; then
    echo "suite failed: $(basename "$suite" .sh)" >&2
    status=1
  fi
done
exit $status
