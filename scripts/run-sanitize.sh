#!/usr/bin/env bash
# Runs the test suite of a sanitizer build (make sanitize): AddressSanitizer (with leak
# detection) and UndefinedBehaviorSanitizer; any finding aborts the program and fails
# its test. The fuzz corpus (seeds and regression inputs) runs here as test_fuzz_corpus.
# Left to the release build (make test), which runs them once: the GUI tests (this build
# makes neither them nor the desktop program) and the tests labelled "oracle", whose
# verdict comes from comparing with Python programs (pyproj, GDAL, dbfread, ezdxf) and
# that exercise no code the other tests do not.
set -euo pipefail
build="$1"
cd "$build"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export ASAN_OPTIONS="abort_on_error=1:detect_stack_use_after_return=1:strict_string_checks=1:detect_leaks=1"
ctest --output-on-failure -j 2 -LE oracle
