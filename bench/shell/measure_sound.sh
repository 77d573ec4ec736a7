#!/usr/bin/env bash
# What is heard of the player (bench/shell/sound_figures.cpp) for this tree
# and older revisions, on two sinks: the suites' null sink (norewinds=1, as
# scripts/scratch-desktop.sh loads it) and a plain one. Not part of the test run.
#
#   bench/shell/measure_sound.sh [OLDER...]
#   bench/shell/measure_sound.sh --table FOLDER
#
# OLDER is a revision, built in a throw-away worktree, or the build folder of
# a worktree of one, which is built in place (its tree is put back after);
# by default 68b1709 and db472bc. Either way this tree's bench/shell and the
# window driver's headers go over the older tree and only the program is
# built: the page is embedded in it, so each build plays its own revision's
# page. ROUNDS (default 10) runs of each build, interleaved, on each sink
# that SINKS names ("suite plain" by default, "suite" for the suites' alone),
# each on a fresh desktop (home, runtime folder, sound server). The figures
# of every run stay in the folder named at the start (RUN.txt, its notes in
# RUN.txt.err and the sink it played to in RUN.txt.sink).
set -euo pipefail
cd "$(dirname "$0")/../.."
# median (min-max) of a figure's values over the runs of one build; "-" for none,
# and how many runs gave it where some did not.
cell() {  # sink label figure
  local values n median
  mapfile -t values < <(cat "$work/$1-$2-"*.txt 2>/dev/null | sed -n "s/^$3 //p" | grep -v nan | sort -g)
  n=${#values[@]}
  if [[ $n -eq 0 ]]; then
    echo "-"
    return
  fi
  if ((n % 2)); then median=${values[n / 2]}; else median=$(awk "BEGIN { print (${values[n / 2 - 1]} + ${values[n / 2]}) / 2 }"); fi
  local dash=-
  [[ ${values[0]} == -* ]] && dash=" - "  # (-61 - -5), not (-61--5)
  printf "%.0f (%.0f$dash%.0f)%s" "$median" "${values[0]}" "${values[n - 1]}" "$( ((n < rounds)) && echo " n=$n")"
}
# A table a sink: median (min-max) of every figure of the runs in $work.
tables() {
  local sink label name
  for sink in "${sinks[@]}"; do
    echo
    [[ $sink == suite ]] && echo "sink: module-null-sink norewinds=1 (the suites')" || echo "sink: module-null-sink (no options)"
    printf '%-38s' figure
    for label in "${labels[@]}"; do printf ' %-24s' "$label"; done
    echo
    for name in $(cat "$work/$sink-new-"*.txt 2>/dev/null | awk '!seen[$1]++ { print $1 }'); do
      printf '%-38s' "$name"
      for label in "${labels[@]}"; do printf ' %-24s' "$(cell "$sink" "$label" "$name")"; done
      echo
    done
  done
}
# --table FOLDER: the tables again from the runs kept there (a run left out
# by renaming its RUN.txt is left out of them).
if [[ ${1:-} == --table ]]; then
  work=$2
  mapfile -t labels <"$work/builds"
  rounds=$(<"$work/rounds")
  sinks=(suite plain)
  [[ -f $work/sinks ]] && read -ra sinks <"$work/sinks"
  tables
  exit 0
fi

root=$PWD
build=${BUILD_DIR:-build}
rounds=${ROUNDS:-10}
read -ra sinks <<<"${SINKS:-suite plain}"
for sink in "${sinks[@]}"; do
  [[ $sink == suite || $sink == plain ]] || { echo "SINKS names suite and plain, not $sink" >&2; exit 2; }
done
olders=("$@")
[[ ${#olders[@]} -gt 0 ]] || olders=(68b1709 db472bc)
work=$(mktemp -d /tmp/tarnelle-sound-XXXXXX)
worktrees=()
cleanup() {
  for tree in "${worktrees[@]}"; do git worktree remove --force "$tree" 2>/dev/null || true; done
}
trap cleanup EXIT
echo "figures of every run: $work"
started=$SECONDS

# What the program needs of this tree, laid over an older one.
overlay=(bench/CMakeLists.txt bench/shell tests/window/window_driver.hpp tests/window/monitor_recording.hpp
  tests/window/wav_file.hpp)
build_older() {  # source-tree build-folder
  local tree=$1 dir=$2 status=0
  mkdir -p "$dir"
  tar -C "$tree" -cf "$dir/overlaid-from.tar" --ignore-failed-read "${overlay[@]}" 2>/dev/null || true
  # Stamped now (-m), so that the build folder sees them new.
  tar -C "$root" -cf - "${overlay[@]}" | tar -C "$tree" -xmf -
  {
    if [[ ! -f $dir/build.ninja ]]; then
      cp -a "$root/ui/node_modules" "$tree/ui/"
      (cd "$tree/ui" && npm run --silent build)
      cmake -S "$tree" -B "$dir" -G Ninja -DTARNELLE_WERROR=ON
    fi
    cmake --build "$dir" --target shell_sound_figures
  } >"$dir/sound-bench-build.log" 2>&1 || status=$?
  if [[ $tree != "$work"/* ]]; then
    (cd "$tree" && rm -rf "${overlay[@]}" && tar -xf "$dir/overlaid-from.tar")
  fi
  rm -f "$dir/overlaid-from.tar"
  [[ $status -eq 0 ]] || { echo "building the program for $tree failed:" >&2; tail -20 "$dir/sound-bench-build.log" >&2; }
  return $status
}

# This tree first: its npm ci may replace the node_modules that the older
# trees copy.
BUILD_DIR=$build bash scripts/build.sh >"$work/build-new.log" 2>&1 || { tail -20 "$work/build-new.log" >&2; exit 1; }
labels=() programs=()
pids=()
for older in "${olders[@]}"; do
  if [[ -d $older ]]; then
    dir=$(cd "$older" && pwd)
    tree=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$dir/CMakeCache.txt")
  else
    tree=$work/src-$older dir=$work/src-$older/build
    git worktree add --detach --quiet "$tree" "$older"
    worktrees+=("$tree")
  fi
  labels+=("$(git -C "$tree" rev-parse --short=7 HEAD)")
  programs+=("$dir/bench/shell/shell_sound_figures")
  build_older "$tree" "$dir" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done
labels+=("new")
programs+=("$root/$build/bench/shell/shell_sound_figures")
printf '%s\n' "${labels[@]}" >"$work/builds"
echo "$rounds" >"$work/rounds"
echo "${sinks[*]}" >"$work/sinks"
echo "builds: ${labels[*]} (new: $(git rev-parse --short=7 HEAD)$(git diff --quiet HEAD || echo ', with uncommitted changes')), ready after $((SECONDS - started)) s"

xvfb=(xvfb-run -a -s "-screen 0 1280x1024x24")
# One run of a program on a fresh desktop whose null sink has these options.
run_once() {  # program sink-options output
  (
    export TARNELLE_NULL_SINK_OPTIONS=$2 GSETTINGS_BACKEND=memory
    # shellcheck source=../../scripts/scratch-desktop.sh
    source scripts/scratch-desktop.sh
    pactl list short modules | grep module-null-sink >"$3.sink" || true
    "${xvfb[@]}" dbus-run-session --dbus-daemon="$root/scripts/quiet-bus-daemon.sh" -- "$1" >"$3" 2>"$3.err"
  )
}
# Run i plays every build in turn; a run that did not get to its last figure
# (a display taken by the other series meanwhile, say) is made once again.
series() {  # sink sink-options
  local i b out
  for ((i = 1; i <= rounds; i++)); do
    for b in "${!labels[@]}"; do
      out=$work/$1-${labels[b]}-$i.txt
      for try in 1 2; do
        run_once "${programs[b]}" "$2" "$out" || true
        grep -q '^loop_1.5x_silence3_ms ' "$out" && break
        echo "$1 run $i of ${labels[b]} stopped early (try $try): $(tail -1 "$out.err")"
      done
    done
    echo "$1: round $i done after $((SECONDS - started)) s"
  done
}
echo "the sinks' series run side by side (each on a desktop and sound server of its own), $rounds rounds each: ${sinks[*]}"
series_pids=()
for sink in "${sinks[@]}"; do
  ((${#series_pids[@]} == 0)) || sleep 5  # xvfb-run -a takes the first free display when it starts: the series start apart
  if [[ $sink == suite ]]; then series suite norewinds=1 >"$work/suite.log" 2>&1 & else series plain "" >"$work/plain.log" 2>&1 & fi
  series_pids+=($!)
done
wait "${series_pids[@]}"
for sink in "${sinks[@]}"; do cat "$work/$sink.log"; done
echo "runs done after $((SECONDS - started)) s"

tables
