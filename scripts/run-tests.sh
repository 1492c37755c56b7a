#!/usr/bin/env bash
# Runs every test through CTest. GUI tests need a display: without one that answers
# (none set, or a DISPLAY left over from an X server that is gone) the whole run goes
# under a virtual X server.
set -euo pipefail
build="$1"
cd "$build"
if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
  exec env -u DISPLAY xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j 2
fi
exec ctest --output-on-failure -j 2
