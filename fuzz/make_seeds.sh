#!/usr/bin/env bash
# Seeds for the fuzz targets, into the folder given as $1 (one subfolder per
# target). The audio seeds are the decoding tests' fixtures, each cut by stream
# copy to 50 ms so that the container and codec stay the same
# while the fuzzer gets small inputs; the refused kinds (text, image, empty,
# video only) go in whole.
set -euo pipefail
out=${1:?usage: make_seeds.sh OUTPUT_DIR}
root=$(cd "$(dirname "$0")/.." && pwd)
fixtures=$(mktemp -d)
trap 'rm -rf "$fixtures"' EXIT
bash "$root/tests/audio_analysis/fixtures/make_fixtures.sh" "$fixtures"

mkdir -p "$out/analysis"
for file in "$fixtures"/*; do
  name=$(basename "$file")
  case "$name" in
    long.wav | wav_named.mp3) continue ;;  # the same kinds as tone.wav
  esac
  if [[ $(stat -c %s "$file") -le 4096 ]]; then
    cp "$file" "$out/analysis/$name"
  elif ! ffmpeg -nostdin -hide_banner -loglevel error -y -i "$file" -map 0 -c copy -t 0.05 \
      "$out/analysis/short_$name" 2>/dev/null; then
    # A few kinds cannot be cut by stream copy: their head stands in.
    head -c 8192 "$file" > "$out/analysis/head_$name"
  fi
done
