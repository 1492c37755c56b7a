// What the user prepares for a run: the file type, the format parameters that the
// parameter dialogs (or the batch program's options) set, and the arguments that
// every transformer receives.
#pragma once

#include <any>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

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
    kFilePng = 11,
};
constexpr int kFileTypeCount = 12;

// The parameters of one format for one run (the dialogs' answers, the batch program's
// options), as a value of the format's own type: the run hands them on to the format's
// functions without looking inside. Each format defines its type beside its probe
// (AsciiSettings, DbfParams, ...) and reads it with Get<T>(), which gives T's defaults
// when no value was set.
class FormatParams {
public:
    FormatParams() = default;
    template <class T, std::enable_if_t<!std::is_same_v<std::decay_t<T>, FormatParams>, int> = 0>
    FormatParams(T value) : value_(std::move(value)) {}

    // The value when these parameters hold one of type T, otherwise nullptr.
    template <class T>
    const T* Find() const {
        return std::any_cast<T>(&value_);
    }
    // The value, or T's defaults.
    template <class T>
    T Get() const {
        const T* v = Find<T>();
        return v ? *v : T();
    }
    // The value to change; it starts from T's defaults when there is none yet.
    template <class T>
    T& Edit() {
        if (!Find<T>()) value_ = T();
        return *std::any_cast<T>(&value_);
    }
    bool Empty() const { return !value_.has_value(); }

private:
    std::any value_;
};

// How the images of one run are moved; every run brings its own, so that images moved
// side by side (a batch) never share them.
struct RasterOptions {
    // Worker threads of the mapping in exact mode: 0 one per core (at most 16), 1 the
    // calling thread only. The target is the same either way.
    int threads = 0;
    // Every drawing pixel moved through the series; also on when the environment holds
    // MERIDIAX_EXACT_RASTER (anything but 0 or nothing). The target is the same either way.
    bool exact = false;
    // The most memory the target image and the plan of its filling may take, in bytes;
    // 0: what the system can give (RasterMapping.h).
    uint64_t memoryLimit = 0;
};

// What moving an image found. The painting pass: the source pixels moved to a cell, and
// those of them that needed the exact series (all of them in exact mode), and the span
// (the columns between two exactly moved ones; 0 in exact mode). The plan of the
// filling: the pixels and cells it moved, those moved exactly, the target's cells and
// those filled backwards. And the memory: the limit the run kept to and what its target
// image took. All 0 for a run that moved no image.
struct RasterFigures {
    uint64_t mapped = 0;
    uint64_t exact = 0;
    uint32_t span = 0;
    uint64_t planMapped = 0;
    uint64_t planExact = 0;
    uint64_t cells = 0;
    uint64_t filled = 0;
    uint64_t memoryLimit = 0;
    uint64_t targetBytes = 0;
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
    RasterOptions raster;           // for the image formats
    RasterFigures rasterFigures;    // out: what the image formats found
};

}  // namespace mx
