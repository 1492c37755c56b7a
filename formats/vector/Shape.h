// ESRI shapefiles (geometry of .shp and .shx; the .dbf is copied by the run).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/run/Formats.h"
#include "core/run/Job.h"

namespace mx {

// The parameters of the shapefile format: whether the attribute table goes with it.
struct ShapeParams {
    bool bCopyDbf = true;
};

// The batch program's option of the format (--no-dbf); the table is copied where the
// source has one.
std::vector<FormatOption> ShapeOptions();
std::optional<OptionError> ParseShapeOptions(const OptionValues& given, const std::string& source,
                                             FormatParams& params, std::vector<Notice>& notices);

Outcome ProbeShape(const std::string& path, const FormatParams& params, int& strip);

Outcome TransformShape(TransformJob& job);

// The files the run copies beside a moved shapefile: its attribute table (.dbf) and the
// table's code page (.cpg, where there is one), when the ShapeParams say bCopyDbf.
std::vector<CompanionCopy> ShapeCompanionCopies(const std::string& source, const std::string& target,
                                                const FormatParams& params);

// True for the shape types the program handles (null, point, arc, polygon, multipoint,
// each also with Z and with M, and multipatch).
bool IsHandledShapeType(int shapeType);

// The main file and index that shapelib opens for `path` when reading: the path's
// extension (after its last '/' or '\\') replaced by ".shp"/".shx", or, where only
// those exist, by ".SHP"/".SHX".
std::vector<std::string> ShapeFilesRead(const std::string& path);
// The projection file of the shapefile written for `path`: beside its .shp, with the
// extension "prj". After a successful run the target gets one for the
// target strip when the source has one for the source strip; one that does not fit is
// not carried over, with a warning.
std::string ProjectionPath(const std::string& path);

// The main file and index that shapelib creates for `path`: ".shp" and ".shx".
std::vector<std::string> ShapeFilesWritten(const std::string& path);

}  // namespace mx
