#!/usr/bin/env bash
# Starts a private PulseAudio daemon for audio tests: a null sink (its monitor is the system
# audio loopback) and a virtual microphone fed from a FIFO. Prints the environment to use:
#   eval "$(tests/support/pulse_null_sink.sh start DIR)"; ...; tests/support/pulse_null_sink.sh stop DIR
set -euo pipefail
cmd=${1:?start or stop}
dir=${2:?a folder for the daemon}
mkdir -p "$dir"
export PULSE_RUNTIME_PATH="$dir/runtime" PULSE_STATE_PATH="$dir/state" HOME="$dir"
case "$cmd" in
start)
  mkdir -p "$PULSE_RUNTIME_PATH" "$PULSE_STATE_PATH"
  [ -p "$dir/mic.fifo" ] || mkfifo "$dir/mic.fifo"
  pulseaudio --daemonize=yes --exit-idle-time=-1 --disallow-exit --use-pid-file=yes \
    --system=false -n \
    --load="module-native-protocol-unix socket=$PULSE_RUNTIME_PATH/native" \
    --load="module-null-sink sink_name=tessaly_speakers" \
    --load="module-pipe-source source_name=tessaly_mic file=$dir/mic.fifo format=s16le rate=24000 channels=1" \
    --log-target=file:"$dir/pulse.log" >/dev/null
  for _ in $(seq 50); do [ -S "$PULSE_RUNTIME_PATH/native" ] && break; sleep 0.1; done
  echo "export PULSE_SERVER=unix:$PULSE_RUNTIME_PATH/native PULSE_RUNTIME_PATH=$PULSE_RUNTIME_PATH"
  ;;
stop)
  pulseaudio --kill 2>/dev/null || true
  ;;
esac
