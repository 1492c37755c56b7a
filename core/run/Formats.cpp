#include "core/run/Formats.h"

#include <cctype>
#include <vector>

#include "core/io/CommitJournal.h"
#include "core/io/Problem.h"
#include "core/io/CNumber.h"
#include "core/io/Translate.h"

namespace mx {
namespace {

std::vector<FormatHandler>& Table() {
    static std::vector<FormatHandler> table;
    return table;
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

void RegisterFormat(const FormatHandler& handler) {
    if (handler.type < 0) return;
    auto& table = Table();
    if (static_cast<size_t>(handler.type) >= table.size()) {
        const size_t old = table.size();
        table.resize(handler.type + 1);
        // A new row starts with type 0 and would pass for a real one. Registering type 5 in an
        // empty table marks rows 0 to 4 this way, and row 5 is then overwritten below.
        for (size_t i = old; i < table.size(); ++i) table[i].type = -1;  // no row yet
    }
    // Read before the row is overwritten, so that registering a type again without a dialog keeps
    // the one set by SetFormatDialog().
    const ParamDialogFn dialog = table[handler.type].type == handler.type ? table[handler.type].dialog : nullptr;
    table[handler.type] = handler;
    if (!handler.dialog) table[handler.type].dialog = dialog;
}

Outcome ProbeStrip(const FormatHandler& handler, const std::string& path, const FormatParams& params, int& strip) {
    if (!handler.probe) return Outcome(1, Problem{path, 0, Tr("the strip of this file type cannot be found")});
    // A commit a killed run left half-done in the source's folder is settled first, so
    // that the probe never reads a mix of old and new files.
    const size_t slash = path.find_last_of('/');
    // What a probe throws (bad_alloc on a line too long to be held, ...) is its failure.
    Outcome out;
    try {
        RecoverFolder(slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash));
        out = handler.probe(path, params, strip);
    } catch (...) {
        return Outcome(1, ProblemOfException(path, std::current_exception()));
    }
    if (out.result != 0) return out;
    if (strip >= kFirstStrip && strip <= kLastStrip) return out;
    // An easting with the zone number in front is a UTM coordinate of that zone; a plain
    // six-digit one a UTM coordinate whose zone the user gives.
    if (IsProbedUtm(strip)) return out;
    return out.Fail(path, 0,
                    FormatC(Tr("the first coordinate lies in strip %d, not in one of the strips %d to %d"), strip,
                            kFirstStrip, kLastStrip));
}

const FormatHandler* FindFormat(int fileType) {
    const auto& table = Table();
    if (fileType < 0 || static_cast<size_t>(fileType) >= table.size()) return nullptr;
    const FormatHandler& h = table[fileType];
    return h.type == fileType ? &h : nullptr;
}

const FormatHandler* FindFormatByName(const std::string& cliName) {
    // Rows without a batch name hold "", which an empty argument would match.
    if (cliName.empty()) return nullptr;
    for (const auto& h : Table())
        if (h.type >= 0 && cliName == h.cliName) return &h;
    return nullptr;
}

const FormatHandler* FindFormatByExtension(const std::string& extension) {
    // Only the argument is lowered; a row's extension with capitals would never match.
    const std::string ext = Lower(extension);
    if (ext.empty()) return nullptr;
    for (const auto& h : Table())
        if (h.type >= 0)
            for (const auto& e : h.extensions)
                if (e == ext) return &h;
    return nullptr;
}

// Gaps count too: type 10 alone gives 11.
int FormatCount() { return static_cast<int>(Table().size()); }

std::optional<OptionError> ParamsFromOptions(const FormatHandler& handler, const OptionValues& given,
                                             const std::string& source, FormatParams& params,
                                             std::vector<Notice>& notices) {
    // Defaults come first, so the parser starts from them; without a parser the given options are
    // ignored.
    params = handler.defaults;
    if (!handler.parseOptions) return std::nullopt;
    return handler.parseOptions(given, source, params, notices);
}

void SetFormatDialog(int fileType, ParamDialogFn dialog) {
    auto& table = Table();
    if (fileType >= 0 && static_cast<size_t>(fileType) < table.size() && table[fileType].type == fileType)
        table[fileType].dialog = dialog;
}

const char* FileTypeLabel(int fileType) {
    const FormatHandler* h = FindFormat(fileType);
    return h ? h->label : "";
}

}  // namespace mx
