#!/usr/bin/env bash
# Builds, makes the five-minute songs in every measured format (once) and runs
# the key benchmarks: the engine alone, then detect_track_key per format.
# Extra arguments go to both benchmark programs.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/build.sh"
bash "$root/tests/audio_analysis/fixtures/make_songs.sh" "$build/bench-songs" 300
"$build/bench/keyfinder/keyfinder_bench" "$@"
"$build/bench/keyfinder/key_detection_bench" --songs="$build/bench-songs" "$@"
