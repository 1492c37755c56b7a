#!/usr/bin/env bash
# Runs the libFuzzer targets of a fuzz build (make fuzz, make fuzz-regress).
#
#   run-fuzz.sh BUILD_DIR SECONDS
#
# SECONDS > 0: fuzzes every target that long, starting from its seed corpus
# (tests/fuzz/corpus/<target>); new inputs go to BUILD_DIR/fuzz-corpus/<target>, inputs
# that break a parser to BUILD_DIR/fuzz-crashes/<target>-*. Copy such an input into
# tests/fuzz/regressions/<target>/ once the fault is fixed: the test suite runs it then.
# SECONDS = 0: runs every seed and every regression input once (no fuzzing).
# Fails when any target finds a crash, a leak, undefined behaviour, a time-out or runs
# out of memory.
set -uo pipefail
shopt -s nullglob
build="$1"
seconds="${2:-60}"
root="$(cd "$(dirname "$0")/.." && pwd)"
targets=(dbf ascii tiff jpeg worldfile dxf shape grid generate springnet springstr ntv2 gridtiff prj)
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:allocator_may_return_null=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

failed=()
for t in "${targets[@]}"; do
  program="$build/tests/fuzz/fuzz_$t"
  seeds="$root/tests/fuzz/corpus/$t"
  regressions="$root/tests/fuzz/regressions/$t"
  if [ ! -x "$program" ]; then
    echo "run-fuzz: $program is missing; build with make fuzz" >&2
    exit 2
  fi
  if [ "$seconds" -gt 0 ]; then
    work="$build/fuzz-corpus/$t"
    crashes="$build/fuzz-crashes"
    mkdir -p "$work" "$crashes"
    echo "== fuzz_$t: ${seconds} s"
    dirs=("$work" "$seeds")
    [ -d "$regressions" ] && dirs+=("$regressions")
    if ! "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$crashes/$t-" "${dirs[@]}" >"$build/fuzz-$t.log" 2>&1; then
      failed+=("$t")
      tail -n 40 "$build/fuzz-$t.log"
    else
      grep -E "^(stat::number_of_executed_units|Done)" "$build/fuzz-$t.log" || true
    fi
  else
    files=("$seeds"/*)
    [ -d "$regressions" ] && files+=("$regressions"/*)
    echo "== fuzz_$t: ${#files[@]} inputs"
    if ! "$program" -timeout=10 -rss_limit_mb=2048 "${files[@]}" >"$build/fuzz-$t.log" 2>&1; then
      failed+=("$t")
      tail -n 40 "$build/fuzz-$t.log"
    fi
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "run-fuzz: failures in: ${failed[*]} (logs in $build/fuzz-*.log)" >&2
  exit 1
fi
echo "run-fuzz: all ${#targets[@]} targets passed"
