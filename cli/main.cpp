// meridiax-cli: the batch front end. It runs the same probes and the same run as the
// desktop program, with the format parameters given as options.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "cli/TerminalProgress.h"
#include "core/io/FileGuard.h"
#include "core/run/Formats.h"
#include "core/run/Messages.h"
#include "core/io/Problem.h"
#include "core/run/Run.h"
#include "formats/table/DbfTable.h"

namespace {

using namespace mx;

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;  // as a shell reports a program ended by SIGINT

// Set by SIGINT, SIGTERM and SIGPIPE; the runs look at it where they report progress.
std::atomic<bool> g_stop{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

extern "C" void OnStopSignal(int) { g_stop.store(true, std::memory_order_relaxed); }

// An interrupt stops the run, which removes what it wrote, instead of ending the
// process with a half-written target.
void CatchStopSignals() {
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // A reader that goes away (a batch piped into head) stops the run the same way,
    // instead of ending the process in the middle of writing.
    sigaction(SIGPIPE, &sa, nullptr);
}

struct UsageError {
    std::string text;
};

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The format options as given on the command line.
struct Options {
    std::string type;
    std::optional<std::string> from;  // a strip number, utm32 or utm33
    std::string to;
    std::string grid;
    bool zonePrefix = false;
    std::string source, target;
    std::vector<std::string> files;  // SOURCE TARGET, or the sources of a batch
    std::string outputDir;
    std::optional<int> jobs;
    // dbf
    std::string rechtsField, hochField;
    // ascii
    std::string fixed, delimited, columns, decimal;
    std::optional<int> firstLine;
    // companions
    bool noDbf = false, noStr = false, no3d = false, noDim = false;
    bool quiet = false;
};

// "dbf | ascii | ..." from the format table.
std::string TypeNames() {
    std::string names;
    for (int t = 0; t < FormatCount(); ++t) {
        const FormatHandler* h = FindFormat(t);
        if (!h || !h->transform || !*h->cliName) continue;
        if (!names.empty()) names += " | ";
        names += h->cliName;
    }
    return names;
}

void AddFormatOptions(CLI::App& cmd, Options& o) {
    cmd.add_option("--type", o.type, TypeNames() + " (default: from the source's extension)");
    auto* g = "Format options";
    cmd.add_option("--rechts-field", o.rechtsField, "dbf: Rechtswert field, a name or the position among the numeric fields (0-based)")->group(g);
    cmd.add_option("--hoch-field", o.hochField, "dbf: Hochwert field, a name or the position among the numeric fields (0-based)")->group(g);
    cmd.add_option("--fixed", o.fixed, "ascii: fixed widths RFROM:RLEN,HFROM:HLEN (columns from 1)")->group(g);
    cmd.add_option("--delimited", o.delimited, "ascii: separator ; , . or a blank (or semicolon, comma, point, space)")->group(g);
    cmd.add_option("--columns", o.columns, "ascii: field numbers R,H of a delimited table (from 1)")->group(g);
    cmd.add_option("--decimal", o.decimal, "ascii: decimal character . or , (default .)")->group(g);
    cmd.add_option("--first-line", o.firstLine, "ascii: first line to transform (default 1)")->group(g);
    cmd.add_flag("--no-dbf", o.noDbf, "shape: do not copy the .dbf")->group(g);
    cmd.add_flag("--no-str", o.noStr, "spring-net: do not transform the .str")->group(g);
    cmd.add_flag("--no-3d", o.no3d, "spring-net: do not copy the .3d")->group(g);
    cmd.add_flag("--no-dim", o.noDim, "spring-net: do not copy the .dim")->group(g);
}

const FormatHandler& ResolveType(const Options& o) {
    if (!o.type.empty()) {
        const FormatHandler* h = FindFormatByName(Lower(o.type));
        if (!h) throw UsageError{"unknown --type '" + o.type + "'"};
        return *h;
    }
    const FormatHandler* h = FindFormatByExtension(std::filesystem::path(o.source).extension().string());
    if (!h) throw UsageError{"cannot tell the file type from '" + o.source + "'; name it with --type"};
    return *h;
}

// Rejects options that belong to none of the file types of the run.
void CheckOptionsFit(const Options& o, const std::vector<int>& types) {
    auto only = [&](bool given, const char* option, int wanted, const char* name) {
        if (given && std::find(types.begin(), types.end(), wanted) == types.end())
            throw UsageError{std::string(option) + " applies to " + name + " files only"};
    };
    only(!o.rechtsField.empty(), "--rechts-field", kFileDbf, "dbf");
    only(!o.hochField.empty(), "--hoch-field", kFileDbf, "dbf");
    only(!o.fixed.empty(), "--fixed", kFileAscii, "ascii");
    only(!o.delimited.empty(), "--delimited", kFileAscii, "ascii");
    only(!o.columns.empty(), "--columns", kFileAscii, "ascii");
    only(!o.decimal.empty(), "--decimal", kFileAscii, "ascii");
    only(o.firstLine.has_value(), "--first-line", kFileAscii, "ascii");
    only(o.noDbf, "--no-dbf", kFileShape, "shape");
    only(o.noStr, "--no-str", kFileSpringNet, "spring-net");
    only(o.no3d, "--no-3d", kFileSpringNet, "spring-net");
    only(o.noDim, "--no-dim", kFileSpringNet, "spring-net");
}

int PositiveNumber(const std::string& text, const char* what) {
    if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), ::isdigit))
        throw UsageError{std::string(what) + ": '" + text + "' is not a whole number"};
    const int v = std::stoi(text);
    if (v < 1) throw UsageError{std::string(what) + " must be at least 1"};
    return v;
}

std::pair<std::string, std::string> SplitAt(const std::string& text, char c, const char* what) {
    const auto at = text.find(c);
    if (at == std::string::npos || text.find(c, at + 1) != std::string::npos)
        throw UsageError{std::string(what) + ": expected two parts separated by '" + c + "', got '" + text + "'"};
    return {text.substr(0, at), text.substr(at + 1)};
}

AsciiSettings AsciiFromOptions(const Options& o) {
    AsciiSettings s;
    if (o.fixed.empty() == o.delimited.empty())
        throw UsageError{"ascii needs either --fixed or --delimited with --columns"};
    if (o.decimal.empty() || o.decimal == ".") s.icDez = '.';
    else if (o.decimal == ",") s.icDez = ',';
    else throw UsageError{"--decimal must be . or ,"};
    s.lFrom = o.firstLine ? *o.firstLine : 1;
    if (s.lFrom < 1) throw UsageError{"--first-line must be at least 1"};
    if (!o.fixed.empty()) {
        if (!o.columns.empty()) throw UsageError{"--columns goes with --delimited, not with --fixed"};
        auto [r, h] = SplitAt(o.fixed, ',', "--fixed");
        auto [rf, rl] = SplitAt(r, ':', "--fixed");
        auto [hf, hl] = SplitAt(h, ':', "--fixed");
        s.icSep = -1;
        s.rFrom = PositiveNumber(rf, "--fixed");
        s.rLen = PositiveNumber(rl, "--fixed");
        s.hFrom = PositiveNumber(hf, "--fixed");
        s.hLen = PositiveNumber(hl, "--fixed");
        if (s.rFrom == s.hFrom) throw UsageError{"--fixed: Rechtswert and Hochwert cannot start in the same column"};
        return s;
    }
    static const std::map<std::string, int> separators = {
        {";", ';'}, {",", ','}, {".", '.'}, {" ", ' '},
        {"semicolon", ';'}, {"comma", ','}, {"point", '.'}, {"space", ' '},
    };
    auto it = separators.find(Lower(o.delimited));
    if (it == separators.end()) throw UsageError{"--delimited must be one of ; , . or a blank"};
    s.icSep = it->second;
    if (s.icSep == s.icDez) throw UsageError{"the separator and the decimal character must differ"};
    if (o.columns.empty()) throw UsageError{"--delimited needs --columns R,H"};
    auto [r, h] = SplitAt(o.columns, ',', "--columns");
    s.rFrom = PositiveNumber(r, "--columns");
    s.hFrom = PositiveNumber(h, "--columns");
    if (s.rFrom == s.hFrom) throw UsageError{"--columns: Rechtswert and Hochwert cannot be the same field"};
    return s;
}

int DbfField(const std::vector<std::string>& names, const std::string& spec, int fallback, const char* option) {
    if (spec.empty()) return fallback;
    if (std::all_of(spec.begin(), spec.end(), ::isdigit) && spec.size() < 9) {
        const int index = std::stoi(spec);
        if (index >= static_cast<int>(names.size()))
            throw UsageError{std::string(option) + ": the table has no numeric field at position " + spec};
        return index;
    }
    for (size_t i = 0; i < names.size(); ++i)
        if (Lower(names[i]) == Lower(spec)) return static_cast<int>(i);
    throw UsageError{std::string(option) + ": the table has no numeric field named '" + spec + "'"};
}

bool Exists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

// The format parameters of the job; throws UsageError, or returns false with a message
// for a source that cannot serve.
bool BuildParams(const Options& o, int type, FormatParams& p, std::string& error) {
    switch (type) {
    case kFileDbf: {
        std::vector<std::string> names;
        if (!ListDbfNumericFields(o.source, names)) {
            error = LastProblem().empty() ? o.source + ": the dBase table cannot be opened" : LastProblem();
            return false;
        }
        if (names.size() < 2) {
            error = o.source + ": the dBase table has fewer than two numeric fields";
            return false;
        }
        p.dbfFieldRechts = DbfField(names, o.rechtsField, 0, "--rechts-field");
        p.dbfFieldHoch = DbfField(names, o.hochField, 1, "--hoch-field");
        break;
    }
    case kFileAscii: p.ascii = AsciiFromOptions(o); break;
    case kFileShape: p.bCopyDbf = !o.noDbf && Exists(FindCompanion(o.source, "dbf")); break;
    case kFileSpringNet:
        p.bTransformStr = !o.noStr && Exists(FindCompanion(o.source, "str"));
        p.bCopy3d = !o.no3d && Exists(FindCompanion(o.source, "3d"));
        p.bCopyDim = !o.noDim && Exists(FindCompanion(o.source, "dim"));
        break;
    default: break;
    }
    return true;
}

std::string ProblemOr(const std::string& fallback) {
    const std::string p = LastProblem();
    return p.empty() ? fallback : p;
}

// --from and --to: a Gauss–Krüger strip number, or utm32 / utm33.
bool IsUtmName(const std::string& s) { return Lower(s) == "utm32" || Lower(s) == "utm33"; }

CoordSystem SystemOption(const std::string& s, const char* option) {
    if (IsUtmName(s)) return CoordSystem::Utm(std::stoi(s.substr(3)));
    if (!s.empty() && s.size() < 4 && std::all_of(s.begin(), s.end(), ::isdigit))
        return CoordSystem::Gk(std::stoi(s));
    throw UsageError{std::string(option) + " must be a strip number, utm32 or utm33, not '" + s + "'"};
}

// The systems of a run from --from (or what the probe found, `probed`), --to, --grid and
// --zone-prefix. Between two strips the run stays the strip change it always was.
void FillSystems(const Options& o, int probed, RunRequest& r) {
    CoordSystem from = o.from ? SystemOption(*o.from, "--from") : CoordSystem::Gk(probed);
    if (from.IsUtm()) {
        from.zonePrefix = IsProbedUtmZone(probed);
    } else if (probed == kProbedUtmZoneUnknown) {
        throw UsageError{"the source holds UTM coordinates without the zone in front of the easting: give the "
                         "zone with --from utm32 or --from utm33"};
    } else if (IsProbedUtmZone(probed)) {
        from = CoordSystem::Utm(probed, true);
    }
    CoordSystem to = SystemOption(o.to, "--to");
    if (to.IsUtm()) to.zonePrefix = o.zonePrefix || (from.IsUtm() && from.zonePrefix);
    if (from.IsGk() && to.IsGk()) {
        if (!o.grid.empty() || o.zonePrefix) throw UsageError{"--grid and --zone-prefix go with a move to or from UTM"};
        r.stripFrom = from.zone;
        r.stripTo = to.zone;
        const bool neighbour = r.stripFrom >= kFirstStrip && r.stripFrom <= kLastStrip && r.stripTo >= kFirstStrip &&
                               r.stripTo <= kLastStrip &&
                               (r.stripTo == r.stripFrom - 1 || r.stripTo == r.stripFrom + 1);
        if (!neighbour)
            throw UsageError{"--to " + std::to_string(r.stripTo) + " is not a neighbour of strip " +
                             std::to_string(r.stripFrom) + " (strips 1 to 10, one step)"};
        return;
    }
    const auto gkForUtm = [](const CoordSystem& s) { return s.IsUtm() || (s.zone >= 2 && s.zone <= 5); };
    if (!gkForUtm(from) || !gkForUtm(to))
        throw UsageError{"UTM moves go from and to the strips 2 to 5, utm32 and utm33 (strip " +
                         std::to_string(from.IsGk() ? from.zone : to.zone) + " given)"};
    if (from.IsUtm() && to.IsUtm() && from.zone == to.zone)
        throw UsageError{"--from and --to name the same UTM zone"};
    r.systemFrom = from;
    r.systemTo = to;
    r.grid = o.grid;
}

int Probe(const Options& o, const FormatHandler& h, const FormatParams& p, int& strip) {
    ClearProblem();
    if (ProbeStrip(h, o.source, p, strip) != 0) {
        std::cerr << "meridiax-cli: " << ProblemOr(o.source + ": not a usable " + h.cliName + " file") << "\n";
        return kExitFailure;
    }
    return kExitOk;
}

// A source (or a file read with it) that is a folder, a pipe or a device is refused
// before anything opens it: reading a pipe would wait for a writer.
bool RefuseUnreadableSource(const Options& o, int type) {
    const auto odd = FindUnreadableSource(type, o.source, FormatParams());
    if (!odd) return false;
    std::cerr << "meridiax-cli: " << NotRegularFileMessage(odd->first, odd->second) << "\n";
    return true;
}

int CmdProbe(const Options& o) {
    const FormatHandler& h = ResolveType(o);
    if (RefuseUnreadableSource(o, h.type)) return kExitUsage;
    FormatParams params;
    std::string error;
    CheckOptionsFit(o, {h.type});
    if (!BuildParams(o, h.type, params, error)) {
        std::cerr << "meridiax-cli: " << error << "\n";
        return kExitFailure;
    }
    int strip = 0;
    if (int rc = Probe(o, h, params, strip)) return rc;
    if (IsProbedUtmZone(strip))
        std::cout << "utm" << strip << " (zone in front of the easting)\n";
    else if (strip == kProbedUtmZoneUnknown)
        std::cout << "utm (a UTM coordinate without the zone: give --from utm32 or --from utm33)\n";
    else
        std::cout << strip << "\n";
    return kExitOk;
}

int CmdTransform(const Options& o) {
    const FormatHandler& h = ResolveType(o);
    if (RefuseUnreadableSource(o, h.type)) return kExitUsage;
    RunRequest r;
    r.fileType = h.type;
    r.source = o.source;
    r.target = o.target;
    std::string error;
    CheckOptionsFit(o, {h.type});
    if (!BuildParams(o, h.type, r.params, error)) {
        std::cerr << "meridiax-cli: " << error << "\n";
        return kExitFailure;
    }
    int probed = 0;
    if (!o.from) {
        if (int rc = Probe(o, h, r.params, probed)) return rc;
    } else if (IsUtmName(*o.from)) {
        ClearProblem();
        if (ProbeStrip(h, o.source, r.params, probed) != 0) probed = 0;  // the form only
    }
    FillSystems(o, probed, r);

    ClearProblem();
    TerminalProgress host(!o.quiet && isatty(fileno(stderr)), stderr);
    host.SetStopFlag(&g_stop);
    const RunResult result = ExecuteRun(r, host);
    switch (result.status) {
    case RunStatus::Done:
        if (!o.quiet) std::cout << result.statusMessage << "\n";
        return kExitOk;
    case RunStatus::Cancelled:
        std::cerr << "meridiax-cli: interrupted; the files of the run are removed\n";
        return kExitInterrupted;
    case RunStatus::SamePath:
        std::cerr << "meridiax-cli: the target must differ from the source\n";
        return kExitUsage;
    case RunStatus::Collision:
        std::cerr << "meridiax-cli: refusing to run: it would overwrite " << result.detail
                  << ", which it reads\n";
        return kExitUsage;
    case RunStatus::WriteCollision:
        std::cerr << "meridiax-cli: refusing to run: it would write " << result.detail << " and " << result.other
                  << ", which are one file\n";
        return kExitUsage;
    case RunStatus::NotRegularFile:
        std::cerr << "meridiax-cli: refusing to run: " << NotRegularFileMessage(result.detail, result.kind) << "\n";
        return kExitUsage;
    case RunStatus::NoFormat:
        std::cerr << "meridiax-cli: " << h.cliName << " files cannot be transformed\n";
        return kExitFailure;
    case RunStatus::Failed: break;
    }
    std::cerr << "meridiax-cli: transformation failed: " << ProblemOr(o.source + ": the file could not be transformed")
              << "\n";
    return kExitFailure;
}


// ---- batch: many sources into one folder ---------------------------------------------

// The name of the file a message concerns, per thread: the runs of a batch work side
// by side.
thread_local std::string t_currentFile;

// Messages of the formats, one whole line per call and named after their file.
class BatchMessageSink : public MessageSink {
public:
    void ShowMessage(const std::string& text, const std::string& caption, MessageKind) override {
        std::string flat = text;
        for (char& c : flat)
            if (c == '\n') c = ' ';
        const std::string line = (t_currentFile.empty() ? "" : t_currentFile + ": ") + caption + ": " + flat + "\n";
        std::fputs(line.c_str(), stderr);
    }
};

struct BatchItem {
    std::string source;
    std::string name;  // the file name, for the result line
    RunRequest request;
    bool ready = false;  // prepared; runs unless the batch is stopped
    std::string error;   // why it cannot run, when not ready
    RunResult result;
    bool ran = false;
};

// A reason without the file's own path in front of it: the result line names the file.
std::string WithoutPath(const std::string& source, std::string text) {
    if (text.compare(0, source.size(), source) == 0 && text.size() > source.size() + 2 &&
        (text[source.size()] == ':' || text[source.size()] == ','))
        text = text.substr(source.size() + 2);
    return text;
}

// The reason noted for a file's failure.
std::string ProblemText(const std::string& source, const std::string& fallback) {
    const std::string p = LastProblem();
    return WithoutPath(source, p.empty() ? fallback : p);
}

// Type, parameters and strips of one source; false with item.error when it cannot run.
bool PrepareItem(const Options& o, BatchItem& item) {
    Options one = o;
    one.source = item.source;
    try {
        const FormatHandler& h = ResolveType(one);
        // Never probed when it is a pipe or a folder: the probe would wait or fail blindly.
        if (auto odd = FindUnreadableSource(h.type, item.source, FormatParams())) {
            item.error = odd->first == item.source ? std::string("is ") + KindNameEnglish(odd->second) +
                                                         ", not a regular file"
                                                   : NotRegularFileMessage(odd->first, odd->second);
            return false;
        }
        RunRequest& r = item.request;
        r.fileType = h.type;
        r.source = item.source;
        r.target = (std::filesystem::path(o.outputDir) / item.name).string();
        std::string error;
        if (!BuildParams(one, h.type, r.params, error)) {
            item.error = WithoutPath(item.source, error);
            return false;
        }
        int probed = 0;
        if (!o.from || IsUtmName(*o.from)) {
            ClearProblem();
            if (ProbeStrip(h, item.source, r.params, probed) != 0) {
                if (!o.from) {
                    item.error = ProblemText(item.source, std::string("not a usable ") + h.cliName + " file");
                    return false;
                }
                probed = 0;  // --from utm..: the probe tells only the form of the eastings
            }
        }
        FillSystems(o, probed, r);
    } catch (const UsageError& e) {
        item.error = e.text;
        return false;
    }
    return true;
}

// Refuses a batch that would write one file twice, or over a file that any of its runs
// reads; empty when the batch may go ahead.
std::string CheckBatchFiles(const std::vector<BatchItem>& items) {
    std::vector<std::string> allReads;
    std::vector<std::pair<std::string, const BatchItem*>> allWrites;
    for (const BatchItem& item : items) {
        allReads.push_back(item.source);
        if (!item.ready) continue;
        std::vector<std::string> reads, writes;
        PlanRunFiles(item.request, reads, writes);
        allReads.insert(allReads.end(), reads.begin(), reads.end());
        for (const auto& w : writes) allWrites.emplace_back(w, &item);
    }
    // One key per file: the letter-case-free absolute path, and device and inode for a
    // file that exists (a link to another target is the same file).
    std::unordered_map<std::string, const BatchItem*> seen;
    for (const auto& [path, item] : allWrites) {
        std::vector<std::string> keys;
        std::error_code ec;
        std::string name = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec).string();
        if (name.empty()) name = path;
        keys.push_back("path:" + Lower(name));
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0)
            keys.push_back("file:" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino));
        for (const std::string& key : keys) {
            auto [at, fresh] = seen.emplace(key, item);
            if (!fresh && at->second != item)
                return path + " would be written twice (from " + at->second->source + " and " + item->source + ")";
        }
    }
    std::vector<std::string> writes;
    for (const auto& w : allWrites) writes.push_back(w.first);
    if (auto hit = FindCollision(allReads, writes)) return "it would overwrite " + hit->first + ", which it reads";
    return std::string();
}

std::string ResultLine(const BatchItem& item) {
    if (!item.ready) return item.name + ": Fehler: " + item.error;
    const RunResult& r = item.result;
    switch (r.status) {
    case RunStatus::Done: {
        const FormatHandler* h = FindFormat(item.request.fileType);
        const SuccessMessage kind = h ? h->success : SuccessMessage::Points;
        if (kind == SuccessMessage::Plain) return item.name + ": transformiert";
        if (kind == SuccessMessage::OnePoint || r.count == 1) return item.name + ": 1 Punkt";
        return item.name + ": " + std::to_string(r.count) + " Punkte";
    }
    case RunStatus::Cancelled: return item.name + ": abgebrochen";
    case RunStatus::SamePath:
    case RunStatus::Collision: return item.name + ": Fehler: the target would overwrite a file the run reads";
    case RunStatus::NoFormat: return item.name + ": Fehler: this file type cannot be transformed";
    case RunStatus::WriteCollision:
        return item.name + ": Fehler: the run would write " + r.detail + " and " + r.other + ", which are one file";
    case RunStatus::NotRegularFile: return item.name + ": Fehler: " + NotRegularFileMessage(r.detail, r.kind);
    case RunStatus::Failed: break;
    }
    return item.name + ": Fehler: " + item.error;
}

int CmdBatch(const Options& call) {
    if (call.files.empty()) throw UsageError{"--output-dir needs at least one SOURCE"};
    // The options every file shares; each file copies them with its own source.
    Options o = call;
    o.files.clear();
    const int jobs = o.jobs ? *o.jobs : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    if (jobs < 1) throw UsageError{"-j must be at least 1"};

    std::vector<BatchItem> items(call.files.size());
    for (size_t i = 0; i < items.size(); ++i) {
        items[i].source = call.files[i];
        items[i].name = std::filesystem::path(call.files[i]).filename().string();
    }
    // Options that fit none of the files are a mistake of the call, not of a file.
    std::vector<int> types;
    for (const BatchItem& item : items) {
        Options one = o;
        one.source = item.source;
        try {
            types.push_back(ResolveType(one).type);
        } catch (const UsageError&) {
            if (!o.type.empty()) throw;  // an unknown --type
        }
    }
    CheckOptionsFit(o, types);

    for (BatchItem& item : items) item.ready = PrepareItem(o, item);
    if (const std::string refusal = CheckBatchFiles(items); !refusal.empty()) {
        std::cerr << "meridiax-cli: refusing to run: " << refusal << "\n";
        return kExitUsage;
    }
    std::error_code ec;
    std::filesystem::create_directories(o.outputDir, ec);
    if (!std::filesystem::is_directory(o.outputDir, ec)) {
        std::cerr << "meridiax-cli: cannot create the folder " << o.outputDir << "\n";
        return kExitFailure;
    }

    BatchMessageSink sink;
    MessageSink* previousSink = SetMessageSink(&sink);
    std::mutex outputLock;
    auto report = [&](const BatchItem& item) {
        const bool ok = item.ready && item.result.status == RunStatus::Done;
        if (o.quiet && ok) return;
        const std::string line = ResultLine(item) + "\n";
        std::lock_guard<std::mutex> lock(outputLock);
        std::fputs(line.c_str(), stdout);
        std::fflush(stdout);
    };
    // The files that cannot run are reported first; the others as they finish.
    for (const BatchItem& item : items)
        if (!item.ready) report(item);

    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (;;) {
            const size_t i = next.fetch_add(1);
            if (i >= items.size()) return;
            BatchItem& item = items[i];
            if (!item.ready || g_stop.load()) continue;
            t_currentFile = item.name;
            TerminalProgress host(false, stderr);
            host.SetStopFlag(&g_stop);
            host.SetLabel(item.name);
            ClearProblem();
            item.result = ExecuteRun(item.request, host);
            item.ran = true;
            if (item.result.status == RunStatus::Failed)
                item.error = ProblemText(item.source, "the file could not be transformed");
            t_currentFile.clear();
            report(item);
        }
    };
    std::vector<std::thread> threads;
    const size_t count = std::min(items.size(), static_cast<size_t>(jobs));
    for (size_t t = 1; t < count; ++t) threads.emplace_back(worker);
    worker();
    for (auto& t : threads) t.join();
    SetMessageSink(previousSink);

    size_t done = 0, failed = 0, stopped = 0;
    for (const BatchItem& item : items) {
        if (item.ready && item.ran && item.result.status == RunStatus::Done) ++done;
        else if (item.ready && (!item.ran || item.result.status == RunStatus::Cancelled)) ++stopped;
        else ++failed;
    }
    if (!o.quiet || failed || stopped) {
        std::string summary = std::to_string(items.size()) + (items.size() == 1 ? " Datei: " : " Dateien: ") +
                              std::to_string(done) + " transformiert, " + std::to_string(failed) + " mit Fehler";
        if (stopped) summary += ", " + std::to_string(stopped) + " abgebrochen";
        std::cout << summary << "\n";
    }
    if (g_stop.load() && stopped) return kExitInterrupted;
    return failed ? kExitFailure : kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    RegisterAllFormats();

    CLI::App app{"Moves Gauss-Krueger coordinates (Bessel, 3-degree strips) to the neighbouring strip.",
                 "meridiax-cli"};
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("meridiax-cli ") + MERIDIAX_VERSION);
    Options o;
    app.add_flag("-q,--quiet", o.quiet, "no progress bar and no success message");

    CLI::App* probe = app.add_subcommand("probe", "print the strip of the source's first coordinate");
    AddFormatOptions(*probe, o);
    probe->add_option("SOURCE", o.source, "source file")->required();

    CLI::App* transform = app.add_subcommand(
        "transform",
        "move the source to a neighbouring strip; with --output-dir, move every SOURCE into DIR under its own "
        "name, with its companions");
    AddFormatOptions(*transform, o);
    transform->add_option("--from", o.from, "source strip, or utm32 | utm33 (default: found in the data)");
    transform->add_option("--to", o.to, "target strip (a neighbour of the source strip, or 2 to 5 from UTM), or "
                                        "utm32 | utm33")->required();
    transform->add_option("--grid", o.grid, "NTv2 datum shift grid for moves to and from UTM, a file on PROJ's "
                                            "search path or a path (default: BETA2007.gsb)");
    transform->add_flag("--zone-prefix", o.zonePrefix, "write UTM eastings with the zone number in front "
                                                        "(default: as the source writes them, else without)");
    transform->add_option("--output-dir", o.outputDir, "folder for the targets of one or more SOURCEs");
    transform->add_option("-j,--jobs", o.jobs, "with --output-dir: files moved at once (default: the number of cores)");
    transform->add_option("FILES", o.files, "SOURCE TARGET (target overwritten), or with --output-dir: SOURCE...")
        ->required();
    for (CLI::App* sub : {probe, transform}) sub->add_flag("-q,--quiet", o.quiet, "no progress bar and no success message");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << "meridiax-cli: " << e.what() << "\nRun 'meridiax-cli --help' for the usage.\n";
        return kExitUsage;
    }

    CatchStopSignals();
    try {
        if (probe->parsed()) return CmdProbe(o);
        if (!o.outputDir.empty()) return CmdBatch(o);
        if (o.jobs) throw UsageError{"-j goes with --output-dir"};
        if (o.files.size() != 2) throw UsageError{"transform needs SOURCE and TARGET, or --output-dir DIR SOURCE..."};
        o.source = o.files[0];
        o.target = o.files[1];
        return CmdTransform(o);
    } catch (const UsageError& e) {
        std::cerr << "meridiax-cli: " << e.text << "\nRun 'meridiax-cli --help' for the usage.\n";
        return kExitUsage;
    }
}
