#!/bin/sh
# Runs a display test under a private Xorg server with the dummy video driver, which, unlike
# Xvfb, has enough outputs for the test to light up two monitors side by side through RandR
# (GDK 3 reads monitors from RandR outputs only). Without Xorg or the driver the test runs
# without a display and skips with a message.
xorg=$(command -v Xorg 2>/dev/null)
if [ -z "$xorg" ] || ! ls /usr/lib/xorg/modules/drivers/dummy_drv.so >/dev/null 2>&1; then
  echo "with_two_monitors: Xorg with the dummy driver not found; the test will skip" >&2
  unset DISPLAY
  exec "$@"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/two-monitors.XXXXXX")
cat >"$work/xorg.conf" <<'CONF'
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 2560 1024
  EndSubSection
EndSection
CONF

# A free display number, searched from a spot of our own so programs started side by side
# seldom race for the same one; the server refuses a taken one and the next is tried.
n=$((200 + $$ % 700))
tries=0
server=
while [ $tries -lt 20 ]; do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then
    "$xorg" ":$n" -config "$work/xorg.conf" -noreset -nolisten tcp -logfile "$work/xorg.log" \
      -novtswitch -sharevts >/dev/null 2>&1 &
    server=$!
    waited=0
    while [ $waited -lt 100 ] && kill -0 $server 2>/dev/null && [ ! -S "/tmp/.X11-unix/X$n" ]; do
      sleep 0.1
      waited=$((waited + 1))
    done
    if [ -S "/tmp/.X11-unix/X$n" ] && kill -0 $server 2>/dev/null; then break; fi
    kill $server 2>/dev/null
    wait $server 2>/dev/null
    server=
  fi
  n=$((n + 1))
  tries=$((tries + 1))
done
if [ -z "$server" ]; then
  echo "with_two_monitors: the Xorg server did not start; the test will skip" >&2
  tail -n 20 "$work/xorg.log" >&2 2>/dev/null
  rm -rf "$work"
  unset DISPLAY
  exec "$@"
fi

DISPLAY=":$n" "$@"
status=$?
kill $server 2>/dev/null
wait $server 2>/dev/null
rm -f "/tmp/.X$n-lock"
rm -rf "$work"
exit $status
