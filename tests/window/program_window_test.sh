#!/usr/bin/env bash
# The program itself under the display: it opens its window (title, size,
# icon), shows its page, lets its file dialog be dismissed by Escape and by
# the dialog's close button, loads a song chosen in the file dialog with the
# keys alone (Ctrl+L, the path, Return) and shows its waveform, and closing the
# window ends it with exit code 0 and nothing at all on standard output or
# standard error.
set -uo pipefail
build=${1:-build}
probe=$build/tests/window/xwindow_probe
app=$build/src/main/tarnelle
scratch=$(mktemp -d)
out=$scratch/out err=$scratch/err song="$scratch/a tone.wav"
trap 'rm -rf "$scratch"' EXIT
passed=0 failed=0
check() {  # check <label> <expected> <actual>
  if [[ "$2" == "$3" ]]; then
    echo "ok   $1"; passed=$((passed + 1))
  else
    echo "FAIL $1: expected '$2', got '$3'"; failed=$((failed + 1))
  fi
}
# Six seconds of a steady tone: its waveform is one wide grey band.
sox -n -r 44100 -c 2 -b 16 "$song" synth 6 sine 220 vol 0.5

"$app" >"$out" 2>"$err" &
pid=$!
window=$("$probe" wait-painted Tarnelle 90) || { echo "FAIL the window never showed a painted page"; kill "$pid"; exit 1; }
info=$("$probe" info "$window")
check "title" "title=Tarnelle" "$(grep '^title=' <<<"$info")"
check "size" "size=800x950" "$(grep '^size=' <<<"$info")"
check "icon" "icon=32x32" "$(grep '^icon=' <<<"$info")"

# The drop zone fills the top of the page: a click below its caption opens the dialog.
open_dialog() { xdotool mousemove --window "$window" 400 330 click 1; "$probe" wait-transient "$window" 30; }
# Left without its buttons, the dialog goes and nothing is loaded; standard
# error, checked at the end, shows whether it went cleanly.
for way in Escape close; do
  if dialog=$(open_dialog); then
    if [[ $way == Escape ]]; then xdotool windowfocus --sync "$dialog" key Escape; else "$probe" close "$dialog"; fi
    if "$probe" wait-gone "$dialog" 10; then gone=yes; else gone=no; fi
    check "the dialog goes on $way" yes "$gone"
    [[ $gone == yes ]] || "$probe" close "$dialog"
  else
    check "the file dialog opens before $way" ok "no dialog"
  fi
done

if dialog=$(open_dialog); then
  check "the file dialog opens" ok ok
  xdotool windowfocus --sync "$dialog" key ctrl+l
  xdotool type --delay 5 "$song"
  # A first Return may only close the entry's completion list; a user presses it again.
  taken=no
  for _ in 1 2 3; do
    xdotool key Return
    if "$probe" wait-gone "$dialog" 5; then taken=yes; break; fi
  done
  check "the dialog takes the typed path" yes "$taken"
  [[ $taken == yes ]] || "$probe" close "$dialog"
  # 2000 bars of greys #495057 to #6c757d, thinner than a pixel, blend with
  # the white card into greys up to about #a0a5aa: tens of thousands of
  # pixels. The drop zone has a few thousand of them (its icon and captions).
  if "$probe" wait-pixels "$window" '#495057' '#a0a5aa' 20000 60; then shown=yes; else shown=no; fi
  check "the song's waveform shows" yes "$shown"
else
  check "the file dialog opens" ok "no dialog"
fi

"$probe" close "$window"
# A program that does not end fails the test instead of hanging it.
for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && { echo "FAIL the program did not end after its window was closed"; kill -9 "$pid"; }
wait "$pid"
check "exit code after closing the window" 0 $?
check "standard output" "" "$(cat "$out")"
check "standard error" "" "$(cat "$err")"
echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
