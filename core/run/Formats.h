// The table of formats: one row per radio-box entry holds everything the program knows
// about a file type — its label, file-dialog filters, the batch program's name and
// extensions, its options and their parsing, the settings it keeps, its parameter
// dialog and when it is shown, probe, transformer, success message, and the files it
// reads and writes besides source and target. The run, the desktop program and the
// batch program read this table and keep no lists of their own.
//
// The rows are made in formats/FormatRegistry.cpp (RegisterAllFormats()); the desktop
// program adds the dialogs (RegisterFormatDialogs(), formats/FormatDialogs.cpp), since
// the rows live in a library without wxWidgets.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/io/Problem.h"
#include "core/run/Companions.h"
#include "core/run/Job.h"
#include "core/run/SettingsStore.h"

class wxWindow;

namespace mx {

enum class SuccessMessage {
    Points,   // "Transformation abgeschlossen (%ld Punkte)."
    Plain,    // "Transformation abgeschlossen."
    OnePoint  // "Transformation abgeschlossen (1 Punkt)."
};

// An option of the batch program that a format declares for its parameters, as GDAL
// drivers declare their creation options.
struct FormatOption {
    const char* name = "";  // without the dashes: "first-line"
    const char* value = "";  // the placeholder of its value in the help ("R,H"), TrMark'ed
    const char* help = "";   // what it sets, in English (TrMark): the batch program translates it
    bool isFlag = false;     // a switch without a value
};

// The options given on a command line, by name: the value, or "" for a switch. Options
// not given are absent.
using OptionValues = std::map<std::string, std::string>;

// Why options do not give a format's parameters.
struct OptionError {
    bool usage = true;  // a mistake of the call; false: the source cannot serve with them
    std::string text;   // in the user's language
};

// When the desktop program shows a format's parameter dialog.
enum class ParamDialogTime { None, BeforeProbe, AfterProbe };

// Result 0 when a strip was found; otherwise the problem says why not. Notices that the
// probe has for the user come with it.
using ProbeFn = Outcome (*)(const std::string& path, const FormatParams& params, int& strip);
// Result 0 on success, adding to job.count; otherwise the problem says why not. The
// notices (warnings, notes) come with either.
using TransformFn = Outcome (*)(TransformJob& job);
// For a format whose footprint its header tells (an image placed by a world file or GeoTIFF
// keys, an ASCII grid): moves the outline of what its transformer maps through `transform`,
// sampled as the transformer samples it, reading no more than the header and the placement.
// Result 0 when every point of it moved; otherwise the problem the transformer would have
// with it (a point the datum change has no result for, say).
using OutlineFn = Outcome (*)(const Transformation& transform, const std::string& source, const FormatParams& params);
// Files besides source and target, derived from a path (may be null in a row).
using PathsFn = std::vector<std::string> (*)(const std::string& path, const FormatParams& params);
using CopiesFn = std::vector<CompanionCopy> (*)(const std::string& source, const std::string& target,
                                                const FormatParams& params);
using TransformsFn = std::vector<CompanionTransform> (*)(const std::string& source, const std::string& target,
                                                         const FormatParams& params);
// Sets params (which hold the row's defaults) from the options given for a source, or
// says what is wrong. Only options that the row declares are given. What it has to tell
// the user besides (the fields it chose) is added to `notices`.
using ParseOptionsFn = std::optional<OptionError> (*)(const OptionValues& given, const std::string& source,
                                                      FormatParams& params, std::vector<Notice>& notices);
using FindParamsFn = std::optional<OptionError> (*)(const std::string& source, FormatParams& params,
                                                    std::vector<Notice>& notices);
// The parameters a format keeps from one start of the desktop program to the next.
using LoadSettingsFn = void (*)(const SettingsStore& store, FormatParams& params);
using SaveSettingsFn = void (*)(SettingsStore& store, const FormatParams& params);
// How a parameter dialog ended: confirmed; cancelled by the user (the earlier choice of
// source stays); or refused, the file being unusable (a message has said why, and the
// earlier choice of source is gone).
enum class DialogAnswer { Confirmed, Cancelled, Refused };

// The desktop program's parameter dialog; anything but Confirmed ends the choice of the
// source (it is then not probed). `parent` is the main window.
using ParamDialogFn = DialogAnswer (*)(wxWindow* parent, const std::string& path, FormatParams& params);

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
    // Null for the formats of points, whose points are their outline.
    OutlineFn outline = nullptr;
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
    // Names an earlier target of this format may have beside it that a run does not
    // always write (a table the user did not ask for, a structure file): the run removes
    // those it does not write, so that no old companion stays beside the new file.
    PathsFn formerCompanions = nullptr;
    TransformsFn companionTransforms = nullptr;
    // The parameters: their value before any dialog or option, the batch program's
    // options that set them, and (for parameters that last) the settings they are kept in.
    // Parameters without settings are chosen anew with every source.
    FormatParams defaults;
    std::vector<FormatOption> options;
    ParseOptionsFn parseOptions = nullptr;  // null: the defaults serve every source
    // Finds the parameters in the source itself where a batch gives none of the row's
    // options (a table's columns); null: the options are needed.
    FindParamsFn findParams = nullptr;
    LoadSettingsFn loadSettings = nullptr;
    SaveSettingsFn saveSettings = nullptr;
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
// makes it a failed probe (result 1, with the reason as its problem); the strip is then
// left as found.
Outcome ProbeStrip(const FormatHandler& handler, const std::string& path, const FormatParams& params, int& strip);

// nullptr when the file type has no row.
const FormatHandler* FindFormat(int fileType);
// By the batch program's name (exact) or by a file's extension (any letter case).
const FormatHandler* FindFormatByName(const std::string& cliName);
const FormatHandler* FindFormatByExtension(const std::string& extension);
// The number of rows (the radio box's entries) — one more than the highest type.
int FormatCount();

// The parameters of a row for a source from the options given: the row's defaults, set
// by the row's parsing; an error when the options do not fit. The parsing's notes for
// the user are added to `notices`.
std::optional<OptionError> ParamsFromOptions(const FormatHandler& handler, const OptionValues& given,
                                             const std::string& source, FormatParams& params,
                                             std::vector<Notice>& notices);

// Sets the dialog of a registered row.
void SetFormatDialog(int fileType, ParamDialogFn dialog);

// Defined in formats/: registers every format the program has. Safe to call twice.
void RegisterAllFormats();

// The radio box text of a file type (UTF-8); empty for an unknown type.
const char* FileTypeLabel(int fileType);

}  // namespace mx
