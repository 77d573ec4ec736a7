#!/usr/bin/env bash
# Renders the evaluation material (once) and scores the key engine on it.
#   tools/keyeval/run.sh [--quick|--holdout] [keyeval options...]
# Material goes to $KEYEVAL_DIR (default build/keyeval-<set>); the program is
# built with the benchmarks into $BUILD_DIR (default build).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
set_name=full
make_args=()
case "${1:-}" in
  --quick) set_name=quick; make_args=(--quick); shift ;;
  --holdout) set_name=holdout; make_args=(--holdout); shift ;;
esac
data=${KEYEVAL_DIR:-$root/build/keyeval-$set_name}
b=${BUILD_DIR:-build}
[[ $b = /* ]] || b=$root/$b
program=$b/bench/keyfinder/keyeval/keyeval
if [[ ! -x $program ]]; then
  echo "keyeval: $program is missing; build with benchmarks on (scripts/build.sh)" >&2
  exit 1
fi
if [[ ! -f $data/manifest.tsv ]]; then
  /usr/bin/python3 "$root/tools/keyeval/make_data.py" "$data" "${make_args[@]}"
fi
exec "$program" "$data" "$@"
