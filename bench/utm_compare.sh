#!/usr/bin/env bash
# Strip 3 -> ETRS89/UTM 32 with BeTA2007: meridiax-cli against the tools users take for this
# move today, on the same files in the same run.
#  - a table of 2,000,000 lines against cs2cs over the same PROJ pipeline;
#  - a drawing of 500,000 LINE entities against ogr2ogr -t_srs EPSG:25832.
# Usage: bench/utm_compare.sh BUILD_DIR [WORK_DIR]
set -euo pipefail
build="$1"
work="${2:-$(mktemp -d)}"
cli="$build/meridiax-cli"
py=/usr/bin/python3
# cs2cs takes no pipeline; these two CRS give the same one (projinfo -s ... -t ... shows
# inv tmerc -> hgridshift BeTA2007 -> utm 32).
crs_from="+proj=tmerc +ellps=bessel +lon_0=9 +x_0=3500000 +k=1 +nadgrids=BETA2007.gsb +units=m +type=crs"
crs_to="+proj=utm +zone=32 +ellps=GRS80 +towgs84=0,0,0 +units=m +type=crs"

mkdir -p "$work"
[ -f "$work/lines.dxf" ] || "$py" - "$work" <<'PY'
import random, sys
work = sys.argv[1]
random.seed(1)
with open(f"{work}/table.txt", "w") as f:
    for i in range(2_000_000):
        f.write(f"{3400000 + random.random() * 190000:.3f} {5300000 + random.random() * 700000:.3f}\n")
with open(f"{work}/lines.dxf", "w") as f:
    f.write("0\nSECTION\n2\nENTITIES\n")
    for i in range(500_000):
        x, y = 3400000 + random.random() * 190000, 5300000 + random.random() * 700000
        f.write(f"0\nLINE\n8\n0\n10\n{x:.3f}\n20\n{y:.3f}\n30\n0.0\n11\n{x + 25:.3f}\n21\n{y + 10:.3f}\n31\n0.0\n")
    f.write("0\nENDSEC\n0\nEOF\n")
PY

# Wall seconds of a command.
seconds() {
  local t0 t1
  t0=$(date +%s.%N)
  "$@" > /dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}

mx_table=$(seconds "$cli" transform --quiet --type ascii --delimited space --columns 1,2 --to utm32 \
  "$work/table.txt" "$work/table_utm.txt")
cs_table=$(seconds sh -c "cs2cs -f %.3f $crs_from +to $crs_to < '$work/table.txt' > '$work/table_cs2cs.txt'")
rm -f "$work/lines_ogr.dxf"
mx_dxf=$(seconds "$cli" transform --quiet --to utm32 "$work/lines.dxf" "$work/lines_utm.dxf")
ogr_dxf=$(seconds ogr2ogr -f DXF -s_srs EPSG:31467 -t_srs EPSG:25832 "$work/lines_ogr.dxf" "$work/lines.dxf")

printf 'table 2,000,000 lines: meridiax-cli %.2f s, cs2cs %.2f s: %.2f x\n' "$mx_table" "$cs_table" \
  "$(echo "$mx_table / $cs_table" | bc -l)"
printf 'DXF 500,000 LINEs:     meridiax-cli %.2f s, ogr2ogr %.2f s: %.2f x\n' "$mx_dxf" "$ogr_dxf" \
  "$(echo "$mx_dxf / $ogr_dxf" | bc -l)"
