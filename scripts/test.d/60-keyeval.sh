#!/usr/bin/env bash
# The key engine on rendered instruments: a clean cadence in each of the 24
# keys (GM sound font through fluidsynth), every one of which must be found.
# The full evaluation (styles, noise, drums, detuning, lossy and 8-bit) is
# tools/keyeval/run.sh, run by hand.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-build}
[[ $build = /* ]] || build=$root/$build
KEYEVAL_DIR="$build/keyeval-quick" BUILD_DIR="$build" \
  bash "$root/tools/keyeval/run.sh" --quick --require-accuracy=1.0
