// What the user prepares for a run: the file type, the format parameters that the
// parameter dialogs (or the batch program's options) set, and the arguments that
// every transformer receives.
#pragma once

#include <string>

#include "core/geo/Transformation.h"
#include "core/run/Progress.h"

namespace mx {

class ProgressSink;

// Index of the file-type radio box entry.
enum FileType : int {
    kFileDbf = 0,
    kFileAscii = 1,
    kFileTiff = 2,
    kFileJpeg = 3,
    kFileDxf = 4,
    kFileShape = 5,
    kFileGrid = 6,
    kFileGenerate = 7,
    kFileSpringNet = 8,
    kFileSpringStr = 9,
    kFileSpringPlot = 10,  // shown, never selectable
};
constexpr int kFileTypeCount = 11;

// ASCII table settings. icSep: -1 fixed column widths, otherwise the separator's
// character code; icDez: the decimal separator's code; lFrom: first data line;
// rFrom/hFrom: column start (fixed) or field number (delimited); rLen/hLen: field lengths.
struct AsciiSettings {
    int icSep = -1;
    int icDez = -1;
    int lFrom = -1;
    int rFrom = -1;
    int hFrom = -1;
    int rLen = -1;
    int hLen = -1;
    bool bRememberAscii = false;
};

// The format parameters of a job.
struct FormatParams {
    int dbfFieldRechts = -1;  // index among the numeric fields of the table
    int dbfFieldHoch = -1;
    AsciiSettings ascii;
    bool bCopyDbf = true;
    bool bCopy3d = true;
    bool bCopyDim = true;
    bool bTransformStr = true;
};

// What a transformer gets: the files, the transformation, its own parameters and where to
// report progress. The run builds one job per file; the job owns nothing but strings.
struct TransformJob {
    const Transformation transform;
    std::string source;
    std::string target;
    FormatParams params;
    ProgressSink* owner = nullptr;  // may be absent: no progress is shown then
    long count = 0;                 // in/out point counter
};

}  // namespace mx
