#!/usr/bin/env bash
# 1,000,000 points of an ARC/INFO Generate point file, strip 3 to 4: the whole
# meridiax-cli process against cs2cs over the same strip change (inverse transverse
# Mercator of strip 3, transverse Mercator of strip 4, Bessel) on the same points, in the
# same run. The goal is meridiax-cli at most 0.25 x cs2cs. Each program runs three times;
# the fastest run counts (wall and CPU seconds).
# Usage: bench/generate_compare.sh BUILD_DIR [WORK_DIR]
set -euo pipefail
build="$1"
work="${2:-$(mktemp -d)}"
[ -n "${2:-}" ] || trap 'rm -rf "$work"' EXIT
cli="$build/meridiax-cli"
py=/usr/bin/python3
from="+proj=tmerc +ellps=bessel +lon_0=9 +x_0=3500000 +k=1 +units=m"
to="+proj=tmerc +ellps=bessel +lon_0=12 +x_0=4500000 +k=1 +units=m"

mkdir -p "$work"
[ -f "$work/points.gen" ] || "$py" - "$work" <<'PY'
import random, sys
work = sys.argv[1]
random.seed(3)
with open(f"{work}/points.gen", "w") as gen, open(f"{work}/points.txt", "w") as txt:
    for i in range(1, 1_000_001):
        r, h = 3400000 + random.random() * 190000, 5300000 + random.random() * 700000
        gen.write(f"{i} {r:.3f} {h:.3f}\n")
        txt.write(f"{r:.3f} {h:.3f}\n")
    gen.write("END\n")
PY

# The fastest of three runs: "wall cpu" in seconds (CPU = user + system).
fastest() {
  local best_wall="" best_cpu="" i wall user sys cpu
  for i in 1 2 3; do
    read -r wall user sys < <({ TIMEFORMAT='%R %U %S'; time "$@" > /dev/null 2>&1; } 2>&1)
    cpu=$(echo "$user + $sys" | bc -l)
    if [ -z "$best_wall" ] || [ "$(echo "$wall < $best_wall" | bc -l)" = 1 ]; then best_wall=$wall; fi
    if [ -z "$best_cpu" ] || [ "$(echo "$cpu < $best_cpu" | bc -l)" = 1 ]; then best_cpu=$cpu; fi
  done
  echo "$best_wall $best_cpu"
}

read -r mx_wall mx_cpu < <(fastest "$cli" transform --quiet --type generate --from 3 --to 4 \
  "$work/points.gen" "$work/points_4.gen")
[ -s "$work/points_4.gen" ] || { echo "meridiax-cli wrote nothing" >&2; exit 1; }
read -r cs_wall cs_cpu < <(fastest sh -c "cs2cs -f %.6f $from +to $to < '$work/points.txt' > '$work/points_cs2cs.txt'")

printf 'Generate 1,000,000 points: meridiax-cli %.2f s wall, %.2f s CPU; cs2cs %.2f s wall, %.2f s CPU\n' \
  "$mx_wall" "$mx_cpu" "$cs_wall" "$cs_cpu"
printf 'ratio meridiax-cli / cs2cs: %.3f wall, %.3f CPU (goal: at most 0.25)\n' \
  "$(echo "$mx_wall / $cs_wall" | bc -l)" "$(echo "$mx_cpu / $cs_cpu" | bc -l)"
