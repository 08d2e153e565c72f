#!/bin/sh
# Runs a command inside a private headless Wayland session: weston's headless backend on a
# runtime folder of its own, the session's variables set as a Wayland desktop sets them
# (XDG_SESSION_TYPE=wayland, WAYLAND_DISPLAY) and no X display, so GTK programs started by the
# command are native Wayland clients. Without weston the command runs as it is, with
# TESSALY_NO_WESTON set, and its tests skip with a message.
# The command's exit status is the script's; weston is ended (by its id) and the folder removed.
if ! command -v weston >/dev/null 2>&1; then
  echo "with_weston: weston not found; Wayland tests will skip" >&2
  TESSALY_NO_WESTON=1 exec "$@"
fi

runtime=$(mktemp -d "${TMPDIR:-/tmp}/tessaly-wayland.XXXXXX") || exit 1
chmod 700 "$runtime"
socket="wayland-tessaly-$$"
log="$runtime/weston.log"

XDG_RUNTIME_DIR="$runtime" weston --backend=headless-backend.so --no-config --idle-time=0 \
  --socket="$socket" --width=1280 --height=800 --log="$log" >/dev/null 2>&1 &
weston_pid=$!

stop() {
  kill "$weston_pid" 2>/dev/null
  wait "$weston_pid" 2>/dev/null
  rm -rf "$runtime"
}
trap stop EXIT
trap 'exit 130' INT TERM

# Bounded: weston makes its socket once it is ready to take clients, or ends.
tries=0
while [ ! -S "$runtime/$socket" ]; do
  if ! kill -0 "$weston_pid" 2>/dev/null || [ "$tries" -ge 200 ]; then
    echo "with_weston: weston did not start:" >&2
    cat "$log" >&2 2>/dev/null
    exit 1
  fi
  tries=$((tries + 1))
  sleep 0.05
done

export XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$socket" XDG_SESSION_TYPE=wayland
export GDK_BACKEND=wayland
unset DISPLAY
"$@"
status=$?
exit "$status"
