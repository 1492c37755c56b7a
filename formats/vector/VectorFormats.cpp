/*
 * Enters the vector file formats in the program's format table. The two adapter templates take a
 * format's own probe or transform function as a template argument, so each instantiation is a
 * plain function with the table's signature and needs no stored state. Make joins such a pair with
 * the file type and command-line name, and RegisterVectorFormats hands the finished handlers to
 * RegisterFormat.
 */
#include "core/Formats.h"
#include "formats/vector/Dxf.h"
#include "formats/vector/Generate.h"
#include "formats/vector/Shape.h"
#include "formats/vector/SpringNet.h"
#include "formats/vector/SpringStr.h"

namespace mx {
namespace {

// The plain probe and transformer signature of most formats, adapted to the table.
template <int (*Probe)(const std::string&, int&)>
int ProbeEntry(const std::string& path, const FormatParams&, int& strip) {
    return Probe(path, strip);
}

// Spreads the job over the positional arguments of the older style of transformer. The count goes
// by reference, so what the transformer counts lands in the job itself.
template <int (*Transform)(ProgressSink*, const std::string&, const std::string&, double, double, double, double,
                           long&)>
int TransformEntry(TransformJob& j, const FormatParams&) {
    return Transform(j.owner, j.source, j.target, j.meridianFrom, j.meridianTo, j.a, j.b, j.count);
}

// shapelib derives the names of the .shp and .shx from the path itself.
std::vector<std::string> ShapeReads(const std::string& source, const FormatParams&) { return ShapeFilesRead(source); }
std::vector<std::string> ShapeWrites(const std::string& target, const FormatParams&) {
    return ShapeFilesWritten(target);
}

FormatHandler Make(FileType type, const char* name, int (*probe)(const std::string&, const FormatParams&, int&),
                   int (*transform)(TransformJob&, const FormatParams&)) {
    FormatHandler h;
    h.type = type;
    h.cliName = name;
    h.probe = probe;
    h.transform = transform;
    return h;
}

}  // namespace

void RegisterVectorFormats() {
    RegisterFormat(Make(kFileGenerate, "generate", ProbeEntry<ProbeGenerate>, TransformEntry<TransformGenerate>));
    RegisterFormat(Make(kFileDxf, "dxf", ProbeEntry<ProbeDxf>, TransformEntry<TransformDxf>));
    // Kept in a variable because the two lists of companion files must be filled in before the
    // handler is handed over.
    FormatHandler shape = Make(kFileShape, "shape", ProbeEntry<ProbeShape>, TransformEntry<TransformShape>);
    shape.extraReads = ShapeReads;
    shape.extraWrites = ShapeWrites;
    RegisterFormat(shape);
    RegisterFormat(Make(kFileSpringNet, "spring-net", ProbeEntry<ProbeSpringNet>, TransformEntry<TransformSpringNet>));
    RegisterFormat(Make(kFileSpringStr, "spring-str", ProbeEntry<ProbeSpringStr>, TransformEntry<TransformSpringStr>));
}

}  // namespace mx
