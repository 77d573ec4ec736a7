#!/usr/bin/env bash
# Start-up, song and memory figures of the program on a virtual display, and
# the asset lookup benchmark. Not part of the test run.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${BUILD_DIR:-build}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export XDG_DATA_HOME=$scratch/data XDG_CACHE_HOME=$scratch/cache XDG_CONFIG_HOME=$scratch/config
export XDG_RUNTIME_DIR=$scratch/runtime HOME=$scratch/home GSETTINGS_BACKEND=memory
mkdir -p "$XDG_RUNTIME_DIR" "$HOME" && chmod 700 "$XDG_RUNTIME_DIR"
printf 'pcm.!default {\n  type null\n}\n' >"$HOME/.asoundrc"
# The first run starts cold (no web view profile, no media registry); the others warm.
for run in 1 2 3 4; do
  echo "--- run $run"
  xvfb-run -a -s "-screen 0 1280x1024x24" "$build/bench/shell/shell_app_figures" 2>/dev/null
done
"$build/bench/shell/shell_lookup_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
