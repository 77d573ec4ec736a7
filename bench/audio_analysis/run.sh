#!/usr/bin/env bash
# Builds, makes the two five-minute songs in every measured format (once) and
# runs the waveform benchmark. Extra arguments go to the benchmark.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/build.sh"
bash "$root/tests/audio_analysis/fixtures/make_songs.sh" "$build/bench-songs" 300
"$build/bench/audio_analysis/audio_analysis_bench" --songs="$build/bench-songs" "$@"
