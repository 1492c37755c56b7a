// What the user prepares for a run: the file type, the format parameters that the
// parameter dialogs (or the batch program's options) set, and the arguments that
// every transformer receives.
#pragma once

#include <any>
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
