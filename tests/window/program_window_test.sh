#!/usr/bin/env bash
# The program itself under the display: it opens its window (title, size,
# icon), shows its page, and closing the window ends it with exit code 0 and
# nothing at all on standard output or standard error.
set -uo pipefail
build=${1:-build}
probe=$build/tests/window/xwindow_probe
app=$build/src/main/tarnelle
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
failures=0
check() {  # check <label> <expected> <actual>
  if [[ "$2" == "$3" ]]; then echo "ok   $1"; else echo "FAIL $1: expected '$2', got '$3'"; failures=$((failures + 1)); fi
}

"$app" >"$out" 2>"$err" &
pid=$!
window=$("$probe" wait-painted Tarnelle 90) || { echo "FAIL the window never showed a painted page"; kill "$pid"; exit 1; }
info=$("$probe" info "$window")
check "title" "title=Tarnelle" "$(grep '^title=' <<<"$info")"
check "size" "size=800x950" "$(grep '^size=' <<<"$info")"
check "icon" "icon=32x32" "$(grep '^icon=' <<<"$info")"

"$probe" close "$window"
wait "$pid"
check "exit code after closing the window" 0 $?
check "standard output" "" "$(cat "$out")"
check "standard error" "" "$(cat "$err")"
echo "$((3 + 3 - failures)) passed, $failures failed"
[[ $failures -eq 0 ]]
