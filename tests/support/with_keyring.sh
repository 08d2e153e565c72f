#!/bin/sh
# Runs a program beside a GNOME Keyring of its own, unlocked for the run, on the session bus of
# the enclosing dbus-run-session. The keyring's files live in a fresh home that is removed after.
set -eu
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
  XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# Whatever the bus itself starts for a name (the keyring, should a client ask before ours owns
# it) starts in this home too, never in the bus's own environment.
dbus-update-activation-environment HOME XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME \
  XDG_RUNTIME_DIR
printf 'tessaly-test' | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
# The daemon claims its name a moment after it forks; on a loaded machine the program came first.
gdbus wait --session --timeout 60 org.freedesktop.secrets
"$@"
