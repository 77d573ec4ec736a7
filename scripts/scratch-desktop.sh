# Sourced by the window suites and the app benchmark: a desktop of their own
# for one run. A scratch home and data folders (the web view keeps its
# profile there), a runtime folder, and a PulseAudio server on a null sink as
# a desktop's sound server, which the web view's audio reaches through
# PULSE_SERVER. Everything goes when the sourcing script exits.
scratch=$(mktemp -d)
sound_server_pid=
# A web process that is still winding down may write into the cache while it
# goes: a failed clean-up of the scratch folder must not fail the run.
trap '[[ -n $sound_server_pid ]] && kill "$sound_server_pid" 2>/dev/null && wait "$sound_server_pid" 2>/dev/null; rm -rf "$scratch" 2>/dev/null || true' EXIT
export XDG_DATA_HOME=$scratch/data XDG_CACHE_HOME=$scratch/cache XDG_CONFIG_HOME=$scratch/config
export XDG_RUNTIME_DIR=$scratch/runtime HOME=$scratch/home
mkdir -p "$XDG_RUNTIME_DIR" "$HOME" && chmod 700 "$XDG_RUNTIME_DIR"

# Without rewinds the null sink reads in short blocks even while idle: with
# them it idles in 2-second blocks, and a stream that starts after a quiet
# spell waits up to 2 s for its first read, which would stand in every
# figure of how soon Play is heard. TARNELLE_NULL_SINK_OPTIONS, where set,
# takes the place of those options (the sound benchmark also plays to a plain sink).
pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
  -L "module-null-sink ${TARNELLE_NULL_SINK_OPTIONS-norewinds=1}" -L module-native-protocol-unix >"$scratch/pulseaudio.log" 2>&1 &
sound_server_pid=$!
export PULSE_SERVER=unix:$XDG_RUNTIME_DIR/pulse/native
for _ in $(seq 100); do
  pactl info >/dev/null 2>&1 && break
  kill -0 "$sound_server_pid" 2>/dev/null || break
  sleep 0.1
done
if ! pactl info >/dev/null 2>&1; then
  echo "the sound server did not answer (pactl info):" >&2
  cat "$scratch/pulseaudio.log" >&2
  exit 1
fi
