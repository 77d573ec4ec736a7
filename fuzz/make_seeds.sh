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

# The local-file scheme: the encoded path on the first line, a Range header on
# the second. asset_url_fuzzer lays out /tmp/tarnelle-fuzz-scope.
mkdir -p "$out/asset_url"
scope=%2Ftmp%2Ftarnelle-fuzz-scope
n=0
while IFS= read -r seed; do
  n=$((n + 1))
  printf '%b' "$seed" > "$out/asset_url/seed_$n"
done <<SEEDS
$scope%2Fmusic%2Fsong.mp3
$scope%2Fmusic%2Fsong.mp3\\nbytes=0-99
$scope%2Fmusic%2Fsong.mp3\\nbytes=-10
$scope%2Fmusic%2Fsong.mp3\\nbytes=990-
$scope%2Fmusic%2Fsong.mp3\\nbytes=5000-6000
$scope%2Fmusic%2Fsong.mp3?x=1#y
$scope%2Fmusic%2Foutside.mp3
$scope%2Fmusic%2Finside.wav
$scope%2Fprivate%2Fsecret.wav
$scope%2Fmusic%2F..%2Fprivate%2Fsecret.wav
$scope%2Fetc%2Fhostname
$scope%2Fempty.wav\\nbytes=0-0
$scope%2Fmusic
%2Fetc%2Fhostname
/tmp/tarnelle-fuzz-scope/music/song.mp3
$scope%2Fmusic%2Fsong.mp3%00.txt
%
SEEDS

# The command arguments: JSON objects of every shape the readers meet.
mkdir -p "$out/command_args"
n=0
while IFS= read -r seed; do
  n=$((n + 1))
  printf '%s' "$seed" > "$out/command_args/seed_$n"
done <<'SEEDS'
{"name":"Ana"}
{"name":""}
{"name":12}
{"path":"/music/song.flac","bins":2000}
{"path":"abcd","bins":0}
{"path":"abcdefgh","bins":18446744073709551615}
{"path":"x","bins":18446744073709551616}
{"path":"x","bins":-1}
{"path":"x","bins":2.5}
{"path":"x","bins":2e3}
{"path":null,"bins":"2000"}
{"path":"\u0000\u00ff\ud83c\udfb5"}
{"path":"\u007f\u0080\u0000\u0000\u00c0\u007f"}
[1,2,3]
null
not json at all
SEEDS
printf '{"name":"\xff\xfe"}' > "$out/command_args/seed_invalid_utf8"

# The page's keys, and the forms of URL path the page scheme turns into them.
mkdir -p "$out/asset_key"
if [[ -d $root/dist ]]; then
  n=0
  while IFS= read -r key; do
    n=$((n + 1))
    printf '%s' "$key" > "$out/asset_key/key_$n"
  done < <(cd "$root/dist" && find . -type f | sed 's|^\.||' | sort)
fi
for seed in / "" index.html /index.html/ //assets// %2Findex.html /INDEX.HTML /assets/ /assets%2F; do
  n=$((n + 1))
  printf '%s' "$seed" > "$out/asset_key/form_$n"
done
