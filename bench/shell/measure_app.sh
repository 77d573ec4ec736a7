#!/usr/bin/env bash
# Start-up, song and memory figures of the program on a virtual display, what
# its web process costs at rest, playing a five-minute MP3 and paused after
# playing, how soon Play starts the audio, and the asset lookup benchmark.
# Not part of the test run.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${BUILD_DIR:-build}
# A fresh home, profile and sound server for the whole run.
source scripts/scratch-desktop.sh
export GSETTINGS_BACKEND=memory
xvfb=(xvfb-run -a -s "-screen 0 1280x1024x24")
# The first run starts cold (no web view profile, no media registry); the others warm.
for run in 1 2 3 4; do
  echo "--- run $run"
  "${xvfb[@]}" "$build/bench/shell/shell_app_figures" 2>/dev/null
done
# The benchmark songs (made once, kept in the build folder).
bash tests/audio_analysis/fixtures/make_songs.sh "$build/bench-songs" 300
song=$build/bench-songs/drive/mp3_cbr.mp3
# As on a desktop: a session bus, the window mapped (a hidden view throttles its frames).
for run in 1 2; do
  echo "--- web process at rest and playing, run $run"
  "${xvfb[@]}" dbus-run-session --dbus-daemon="$PWD/scripts/quiet-bus-daemon.sh" -- \
    "$build/bench/shell/shell_app_figures" --activity="$(realpath "$song")" 2>/dev/null
done
"$build/bench/shell/shell_lookup_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
