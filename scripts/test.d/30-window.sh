#!/usr/bin/env bash
# The real window under Xvfb: the shell's window tests in-process, then the
# program itself. Screenshots go to artifacts/window/.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${BUILD_DIR:-build}
export TARNELLE_ARTIFACTS=${TARNELLE_ARTIFACTS:-$PWD/artifacts/window}
mkdir -p "$TARNELLE_ARTIFACTS"
# The web view keeps its profile under the user's data folder: a fresh one per run.
scratch=$(mktemp -d)
# A web process that is still winding down may write into the cache while it
# goes: a failed clean-up of the scratch folder must not fail the suite.
trap 'rm -rf "$scratch" 2>/dev/null || true' EXIT
export XDG_DATA_HOME=$scratch/data XDG_CACHE_HOME=$scratch/cache XDG_CONFIG_HOME=$scratch/config
export XDG_RUNTIME_DIR=$scratch/runtime
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# This machine has no sound card and no session bus: the web view plays into
# a null sound device, each suite gets a session bus of its own
# (dbus-run-session), and the in-process suites' file dialog keeps its
# settings in memory. The program runs as on a desktop: its dialog's settings
# go to dconf over its bus.
export HOME=$scratch/home
mkdir -p "$HOME"
printf 'pcm.!default {\n  type null\n}\n' >"$HOME/.asoundrc"
export GSETTINGS_BACKEND=memory
xvfb=(xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session --dbus-daemon="$PWD/scripts/quiet-bus-daemon.sh" --)

status=0
for suite in "$build"/tests/window/*_window_tests; do
  [[ -x "$suite" ]] || continue
  echo "--- $(basename "$suite")"
  "${xvfb[@]}" "$suite" || status=1
done
if [[ -x tests/window/program_window_test.sh && -x "$build/src/main/tarnelle" ]]; then
  echo "--- program"
  (unset GSETTINGS_BACKEND; "${xvfb[@]}" bash tests/window/program_window_test.sh "$build") || status=1
fi
exit $status
