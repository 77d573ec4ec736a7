#!/usr/bin/env bash
# Installs what is missing, builds the page (when there is one) and then the native side.
# BUILD_DIR and CMAKE_ARGS may be set to build another configuration.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/install-deps.sh"

if [[ -f ui/package.json ]]; then
  # npm ci starts from an empty node_modules: only when the lock file is newer than the install.
  if [[ ! ui/node_modules/.package-lock.json -nt ui/package-lock.json ]]; then
    (cd ui && npm ci --no-audit --no-fund --loglevel=error)
  fi
  (cd ui && npm run --silent build)
fi

build_dir=${BUILD_DIR:-build}
# Warnings are errors in our own builds (CI among them), not for whoever configures the tree.
# shellcheck disable=SC2086
cmake -S . -B "$build_dir" -G Ninja -DTARNELLE_WERROR=ON ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build_dir"
