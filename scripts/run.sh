#!/usr/bin/env bash
# Installs what is missing, builds Tarnelle and starts it (under Xvfb when there is no display).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh"
app="$root/${BUILD_DIR:-build}/src/main/tarnelle"
if [[ ! -x "$app" ]]; then
  echo "run: the build did not produce $app" >&2
  exit 1
fi
if [[ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$app"
fi
exec "$app"
