#!/usr/bin/env bash
# Starts a private PulseAudio daemon for audio tests and benchmarks, in its own folder, with:
#   - two null sinks, "tessaly_speakers" (the default output, float 48 kHz stereo) and
#     "tessaly_headphones" (a second output to switch to); their monitors are the loopbacks;
#   - a virtual microphone "tessaly_mic" (mono 48 kHz, the default input): whatever is
#     played into the sink "tessaly_mic_feed" comes out of it, at the pace of a real device.
# The daemon listens only on DIR/native and is stopped by its process id, so tests running in
# parallel each have their own. Works as root (CI) without the system-wide mode. With
# "no-shm" every stream's audio travels inside the socket's messages instead of shared memory.
#   tests/support/pulse_null_sink.sh start DIR [no-shm]  # prints PULSE_SERVER=unix:DIR/native
#   tests/support/pulse_null_sink.sh stop DIR
set -euo pipefail
cmd=${1:?start or stop}
dir=$(mkdir -p "${2:?a folder for the daemon}" && cd "$2" && pwd)
socket="$dir/native"
export PULSE_RUNTIME_PATH="$dir/runtime" PULSE_STATE_PATH="$dir/state" HOME="$dir"
export XDG_CONFIG_HOME="$dir/config" XDG_RUNTIME_DIR="$dir/runtime"
unset DBUS_SESSION_BUS_ADDRESS DISPLAY
disable_shm=no
if [ "${3:-}" = no-shm ]; then disable_shm=yes; fi

case "$cmd" in
start)
  mkdir -p "$PULSE_RUNTIME_PATH" "$PULSE_STATE_PATH" "$XDG_CONFIG_HOME"
  chmod 700 "$PULSE_RUNTIME_PATH"
  cat >"$dir/daemon.pa" <<EOF
.fail
load-module module-native-protocol-unix socket=$socket auth-anonymous=1
load-module module-null-sink sink_name=tessaly_speakers format=float32le rate=48000 channels=2 sink_properties="device.description='Test Speakers'"
load-module module-null-sink sink_name=tessaly_headphones format=float32le rate=48000 channels=2 sink_properties="device.description='Test Headphones'"
load-module module-null-sink sink_name=tessaly_mic_feed format=s16le rate=48000 channels=1 sink_properties="device.description='Test Microphone Feed'"
load-module module-remap-source master=tessaly_mic_feed.monitor source_name=tessaly_mic format=s16le rate=48000 channels=1 source_properties="device.description='Test Microphone'"
set-default-sink tessaly_speakers
set-default-source tessaly_mic
EOF
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --disable-shm=$disable_shm \
    --use-pid-file=no --log-target=file:"$dir/pulse.log" -F "$dir/daemon.pa" \
    </dev/null >/dev/null 2>&1 &
  echo $! >"$dir/pid"
  for _ in $(seq 100); do
    if pactl -s "unix:$socket" list short sources 2>/dev/null | grep -q tessaly_mic; then
      echo "PULSE_SERVER=unix:$socket"
      exit 0
    fi
    kill -0 "$(cat "$dir/pid")" 2>/dev/null || break
    sleep 0.05
  done
  echo "pulse_null_sink: the daemon did not start; its log:" >&2
  cat "$dir/pulse.log" >&2 || true
  exit 1
  ;;
stop)
  [ -f "$dir/pid" ] || exit 0
  pid=$(cat "$dir/pid")
  rm -f "$dir/pid"
  # The daemon was started by an earlier shell, so it is not our child: it counts as gone once
  # it is a zombie, whenever the reaper gets to it.
  gone() { ! grep -qv '^[^)]*) Z' "/proc/$pid/stat" 2>/dev/null; }
  kill "$pid" 2>/dev/null || exit 0
  for _ in $(seq 100); do
    gone && break
    sleep 0.02
  done
  gone || kill -9 "$pid" 2>/dev/null || true
  rm -f "$socket"
  ;;
*)
  echo "pulse_null_sink: start or stop" >&2
  exit 2
  ;;
esac
