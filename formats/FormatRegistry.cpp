// The one table of the program's file types, in the order of the radio box. A new
// format is its own files plus one row here.
#include "core/io/Translate.h"
#include "core/run/Formats.h"
#include "formats/raster/Grid.h"
#include "formats/raster/Jpeg.h"
#include "formats/raster/Png.h"
#include "formats/raster/Tiff.h"
#include "formats/raster/WorldFile.h"
#include "formats/table/AsciiTable.h"
#include "formats/table/DbfTable.h"
#include "formats/vector/Dxf.h"
#include "formats/vector/Generate.h"
#include "formats/vector/Shape.h"
#include "formats/vector/SpringNet.h"
#include "formats/vector/SpringStr.h"

namespace mx {
namespace {

// A table is also looked for under ".dbf"/".DBF" in place of its extension and is written
// under the target's name with ".dbf"; its memo and code page files go with it (the
// transformer removes those of an older target, in any letter case).
std::vector<std::string> DbfReads(const std::string& source, const FormatParams&) {
    std::vector<std::string> files = DbfFilesRead(source);
    // The companions follow the table's own names; their strings are moved, since the returned
    // list is not needed again.
    for (std::string& f : DbfCompanionFiles(source)) files.push_back(std::move(f));
    return files;
}
std::vector<std::string> DbfWrites(const std::string& target, const FormatParams&) {
    std::vector<std::string> files = DbfFilesWritten(target);
    // The companions are derived from the .dbf name that is really written, not from `target`,
    // whose extension may differ. front() requires that DbfFilesWritten names at least one file.
    for (std::string& f : DbfCompanionFiles(files.front())) files.push_back(std::move(f));
    return files;
}
std::vector<CompanionCopy> DbfCopies(const std::string& source, const std::string& target, const FormatParams&) {
    std::vector<CompanionCopy> copies;
    // One copy for each companion that is found, so a table without memo or code page file gives
    // an empty list.
    for (const DbfCompanion& c : FindDbfCompanions(source, target)) {
        // The ending of the copy's name decides the wording: "roads.cpg" compares equal and is the
        // code page file, another ending such as "roads.dbt" makes it the memo file. The length
        // test comes first because size() - 4 would wrap around for a shorter name.
        const bool memo = c.to.size() >= 4 && c.to.compare(c.to.size() - 4, 4, ".cpg") != 0;
        copies.push_back({c.from, c.to, memo ? TrMark("Copying the memo file...") : TrMark("Copying the code page file..."),
                          memo ? TrMark("the memo file could not be copied")
                               : TrMark("the code page file could not be copied"),
                          true, memo});
    }
    return copies;
}
// ... and the .shp and .shx of a shapefile; its .prj is read beside the source and
// written beside the target.
std::vector<std::string> ShapeReads(const std::string& source, const FormatParams&) {
    std::vector<std::string> files = ShapeFilesRead(source);
    // FindCompanion can give an empty string (SystemNamedBy tests for it), so whoever uses this
    // list has to expect an empty entry.
    files.push_back(FindCompanion(source, "prj"));
    return files;
}
std::vector<std::string> ShapeWrites(const std::string& target, const FormatParams&) {
    std::vector<std::string> files = ShapeFilesWritten(target);
    // A name built from the target rather than a search, because the .prj need not exist before
    // the run.
    files.push_back(ProjectionPath(target));
    return files;
}
// The companions an earlier shapefile or net under the target's name may have.
std::vector<std::string> ShapeFormerCompanions(const std::string& target, const FormatParams&) {
    // Searched from the .shp name that is written, so that the companions match it whatever
    // extension the target was given.
    const std::string shp = ShapeFilesWritten(target).front();
    // The .shx and .prj need no entry, since ShapeWrites names them already.
    return {FindCompanion(shp, "dbf"), FindCompanion(shp, "cpg")};
}
std::vector<std::string> NetFormerCompanions(const std::string& target, const FormatParams&) {
    // Unlike a shapefile's, these are looked for directly under the target's name.
    return {FindCompanion(target, "str"), FindCompanion(target, "3d"), FindCompanion(target, "dim")};
}
// The world file beside an image, read for the source and written for the target.
std::vector<std::string> TiffWorldRead(const std::string& image, const FormatParams&) {
    // Reading looks for a world file that is there, while writing builds the name it will get. The
    // JPEG and PNG pairs below work the same way and differ only in the ending they pass.
    return {FindWorldFile(image, kTiffWorldEnding)};
}
std::vector<std::string> TiffWorldWritten(const std::string& image, const FormatParams&) {
    return {WorldFilePathFor(image, kTiffWorldEnding)};
}
std::vector<std::string> JpegWorldRead(const std::string& image, const FormatParams&) {
    return {FindWorldFile(image, kJpegWorldEnding)};
}
std::vector<std::string> JpegWorldWritten(const std::string& image, const FormatParams&) {
    return {WorldFilePathFor(image, kJpegWorldEnding)};
}
std::vector<std::string> PngWorldRead(const std::string& image, const FormatParams&) {
    return {FindWorldFile(image, kPngWorldEnding)};
}
std::vector<std::string> PngWorldWritten(const std::string& image, const FormatParams&) {
    return {WorldFilePathFor(image, kPngWorldEnding)};
}

// One function per row; Rows() lists them in radio-box order.
FormatHandler DbfRow() {
    // Each row starts from FormatHandler's own defaults and sets only what its format needs, so a
    // field that a row does not mention keeps its default.
    FormatHandler f;
    f.type = kFileDbf;
    f.label = "dBase - Data-Base-File (*.dbf)";
    f.cliName = "dbf";
    f.extensions = {".dbf"};
    f.openFilter = "dBase-Datei (*.dbf)|*.dbf";
    f.saveFilter = "dBase-Datei (*.dbf)|*.dbf";
    f.probe = ProbeDbf;
    f.transform = TransformDbf;
    // These three hooks describe the same set of files for reading, writing and copying; a new
    // companion has to be added to all of them.
    f.extraReads = DbfReads;
    f.extraWrites = DbfWrites;
    f.companionCopies = DbfCopies;
    // Defaults, option list and parser share one set of parameters and have to change together.
    f.defaults = DbfParams();
    f.options = DbfOptions();
    f.parseOptions = ParseDbfOptions;
    // The table and ASCII rows use BeforeProbe, the shapefile and net rows AfterProbe; the
    // remaining rows set no dialog time.
    f.dialogTime = ParamDialogTime::BeforeProbe;
    f.dialogShowsPath = true;
    return f;
}

FormatHandler AsciiRow() {
    FormatHandler f;
    f.type = kFileAscii;
    f.label = "ASCII-Tabellen mit fester Spaltenbreite/Trennzeichen-getrennt (*.*)";
    f.cliName = "ascii";
    // The endings here are narrower than the two filters below, which show every file: a text
    // table may have any name.
    f.extensions = {".txt", ".csv", ".xyz"};
    f.openFilter = "ASCII-Tabelle (*.*)|*.*";
    f.saveFilter = "ASCII-Datei (*)|*";
    f.probe = ProbeAscii;
    f.transform = TransformAscii;
    f.defaults = AsciiSettings();
    f.options = AsciiOptions();
    f.parseOptions = ParseAsciiOptions;
    // This is the only row that finds parameters for a source and that loads and saves settings;
    // the three hooks work on the same AsciiSettings that `defaults` holds.
    f.findParams = FindAsciiParams;
    f.loadSettings = LoadAsciiSettings;
    f.saveSettings = SaveAsciiSettings;
    f.dialogTime = ParamDialogTime::BeforeProbe;
    return f;
}

FormatHandler TiffRow() {
    FormatHandler f;
    f.type = kFileTiff;
    f.label = "TagImageFile (*.tif), 1-Bit/RGB, unkomprimiert/CCITT Fax 3+4)";
    f.cliName = "tiff";
    f.extensions = {".tif", ".tiff"};
    f.openFilter = "Tag Image File (*.tif)|*.tif";
    f.saveFilter = "Tag Image File (*.tif)|*.tif";
    // TIFF has a probe of its own, where JPEG and PNG share ProbeWorldFile: a TIFF can carry its
    // position in its own tags as well as in a world file.
    f.probe = ProbeTiff;
    f.transform = TransformTiff;
    // The raster rows (TIFF, JPEG, PNG and GRID) are the ones that set an outline, and they all
    // use the Plain success message.
    f.outline = OutlineTiff;
    f.success = SuccessMessage::Plain;
    f.extraReads = TiffWorldRead;
    f.extraWrites = TiffWorldWritten;
    // Set for the three image rows, whose extra output is the world file named after the target
    // image.
    f.extraWritesBesideTarget = true;
    return f;
}

FormatHandler JpegRow() {
    FormatHandler f;
    f.type = kFileJpeg;
    f.label = "JointPhotographyExpertsGroup (*.jpg)";
    f.cliName = "jpeg";
    f.extensions = {".jpg", ".jpeg"};
    f.openFilter = "Joint Photography Experts Group (*.jpg)|*.jpg";
    f.saveFilter = "Joint Photography Experts Group (*.jpg)|*.jpg";
    // The same probe as in the PNG row. Transform, outline and world file ending are what is
    // particular to each of the two formats.
    f.probe = ProbeWorldFile;
    f.transform = TransformJpeg;
    f.outline = OutlineJpeg;
    f.success = SuccessMessage::Plain;
    f.extraReads = JpegWorldRead;
    f.extraWrites = JpegWorldWritten;
    f.extraWritesBesideTarget = true;
    return f;
}

// Last in the radio box, so that the numbers of the older types (kept in the settings)
// stay what they were.
FormatHandler PngRow() {
    // Apart from the names, this row mirrors JpegRow; a change to how world files are handled
    // there usually belongs here too.
    FormatHandler f;
    f.type = kFilePng;
    f.label = "PortableNetworkGraphics (*.png)";
    f.cliName = "png";
    f.extensions = {".png"};
    f.openFilter = "Portable Network Graphics (*.png)|*.png";
    f.saveFilter = "Portable Network Graphics (*.png)|*.png";
    f.probe = ProbeWorldFile;
    f.transform = TransformPng;
    f.outline = OutlinePng;
    f.success = SuccessMessage::Plain;
    f.extraReads = PngWorldRead;
    f.extraWrites = PngWorldWritten;
    f.extraWritesBesideTarget = true;
    return f;
}

FormatHandler DxfRow() {
    FormatHandler f;
    f.type = kFileDxf;
    f.label = "Autodesk (Auto-)CAD - Data-eXchange-File (*.dxf)";
    f.cliName = "dxf";
    f.extensions = {".dxf"};
    f.openFilter = "AutoCAD Data eXchange File (*.dxf)|*.dxf";
    f.saveFilter = "AutoCAD Data eXchange File (*.dxf)|*.dxf";
    // A drawing is one file in and one file out, so this row needs no hooks for extra files or
    // copies.
    f.probe = ProbeDxf;
    f.transform = TransformDxf;
    return f;
}

FormatHandler ShapeRow() {
    FormatHandler f;
    f.type = kFileShape;
    f.label = "ESRI-ArcView - SHaPe-file (*.shp/*.shx)";
    f.cliName = "shape";
    f.extensions = {".shp"};
    f.openFilter = "ArcView SHAPE-Datei (*.shp)|*.shp";
    f.saveFilter = "ArcView SHAPE-Datei (*.shp)|*.shp";
    f.probe = ProbeShape;
    f.transform = TransformShape;
    // Four hooks cover the files around a shapefile: those read, those written, those copied, and
    // those an earlier target may have left. A file that is written belongs in ShapeWrites, one
    // that may only be left over in ShapeFormerCompanions.
    f.extraReads = ShapeReads;
    f.extraWrites = ShapeWrites;
    f.companionCopies = ShapeCompanionCopies;
    f.formerCompanions = ShapeFormerCompanions;
    f.defaults = ShapeParams();
    f.options = ShapeOptions();
    f.parseOptions = ParseShapeOptions;
    f.dialogTime = ParamDialogTime::AfterProbe;
    return f;
}

FormatHandler GridRow() {
    FormatHandler f;
    f.type = kFileGrid;
    f.label = "ESRI-ARC/INFO Rasterdaten (GRID)";
    f.cliName = "grid";
    // The filters show every file although only .asc is listed, because grids often come without
    // an ending.
    f.extensions = {".asc"};
    f.openFilter = "ARC/INFO Grid (*)|*";
    f.saveFilter = "ASCII-Datei (*)|*";
    f.probe = ProbeGrid;
    f.transform = TransformGrid;
    f.outline = OutlineGrid;
    f.success = SuccessMessage::Plain;  // resampled cell by cell, as images are
    return f;
}

FormatHandler GenerateRow() {
    FormatHandler f;
    f.type = kFileGenerate;
    f.label = "ESRI-ARC/INFO Vektordaten (GENERATE/Coverage)";
    f.cliName = "generate";
    f.extensions = {".gen", ".pkt", ".lin", ".bru"};
    // The pieces join into one wxWidgets filter of description|pattern pairs, four in all. A pair
    // added here must keep the bar between it and its neighbour, or descriptions and patterns
    // change places. The first pair shows every file and is the one a file dialog starts with
    // unless told otherwise.
    f.openFilter =
        "ARC/INFO Generate (*)|*|ARC/INFO Generate (*.pkt)|*.pkt|ARC/INFO Generate (*.lin)|*.lin|"
        "ARC/INFO Generate (*.bru)|*.bru";
    f.saveFilter = "ARC/INFO Generate (*)|*";
    f.probe = ProbeGenerate;
    f.transform = TransformGenerate;
    return f;
}

FormatHandler SpringNetRow() {
    FormatHandler f;
    f.type = kFileSpringNet;
    f.label = "SPRING - Finite-Element-NETzdaten-Datei (*.net)";
    f.cliName = "spring-net";
    f.extensions = {".net"};
    f.openFilter = "SPRING - FE-Netz (*.net)|*.net";
    f.saveFilter = "SPRING - FE-Netz (*.net)|*.net";
    f.probe = ProbeSpringNet;
    f.transform = TransformSpringNet;
    // The only row with companion transforms: some files beside a net are transformed with it,
    // others are merely copied. NetFormerCompanions names the .str, .3d and .dim that an earlier
    // net may have left under the target's name.
    f.companionTransforms = NetCompanionTransforms;
    f.companionCopies = NetCompanionCopies;
    f.formerCompanions = NetFormerCompanions;
    f.defaults = SpringNetParams();
    f.options = SpringNetOptions();
    f.parseOptions = ParseSpringNetOptions;
    f.dialogTime = ParamDialogTime::AfterProbe;
    return f;
}

// A .str file is a type of its own here, and can also lie beside a net as its companion.
FormatHandler SpringStrRow() {
    FormatHandler f;
    f.type = kFileSpringStr;
    f.label = "SPRING - STRuktur-/Konturdaten-Datei (*.str)";
    f.cliName = "spring-str";
    f.extensions = {".str"};
    f.openFilter = "SPRING - Struktur/Konturdaten-Datei (*.str)|*.str";
    f.saveFilter = "SPRING - Struktur/Konturdaten-Datei (*.str)|*.str";
    f.probe = ProbeSpringStr;
    f.transform = TransformSpringStr;
    return f;
}

FormatHandler SpringPlotRow() {
    FormatHandler f;
    f.type = kFileSpringPlot;
    f.label = "SPRING - Plot-Datei (*.plx)";
    // The row has no command line name, probe or transform, so those fields must not be used for
    // this type. It still holds its place in the table between SpringStrRow and PngRow.
    f.selectable = false;
    return f;
}

// The order here is the order of registration. Counted from 0, DbfRow is 0, SpringPlotRow 10 and
// PngRow 11; a row put in between would move all those after it, so a new one goes to the end.
std::vector<FormatHandler> Rows() {
    return {DbfRow(),      AsciiRow(),    TiffRow(),      JpegRow(),      DxfRow(),       ShapeRow(),
            GridRow(),     GenerateRow(), SpringNetRow(), SpringStrRow(), SpringPlotRow(), PngRow()};
}

}  // namespace

void RegisterAllFormats() {
    // The rows live only as long as this loop, so RegisterFormat has to keep a copy and not a
    // reference.
    for (const FormatHandler& row : Rows()) RegisterFormat(row);
}

}  // namespace mx
