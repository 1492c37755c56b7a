"""Writes the same pixels as a PNG image and as a TIFF image with GDAL, each with its
world file (GDAL's .wld beside the PNG, .tfw beside the TIFF), for the raster tests.

Usage: make_png.py STEM WIDTH HEIGHT TYPE BAND_EXPR [BAND_EXPR ...] [--nbits N]
       [--palette N] [--alpha] [--world X0 PX Y0 PY] [--no-tiff]

Each BAND_EXPR is a numpy expression of the column c and row r arrays. --nbits writes
1, 2 or 4 bits per sample; --palette a colour map of N dark colours whose last entry is
white; --alpha marks the last band as alpha in the TIFF. --world gives the centre of the
upper-left pixel and the pixel sizes. STEM.png and STEM.tif are written.
"""
import argparse

import numpy as np
from osgeo import gdal

gdal.UseExceptions()
p = argparse.ArgumentParser()
p.add_argument("stem")
p.add_argument("width", type=int)
p.add_argument("height", type=int)
p.add_argument("type")
p.add_argument("bands", nargs="+")
p.add_argument("--nbits", type=int)
p.add_argument("--palette", type=int)
p.add_argument("--alpha", action="store_true")
p.add_argument("--world", type=float, nargs=4, default=[3560001.0, 2.0, 5700001.0, -2.0])
p.add_argument("--no-tiff", action="store_true")
a = p.parse_args()

types = {"Byte": gdal.GDT_Byte, "UInt16": gdal.GDT_UInt16}
r, c = np.mgrid[0 : a.height, 0 : a.width]
mem = gdal.GetDriverByName("MEM").Create("", a.width, a.height, len(a.bands), types[a.type])
x0, px, y0, py = a.world
mem.SetGeoTransform((x0 - px / 2, px, 0, y0 - py / 2, 0, py))
for i, expr in enumerate(a.bands):
    band = mem.GetRasterBand(i + 1)
    band.WriteArray(np.broadcast_to(np.asarray(eval(expr, {"np": np, "c": c, "r": r}), dtype=np.float64), c.shape).astype(
        np.uint16 if a.type == "UInt16" else np.uint8))
    if a.nbits:
        band.SetMetadataItem("NBITS", str(a.nbits), "IMAGE_STRUCTURE")
if a.palette:
    table = gdal.ColorTable()
    for i in range(a.palette - 1):
        table.SetColorEntry(i, (40 + i * 7 % 150, 20 + i * 13 % 120, 10 + i * 3 % 90, 255))
    table.SetColorEntry(a.palette - 1, (255, 255, 255, 255))
    mem.GetRasterBand(1).SetRasterColorTable(table)
nbits = ["NBITS=%d" % a.nbits] if a.nbits else []
gdal.GetDriverByName("PNG").CreateCopy(a.stem + ".png", mem, options=["WORLDFILE=YES"] + nbits)
if not a.no_tiff:
    options = ["TFW=YES", "PROFILE=BASELINE"] + nbits
    if a.alpha:
        options.append("ALPHA=YES")
        if len(a.bands) == 4:
            options.append("PHOTOMETRIC=RGB")
    gdal.GetDriverByName("GTiff").CreateCopy(a.stem + ".tif", mem, options=options)
