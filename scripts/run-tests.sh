#!/usr/bin/env bash
# Runs every test through CTest. GUI tests need a display: without one the
# whole run goes under a virtual X server.
set -euo pipefail
build="$1"
cd "$build"
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j 2
fi
exec ctest --output-on-failure -j 2
