"""Writes a TIFF image with GDAL, as GIS programs write them, for the raster tests.

Usage: make_tiff.py PATH WIDTH HEIGHT TYPE BAND_EXPR [BAND_EXPR ...] [--co NAME=VALUE ...]
       [--palette WHITE_INDEX] [--geo X0 PX Y0 PY] [--srs SRS] [--point]

Each BAND_EXPR is a numpy expression of the column c and row r arrays. --palette adds a
colour map of dark colours with pure white at WHITE_INDEX. --geo writes a GeoTIFF grid
(outer corner of the upper-left pixel and the pixel sizes); without it the file has no
GeoTIFF tags at all (PROFILE=BASELINE). --point marks the raster PixelIsPoint.
"""
import argparse

import numpy as np
from osgeo import gdal

gdal.UseExceptions()
p = argparse.ArgumentParser()
p.add_argument("path")
p.add_argument("width", type=int)
p.add_argument("height", type=int)
p.add_argument("type")
p.add_argument("bands", nargs="+")
p.add_argument("--co", action="append", default=[])
p.add_argument("--palette", type=int)
p.add_argument("--geo", type=float, nargs=4)
p.add_argument("--srs")
p.add_argument("--point", action="store_true")
a = p.parse_args()

types = {"Byte": gdal.GDT_Byte, "UInt16": gdal.GDT_UInt16, "Float32": gdal.GDT_Float32}
options = list(a.co)
if not a.geo:
    options.append("PROFILE=BASELINE")
ds = gdal.GetDriverByName("GTiff").Create(a.path, a.width, a.height, len(a.bands), types[a.type], options)
r, c = np.mgrid[0:a.height, 0:a.width]
for i, expr in enumerate(a.bands):
    band = ds.GetRasterBand(i + 1)
    band.WriteArray(np.asarray(eval(expr, {"np": np, "r": r, "c": c}) + 0 * c))
    if a.palette is not None:
        table = gdal.ColorTable()
        for k in range(256):
            table.SetColorEntry(k, (k % 7 * 20, k % 11 * 15, k % 13 * 10, 255))
        table.SetColorEntry(a.palette, (255, 255, 255, 255))
        band.SetRasterColorTable(table)
        band.SetRasterColorInterpretation(gdal.GCI_PaletteIndex)
if a.geo:
    x0, px, y0, py = a.geo
    if a.point:
        ds.SetMetadataItem("AREA_OR_POINT", "Point")
    ds.SetGeoTransform((x0, px, 0.0, y0, 0.0, py))
    if a.srs:
        ds.SetProjection(a.srs)
ds = None
