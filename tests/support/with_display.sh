#!/bin/sh
# Runs a display test under a private X server when xvfb-run is at hand; without it the test
# itself skips with a message.
if command -v xvfb-run >/dev/null 2>&1; then
  # The private X server is the whole session: a Wayland desktop the tests were started from
  # must not make the code under test choose its Wayland parts.
  unset WAYLAND_DISPLAY XDG_SESSION_TYPE
  # Start the search for a free display number at a spot of our own, so test programs started
  # side by side seldom race for the same one.
  exec xvfb-run -a -n $((100 + $$ % 800)) -s "-screen 0 1280x1024x24" "$@"
fi
echo "with_display: xvfb-run not found; display tests will skip" >&2
exec "$@"
