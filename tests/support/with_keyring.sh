#!/bin/sh
# Runs a program beside a GNOME Keyring of its own, unlocked for the run, on the session bus of
# the enclosing dbus-run-session. The keyring's files live in a fresh home that is removed after.
set -eu
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
printf 'tessaly-test' | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
"$@"
