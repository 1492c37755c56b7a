#!/usr/bin/env bash
# Starts the desktop program; without a display there is nothing to show it on.
set -euo pipefail
bin="$1"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "meridiax: no display found (DISPLAY is not set)." >&2
  echo "Start it from a desktop session, or use the batch program instead:" >&2
  echo "  $(dirname "$bin")/meridiax-cli --help" >&2
  exit 1
fi
exec "$bin"
