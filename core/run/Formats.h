// The table of formats: one row per radio-box entry holds everything the program knows
// about a file type — its label, file-dialog filters, the batch program's name and
// extensions, its parameter dialog and when it is shown, probe, transformer, success
// message, and the files it reads and writes besides source and target. The run, the
// desktop program and the batch program read this table and keep no lists of their own.
//
// The rows are made in formats/FormatRegistry.cpp (RegisterAllFormats()); the desktop
// program adds the dialogs (RegisterFormatDialogs(), formats/FormatDialogs.cpp), since
// the rows live in a library without wxWidgets.
#pragma once

#include <string>
#include <vector>

#include "core/run/Companions.h"
#include "core/run/Job.h"

class wxWindow;

namespace mx {

enum class SuccessMessage {
    Points,   // "Transformation abgeschlossen (%ld Punkte)."
    Plain,    // "Transformation abgeschlossen."
    OnePoint  // "Transformation abgeschlossen (1 Punkt)."
};

// When the desktop program shows a format's parameter dialog.
enum class ParamDialogTime { None, BeforeProbe, AfterProbe };

// 0 when a strip was found.
using ProbeFn = int (*)(const std::string& path, const FormatParams& params, int& strip);
// 0 on success; adds to job.count.
using TransformFn = int (*)(TransformJob& job);
// Files besides source and target, derived from a path (may be null in a row).
using PathsFn = std::vector<std::string> (*)(const std::string& path, const FormatParams& params);
using CopiesFn = std::vector<CompanionCopy> (*)(const std::string& source, const std::string& target,
                                                const FormatParams& params);
using TransformsFn = std::vector<CompanionTransform> (*)(const std::string& source, const std::string& target,
                                                         const FormatParams& params);
// The desktop program's parameter dialog; false when the user did not confirm it (the
// source is then not probed). `parent` is the main window.
using ParamDialogFn = bool (*)(wxWindow* parent, const std::string& path, FormatParams& params);

struct FormatHandler {
    int type = 0;                     // radio-box index
    const char* label = "";           // radio-box text (UTF-8)
    bool selectable = true;           // false: shown, never selectable
    const char* cliName = "";         // the batch program's --type name; empty: none
    std::vector<std::string> extensions;  // lower case with the dot, for the batch program
    const char* openFilter = "";      // file dialog filters (wxWidgets form, UTF-8)
    const char* saveFilter = "";
    ProbeFn probe = nullptr;
    TransformFn transform = nullptr;
    SuccessMessage success = SuccessMessage::Points;
    // Files the transformer itself reads besides the source, and writes besides the
    // target (a world file, the names a library derives).
    PathsFn extraReads = nullptr;
    PathsFn extraWrites = nullptr;
    // False when extraWrites are the names a library derives from the target, one of
    // which may be the target itself (shapelib's .shp/.shx, .dbf/.cpg); true when they
    // are files of their own beside the target (a world file), so that an extra write
    // named like the target is a second file written over it.
    bool extraWritesBesideTarget = false;
    CopiesFn companionCopies = nullptr;
    TransformsFn companionTransforms = nullptr;
    ParamDialogTime dialogTime = ParamDialogTime::None;
    ParamDialogFn dialog = nullptr;   // set by RegisterFormatDialogs()
    bool dialogShowsPath = false;     // a confirmed dialog puts the path into the source field
};

// Adds or replaces the row of handler.type.
void RegisterFormat(const FormatHandler& handler);
// The strips that exist: a probe that finds another number has failed.
constexpr int kFirstStrip = 1;
constexpr int kLastStrip = 10;

// Calls the format's probe. A UTM zone number (32, 33: eastings with the zone in front) is
// reported as found, and so is kProbedUtmZoneUnknown (a plain UTM coordinate whose zone
// the user gives; ProbedStripOf()). Any other strip outside kFirstStrip..kLastStrip
// makes it a failed probe (1), with the reason noted as a problem; the strip is then left
// as found.
int ProbeStrip(const FormatHandler& handler, const std::string& path, const FormatParams& params, int& strip);

// nullptr when the file type has no row.
const FormatHandler* FindFormat(int fileType);
// By the batch program's name (exact) or by a file's extension (any letter case).
const FormatHandler* FindFormatByName(const std::string& cliName);
const FormatHandler* FindFormatByExtension(const std::string& extension);
// The number of rows (the radio box's entries) — one more than the highest type.
int FormatCount();

// Sets the dialog of a registered row.
void SetFormatDialog(int fileType, ParamDialogFn dialog);

// Defined in formats/: registers every format the program has. Safe to call twice.
void RegisterAllFormats();

// The radio box text of a file type (UTF-8); empty for an unknown type.
const char* FileTypeLabel(int fileType);

}  // namespace mx
