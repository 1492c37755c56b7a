#!/usr/bin/env bash
# Runs the test suite of a sanitizer build (make sanitize): AddressSanitizer (with leak
# detection) and UndefinedBehaviorSanitizer; any finding aborts the program and fails
# its test. The GUI test programs run without leak detection: GTK, GLib and fontconfig
# keep caches for the life of the process that LeakSanitizer reports as leaks, and every
# allocation made from an event handler has GTK on its stack, so a suppression list would
# hide the program's own leaks as well. Memory errors and undefined behaviour are still
# caught there.
set -euo pipefail
build="$1"
cd "$build"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
base="abort_on_error=1:detect_stack_use_after_return=1:strict_string_checks=1"
run() {
  if [ -z "${DISPLAY:-}" ]; then
    xvfb-run -a -s "-screen 0 1280x1024x24" "$@"
  else
    "$@"
  fi
}
ASAN_OPTIONS="$base:detect_leaks=1" ctest --output-on-failure -j 2 -LE gui
ASAN_OPTIONS="$base:detect_leaks=0" run ctest --output-on-failure -L gui
