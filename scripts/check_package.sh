#!/usr/bin/env bash
# Installs the Debian package that scripts/package.sh made (build/package/tessaly_*.deb) on
# this machine as a user installs it, checks the installed program, and removes the package
# again, also when a check fails. Needs root (apt-get). The checks:
# - lintian finds no error in the package;
# - the shipped files carry no debug sections and find their libraries in lib/tessaly/;
# - /usr/bin/tessaly, started with a fresh HOME under a private X server and session bus, maps
#   its first window; the sign-in links' handler it sets up is the package's desktop entry,
#   with no second one of its own;
# - the installed `tessaly --mcp` answers tools/list with its tools.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
say() { printf 'check_package: %s\n' "$*" >&2; }

if [ "${1:-}" = "--first-window" ]; then
  # Inside the private display and bus: waits (bounded) for the program's first window, then
  # for its start-up to be done. xev shows the root window's events as they come; a property
  # set on the root, again until xev reports it, tells when it listens, so no window can map
  # before it does.
  home=$2
  coproc XEV { exec stdbuf -oL xev -root -event substructure -event property; }
  wait_for() { # FD PATTERN SECONDS: prints the line after the first that holds PATTERN
    local line end=$((SECONDS + $3))
    while ((SECONDS < end)); do
      IFS= read -r -t $((end - SECONDS)) line <&"$1" || return 1
      if [[ $line == *$2* ]]; then
        IFS= read -r -t 5 line <&"$1" || true
        printf '%s\n' "$line"
        return 0
      fi
    done
    return 1
  }
  for ((try = 0; ; ++try)); do
    ((try < 30)) || { say "xev does not listen"; exit 1; }
    xprop -root -f _TESSALY_CHECK 8s -set _TESSALY_CHECK "$try"
    wait_for "${XEV[0]}" PropertyNotify 2 >/dev/null && break
  done
  # As a user's session starts it: the system's data folders, where the package's entry is.
  run() {
    env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_CACHE_HOME -u XDG_DATA_DIRS HOME="$home" \
      /usr/bin/tessaly "$@"
  }
  run >"$home/tessaly.out" 2>&1 &
  program=$!
  stop() {
    kill -TERM "$program" 2>/dev/null || true
    timeout 60 tail --pid="$program" -f /dev/null || kill -KILL "$program" 2>/dev/null || true
    kill "$XEV_PID" 2>/dev/null || true
  }
  trap stop EXIT
  # Windows of the toolkit's own (override-redirect) are not the program's.
  mapped=""
  while [[ $mapped != *"override NO"* ]]; do
    if ! mapped=$(wait_for "${XEV[0]}" MapNotify 120); then
      say "no window of /usr/bin/tessaly mapped within 120 s:"
      cat "$home/tessaly.out" >&2
      exit 1
    fi
  done
  window=$(sed -n 's/.*window \(0x[0-9a-f]*\),.*/\1/p' <<<"$mapped")
  say "first window mapped: $(xprop -id "$window" WM_NAME 2>/dev/null || echo "$window")"
  # A second start hands its link to the running program, which takes it once its start-up is
  # done: the log line says so.
  log="$home/.local/share/com.tessaly.desktop/logs/brevant.log"
  exec {logged}< <(exec tail -n +1 -F "$log" 2>/dev/null)
  run brevant://check/started >>"$home/tessaly.out" 2>&1
  if ! wait_for "$logged" "not a sign-in callback: brevant://check/started" 120 >/dev/null; then
    say "the running program did not take a second start's link:"
    cat "$home/tessaly.out" >&2
    exit 1
  fi
  say "the start-up is done"
  exit 0
fi

[ "$(id -u)" -eq 0 ] || { say "needs root, to install the package"; exit 1; }
deb=$(ls "$root"/build/package/tessaly_*_amd64.deb 2>/dev/null | head -n1)
[ -n "$deb" ] || { say "no package in build/package: run scripts/package.sh"; exit 1; }
work=$(mktemp -d)
remove() {
  if dpkg-query -W -f='${Status}' tessaly 2>/dev/null | grep -q 'install ok installed'; then
    say "removing the package"
    DEBIAN_FRONTEND=noninteractive apt-get remove -y -q tessaly >/dev/null
  fi
  rm -rf "$work"
}
trap remove EXIT

say "lintian $(basename "$deb")"
lintian --fail-on error --tag-display-limit 0 "$deb" >&2

say "installing $deb"
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$deb" >/dev/null
/usr/bin/python3 "$root/tools/check_installed.py" elf /usr/lib/tessaly

home="$work/home"
mkdir -p "$home"
"$root/tests/support/on_private_bus.sh" "$root/scripts/check_package.sh" --first-window "$home"
handlers="$home/.local/share/applications"
if [ -e "$handlers/tessaly-url-handler.desktop" ]; then
  say "the program wrote a second URL handler beside the package's"
  exit 1
fi
default=$(sed -n 's|^x-scheme-handler/brevant=||p' "$home/.config/mimeapps.list" 2>/dev/null || true)
if [ "$default" != "com.tessaly.desktop.desktop" ]; then
  say "the sign-in links go to '${default}', not to the package's entry"
  exit 1
fi
say "the sign-in links go to the package's desktop entry"

env HOME="$home" /usr/bin/python3 "$root/tools/check_installed.py" tools /usr/bin/tessaly
say "the installed package works"
