#!/usr/bin/env bash
# Installs what is missing, builds Tarnelle and starts it (under Xvfb when there
# is no display, then with a session bus of its own, as a desktop gives it one:
# without it the file dialog's settings and the web view warn on stderr).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh"
app="$root/${BUILD_DIR:-build}/src/main/tarnelle"
if [[ ! -x "$app" ]]; then
  echo "run: the build did not produce $app" >&2
  exit 1
fi
if [[ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  # The bus inside the X server's life, so that the services it starts see the display.
  exec xvfb-run -a -s "-screen 0 1280x1024x24" \
    dbus-run-session --dbus-daemon="$root/scripts/quiet-bus-daemon.sh" -- "$app"
fi
exec "$app"
