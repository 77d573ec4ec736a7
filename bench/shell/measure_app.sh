#!/usr/bin/env bash
# Start-up, song and memory figures of the program on a virtual display, what
# its web process costs at rest and playing a five-minute MP3, and the asset
# lookup benchmark. Not part of the test run.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${BUILD_DIR:-build}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export XDG_DATA_HOME=$scratch/data XDG_CACHE_HOME=$scratch/cache XDG_CONFIG_HOME=$scratch/config
export XDG_RUNTIME_DIR=$scratch/runtime HOME=$scratch/home GSETTINGS_BACKEND=memory
mkdir -p "$XDG_RUNTIME_DIR" "$HOME" && chmod 700 "$XDG_RUNTIME_DIR"
printf 'pcm.!default {\n  type null\n}\n' >"$HOME/.asoundrc"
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
