#!/bin/sh
# Runs a display test on a private session bus. What that bus starts for the test (the
# accessibility bus, its registry) can outlive dbus-run-session, and anything left holds the test
# runner's output pipe open until its timeout; so the test runs in a session of its own, and what
# is left of that session when it ends is ended with it.
if [ -z "$TESSALY_PRIVATE_BUS_SESSION" ]; then
  TESSALY_PRIVATE_BUS_SESSION=1 exec setsid -w "$0" "$@"
fi
# The accessibility bus puts its socket in the runtime folder (without one, in the cache folder
# every session shares): a folder of this session's own, so sessions side by side on this
# machine never take over or remove each other's socket.
runtime=$(mktemp -d)
export XDG_RUNTIME_DIR="$runtime"
dbus-run-session -- "$(dirname "$0")/with_display.sh" "$@"
status=$?
trap '' TERM
pkill -TERM -s 0 >/dev/null 2>&1
rm -rf "$runtime"
exit $status
