#!/usr/bin/env bash
# Renders every image made from icons/logo.svg: the bundle icons here and the
# page's logo and favicon in ui/. The results are committed, so a build never
# runs this; rerun it after changing the SVG.
# Needs rsvg-convert (librsvg2-bin), icotool (icoutils) and png2icns (icnsutils).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
svg="$here/logo.svg"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

render() { rsvg-convert --format=png --width="$1" --height="$1" --keep-aspect-ratio "$svg" -o "$2"; }

for size in 16 24 32 48 64 128 256 512; do
  render "$size" "$tmp/$size.png"
done

cp "$tmp/32.png" "$here/32x32.png"
cp "$tmp/128.png" "$here/128x128.png"
cp "$tmp/256.png" "$here/128x128@2x.png"

# Six images in this order, each kept as PNG (32-bit RGBA) inside the ICO.
icotool --create --output="$here/icon.ico" \
  --raw="$tmp/32.png" --raw="$tmp/16.png" --raw="$tmp/24.png" \
  --raw="$tmp/48.png" --raw="$tmp/64.png" --raw="$tmp/256.png"

png2icns "$here/icon.icns" "$tmp/16.png" "$tmp/32.png" "$tmp/128.png" "$tmp/256.png" "$tmp/512.png" >/dev/null

# The page: the logo (also its icon link) and a 50 by 50 PNG favicon.
mkdir -p "$root/ui/src/assets" "$root/ui/public/assets/img"
render 1516 "$root/ui/src/assets/logo_TN.png"
cp "$root/ui/src/assets/logo_TN.png" "$root/ui/public/assets/img/logo_TN.png"
render 50 "$root/ui/public/assets/img/favicon.ico"
