#!/usr/bin/env bash
# The sample data in samples/: small files of every file type in Gauss-Krüger strip 3
# (samples/strip3, written with GDAL/OGR, ezdxf and plain text), and what Meridiax makes
# of them in strip 4 (samples/strip4, written by the batch program).
#
#   scripts/make-samples.sh <meridiax-cli>           writes both folders anew
#   scripts/make-samples.sh --check <meridiax-cli>   moves strip3 into a temporary folder
#                                                    and compares it with strip4 (a test)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
samples="$here/samples"

check=0
if [ "${1:-}" = "--check" ]; then check=1; shift; fi
cli="${1:?usage: make-samples.sh [--check] <meridiax-cli>}"
[ -x "$cli" ] || { echo "make-samples: $cli is not built" >&2; exit 1; }

# Every sample moved from strip 3 to strip 4, into folder $2; named as the desktop
# program proposes it (plan.dxf -> plan_S4.dxf).
transform_all() {
  local from="$1" to="$2"
  run() { "$cli" -q transform --to 4 "$@" 2>&1 | sed 's/^/  /' >&2; }
  run "$from/brunnen.dbf" "$to/brunnen_S4.dbf"
  run --type ascii --delimited ';' --columns 2,3 --first-line 2 "$from/punkte.csv" "$to/punkte_S4.csv"
  run --type ascii --fixed 6:10,17:10 --first-line 3 "$from/festpunkte.txt" "$to/festpunkte_S4.txt"
  run "$from/karte.tif" "$to/karte_S4.tif"
  run "$from/luftbild.jpg" "$to/luftbild_S4.jpg"
  run "$from/plan.dxf" "$to/plan_S4.dxf"
  run "$from/flurstuecke.shp" "$to/flurstuecke_S4.shp"
  run "$from/gelaende.asc" "$to/gelaende_S4.asc"
  run "$from/punkte.gen" "$to/punkte_S4.gen"
  run "$from/linien.gen" "$to/linien_S4.gen"
  run "$from/modell.net" "$to/modell_S4.net"
  run "$from/graben.str" "$to/graben_S4.str"
}

if [ "$check" = 1 ]; then
  out="$(mktemp -d)"
  trap 'rm -rf "$out"' EXIT
  transform_all "$samples/strip3" "$out"
  status=0
  for f in "$samples"/strip4/*; do
    name="$(basename "$f")"
    if ! cmp -s "$f" "$out/$name"; then echo "samples: strip4/$name differs from what the program makes now" >&2; status=1; fi
  done
  for f in "$out"/*; do
    [ -e "$samples/strip4/$(basename "$f")" ] || { echo "samples: strip4/$(basename "$f") is missing" >&2; status=1; }
  done
  [ "$status" = 0 ] && echo "samples: strip4 is what the program makes of strip3"
  exit "$status"
fi

rm -rf "$samples/strip3" "$samples/strip4"
mkdir -p "$samples/strip3" "$samples/strip4"

# The sources. Debian's Python modules live under /usr/bin/python3.
/usr/bin/python3 - "$samples/strip3" <<'PY'
import math, os, sys
from osgeo import gdal, ogr, osr
import ezdxf

gdal.UseExceptions()
out = sys.argv[1]
def path(name): return os.path.join(out, name)
def write(name, text):
    with open(path(name), "w", newline="\r\n") as f:   # text files with CR LF, as the program writes them
        f.write(text)

# Wells near Gießen, strip 3 (central meridian 9°).
wells = [(1, "Brunnen Nord", 3476512.34, 5606821.57), (2, "Brunnen Mitte", 3477203.10, 5605419.88),
         (3, "Pegel Lahn", 3475988.72, 5604102.35), (4, "Quelle Wieseck", 3479120.05, 5607715.40),
         (5, "Brunnen Süd", 3476877.61, 5602903.12)]

# dBase: a number first, then the coordinates named RW and HW.
gk3 = osr.SpatialReference(); gk3.ImportFromEPSG(31467)
drv = ogr.GetDriverByName("ESRI Shapefile")
ds = drv.CreateDataSource(path("brunnen.dbf"))
layer = ds.CreateLayer("brunnen", geom_type=ogr.wkbNone, options=["ENCODING=UTF-8"])
for name, kind, width, prec in [("NR", ogr.OFTInteger, 5, 0), ("NAME", ogr.OFTString, 20, 0),
                                ("RW", ogr.OFTReal, 12, 2), ("HW", ogr.OFTReal, 12, 2)]:
    fd = ogr.FieldDefn(name, kind); fd.SetWidth(width); fd.SetPrecision(prec); layer.CreateField(fd)
for nr, name, rw, hw in wells:
    f = ogr.Feature(layer.GetLayerDefn())
    f.SetField("NR", nr); f.SetField("NAME", name); f.SetField("RW", rw); f.SetField("HW", hw)
    layer.CreateFeature(f)
ds = None

# ASCII tables: delimited with a heading, and fixed width with two heading lines.
write("punkte.csv", "Nr;Rechtswert;Hochwert;Art\n" +
      "".join(f"{nr};{rw:.2f};{hw:.2f};{name}\n" for nr, name, rw, hw in wells))
write("festpunkte.txt", "Nr.  Rechtswert Hochwert   Bezeichnung\n" + "-" * 40 + "\n" +
      "".join(f"{nr:<4d} {rw:10.2f} {hw:10.2f} {name}\n" for nr, name, rw, hw in wells))

# Images: 160 x 120 pixels of 10 m, upper left corner at 3475000 / 5608000.
cols, rows, pixel, left, top = 160, 120, 10.0, 3475000.0, 5608000.0
def picture():
    bands = [bytearray(cols * rows) for _ in range(3)]
    for y in range(rows):
        for x in range(cols):
            i = y * cols + x
            grid = x % 40 == 0 or y % 40 == 0
            river = abs(y - (60 + 25 * math.sin(x / 25.0))) < 3
            r, g, b = (90 + x // 2, 150 + y // 3, 80)
            if river: r, g, b = (40, 90, 200)
            if grid: r, g, b = (250, 250, 250)
            bands[0][i], bands[1][i], bands[2][i] = r, g, b
    return bands
mem = gdal.GetDriverByName("MEM").Create("", cols, rows, 3, gdal.GDT_Byte)
mem.SetGeoTransform((left, pixel, 0, top, 0, -pixel))
for k, band in enumerate(picture()):
    mem.GetRasterBand(k + 1).WriteRaster(0, 0, cols, rows, bytes(band))
gdal.GetDriverByName("GTiff").CreateCopy(path("karte.tif"), mem,
    options=["TFW=YES", "PROFILE=BASELINE", "COMPRESS=LZW"])
gdal.GetDriverByName("JPEG").CreateCopy(path("luftbild.jpg"), mem, options=["WORLDFILE=YES", "QUALITY=85"])
os.replace(path("luftbild.wld"), path("luftbild.jgw"))  # the world file's name for a JPEG
for aux in ("karte.tif.aux.xml", "luftbild.jpg.aux.xml"):
    if os.path.exists(path(aux)): os.remove(path(aux))

# DXF: lines, a polyline, points and a text in model space.
doc = ezdxf.new("R2000")
msp = doc.modelspace()
msp.add_lwpolyline([(3476000, 5604000), (3478000, 5604200), (3478300, 5606500), (3476200, 5606900)], close=True)
msp.add_line((3476000, 5604000), (3478300, 5606500))
for nr, name, rw, hw in wells:
    msp.add_point((rw, hw))
    msp.add_text(name, dxfattribs={"height": 25}).set_placement((rw + 10, hw + 10))
msp.add_circle((3477203.10, 5605419.88), radius=150)
doc.saveas(path("plan.dxf"))

# Shapefile: two parcels with their numbers, in DHDN / Gauss-Krüger zone 3.
ds = drv.CreateDataSource(path("flurstuecke.shp"))
layer = ds.CreateLayer("flurstuecke", gk3, ogr.wkbPolygon, options=["ENCODING=UTF-8"])
fd = ogr.FieldDefn("FLST", ogr.OFTString); fd.SetWidth(12); layer.CreateField(fd)
fd = ogr.FieldDefn("FLAECHE", ogr.OFTReal); fd.SetWidth(12); fd.SetPrecision(1); layer.CreateField(fd)
for flst, ring in [("12/3", [(3476100, 5604100), (3476600, 5604150), (3476550, 5604700), (3476080, 5604650)]),
                   ("12/4", [(3476600, 5604150), (3477150, 5604220), (3477120, 5604760), (3476550, 5604700)])]:
    geom = ogr.CreateGeometryFromWkt("POLYGON((" + ",".join(f"{x} {y}" for x, y in ring + ring[:1]) + "))")
    f = ogr.Feature(layer.GetLayerDefn())
    f.SetField("FLST", flst); f.SetField("FLAECHE", round(geom.GetArea(), 1)); f.SetGeometry(geom)
    layer.CreateFeature(f)
ds = None

# ARC/INFO ASCII grid: 20 x 15 cells of 25 m, a small hill.
lines = ["ncols         20", "nrows         15", "xllcorner     3476000.00", "yllcorner     5604000.00",
         "cellsize      25", "NODATA_value  -9999"]
for r in range(15):
    lines.append(" ".join(f"{160 + 30 * math.exp(-((c - 10) ** 2 + (r - 7) ** 2) / 30.0):.1f}" for c in range(20)))
write("gelaende.asc", "\n".join(lines) + "\n")

# ARC/INFO Generate: the wells as points, two ditches as lines.
write("punkte.gen", "".join(f"{nr} {rw:.2f} {hw:.2f}\n" for nr, name, rw, hw in wells) + "END\n")
ditches = [[(3476000.0, 5603500.0), (3476800.5, 5603900.25), (3477600.0, 5604100.0)],
           [(3478100.0, 5605000.0), (3478300.75, 5606000.5), (3478200.0, 5607100.0)]]
write("linien.gen", "".join(f"{i + 1}\n" + "".join(f"{x:.2f} {y:.2f}\n" for x, y in d) + "END\n"
                            for i, d in enumerate(ditches)) + "END\n")

# SPRING: a net of six nodes in two triangles (three records to a KOOR line), its
# structure file, and the 3D and dimensioning files that go with it unchanged.
nodes = [(1, 3476000.0, 5604000.0), (2, 3476500.0, 5604000.0), (3, 3477000.0, 5604000.0),
         (4, 3476000.0, 5604500.0), (5, 3476500.0, 5604500.0), (6, 3477000.0, 5604500.0)]
koor = "".join(f"{n:6d}{x:10.2f}{y:10.2f}" + ("\n" if k % 3 == 2 else "") for k, (n, x, y) in enumerate(nodes))
write("modell.net", "SPRING Netzdatei\nBeispielmodell Wieseck\nKnoten 6 Elemente 4\nINUM 6\n"
      "ELEM\n     1     2     5     4\n     2     3     6     5\n" + "KOOR\n" + koor + "\n" + "ENDE\n")
structure = "Strukturdatei\nBeispielmodell Wieseck\nGraben\n4\n    1| p |\n" + \
    "".join(f"{n:6d}{x:10.2f}{y:10.2f} Knoten\n" for n, x, y in nodes[:3]) + "\n"
write("modell.str", structure)
write("graben.str", structure.replace("Knoten", "Graben"))
write("modell.3d", "3D-Daten\n" + "".join(f"{n} {100 + n * 0.5:.2f}\n" for n, x, y in nodes))
write("modell.dim", "Dimensionierung\n6 4 1\n")
PY

transform_all "$samples/strip3" "$samples/strip4"
echo "samples: $(ls "$samples/strip3" | wc -l) files in strip3, $(ls "$samples/strip4" | wc -l) in strip4"
