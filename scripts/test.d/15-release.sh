#!/usr/bin/env bash
# The native side once more as a plain Release build (-O3) with warnings as
# errors, in its own build folder: GCC's optimiser warns of things that the
# main build never shows it.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${RELEASE_BUILD_DIR:-build-release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNELLE_WERROR=ON \
  -DTARNELLE_BUILD_TESTS=OFF -DTARNELLE_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build"
