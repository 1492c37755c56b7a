#!/usr/bin/env bash
# A build folder copied or moved with the tree still names the old tree in its CMake cache,
# and CMake refuses to configure it. Such a folder is of no use here: it is removed, and the
# build starts afresh. A folder that belongs to this tree is left as it is.
set -euo pipefail
dir="$1"
cache="$dir/CMakeCache.txt"
[ -f "$cache" ] || exit 0
home=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$cache")
here=$(pwd -P)
if [ -n "$home" ] && [ "$(cd "$home" 2>/dev/null && pwd -P)" != "$here" ]; then
  echo "$dir was configured for $home; building afresh for $here"
  rm -rf "$dir"
fi
