#!/usr/bin/env bash
# Coverage-guided fuzzing, bounded: first every committed input that once
# failed (fuzz/corpus/<target>/) is replayed, then each target runs from its
# seeds for its share of about a minute. Any crash, leak, timeout or sanitizer
# report fails the suite; the input that caused it is left in
# $build_dir/fuzz-findings/<target>/.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
source "$root/tests/hardening/sanitizer-build.sh"

seeds=$build_dir/fuzz-seeds
if [[ ! -f $seeds/.done ]]; then
  rm -rf "$seeds"
  bash "$root/fuzz/make_seeds.sh" "$seeds"
  touch "$seeds/.done"
fi

# target, seconds of fuzzing, largest input
targets=(
  "analysis 30 65536"
  "command_args 10 4096"
  "asset_url 10 4096"
  "asset_key 10 4096"
)

status=0
for entry in "${targets[@]}"; do
  read -r name seconds max_len <<<"$entry"
  binary=$build_dir/fuzz/${name}_fuzzer
  if [[ ! -x $binary ]]; then
    echo "--- $name: not built here (its library is not part of this build)"
    continue
  fi
  findings=$build_dir/fuzz-findings/$name
  work=$build_dir/fuzz-work/$name
  mkdir -p "$findings" "$work" "$seeds/$name"
  common=(-timeout=20 -rss_limit_mb=2560 -max_len="$max_len" -artifact_prefix="$findings/")

  mapfile -t kept < <(find "$root/fuzz/corpus/$name" -type f ! -name '*.md' 2>/dev/null | sort)
  if [[ ${#kept[@]} -gt 0 ]]; then
    echo "--- $name: replaying ${#kept[@]} kept inputs"
    if ! "$binary" "${common[@]}" "${kept[@]}" >"$findings/replay.log" 2>&1; then
      tail -n 60 "$findings/replay.log" >&2
      status=1
      continue
    fi
  fi

  echo "--- $name: fuzzing for ${seconds}s"
  if ! "$binary" "${common[@]}" -max_total_time="$seconds" -print_final_stats=1 \
      "$work" "$seeds/$name" >"$findings/fuzz.log" 2>&1; then
    tail -n 60 "$findings/fuzz.log" >&2
    echo "fuzz: $name found a fault; its input is in $findings/" >&2
    status=1
    continue
  fi
  grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units|stat::peak_rss_mb)' "$findings/fuzz.log" || true
done
exit $status
