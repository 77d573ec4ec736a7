#!/usr/bin/env bash
# The real window under Xvfb: the shell's window tests in-process, then the
# program itself. Screenshots go to artifacts/window/.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${BUILD_DIR:-build}
export TARNELLE_ARTIFACTS=${TARNELLE_ARTIFACTS:-$PWD/artifacts/window}
mkdir -p "$TARNELLE_ARTIFACTS"
# A fresh home, profile and sound server per run.
source scripts/scratch-desktop.sh
# This machine has no session bus: each suite gets one of its own
# (dbus-run-session), and the in-process suites' file dialog keeps its
# settings in memory. The program runs as on a desktop: its dialog's settings
# go to dconf over its bus.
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
