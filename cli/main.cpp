// meridiax-cli: the batch front end. It runs the same probes and the same run as the
// desktop program, with the format parameters given as the formats' own options, and
// speaks the language of the user's locale.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "cli/TerminalProgress.h"
#include "core/geo/CoordSystem.h"
#include "core/geo/GeodeticSystem.h"
#include "core/io/CNumber.h"
#include "core/io/FileGuard.h"
#include "core/run/Formats.h"
#include "core/io/Problem.h"
#include "core/io/Translate.h"
#include "core/run/Batch.h"
#include "core/run/Request.h"
#include "core/run/GridChoice.h"
#include "formats/SourceSystem.h"
#include "core/run/Run.h"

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

// One line on stderr, after the program's name.
void Say(const std::string& text) { std::cerr << "meridiax-cli: " << text << "\n"; }

// 0 to 9, whatever the locale, for any char (std::isdigit takes no negative char).
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The call as given on the command line.
struct Call {
    std::string type;
    std::string from, to;  // strips (or utm32, utm33), checked as text before they are numbers
    std::string grid;      // the datum shift grid of a move to or from UTM
    std::string fromSystem, toSystem;  // the geodetic systems of Gauss–Krüger strips (dhdn, 42/83, ...)
    std::string gridDir;               // a folder of the user's grids, looked in before PROJ's
    bool zonePrefix = false;
    std::string source, target;
    std::vector<std::string> files;  // SOURCE TARGET, or the sources of a batch
    std::string outputDir;
    std::string jobs;
    OptionValues formatOptions;  // the options of the formats that were given
    bool quiet = false;
    bool noClobber = false;
    // A batch: its targets beside the sources, its list of sources, its report, its share.
    bool beside = false;
    std::string filesFrom;
    std::string report;
    std::string shard;
    bool resume = false;
    std::vector<std::string> reportFiles;  // report merge OUT IN...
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

// The options that the formats declare, each once, in the order of the table.
std::vector<FormatOption> DeclaredOptions() {
    std::vector<FormatOption> options;
    for (int t = 0; t < FormatCount(); ++t)
        if (const FormatHandler* h = FindFormat(t); h && *h->cliName)
            for (const FormatOption& o : h->options)
                if (std::none_of(options.begin(), options.end(),
                                 [&](const FormatOption& seen) { return std::string(seen.name) == o.name; }))
                    options.push_back(o);
    return options;
}

// The formats that declare an option.
std::vector<const FormatHandler*> FormatsDeclaring(const std::string& name) {
    std::vector<const FormatHandler*> rows;
    for (int t = 0; t < FormatCount(); ++t)
        if (const FormatHandler* h = FindFormat(t); h && *h->cliName)
            if (std::any_of(h->options.begin(), h->options.end(), [&](const FormatOption& o) { return name == o.name; }))
                rows.push_back(h);
    return rows;
}

// "dbf", or "dbf or ascii" for an option that several formats declare.
std::string FormatNames(const std::vector<const FormatHandler*>& rows, const std::string& between) {
    std::string names;
    for (const FormatHandler* h : rows) names += (names.empty() ? "" : between) + h->cliName;
    return names;
}

// The formats' options on the command line of a subcommand.
class FormatOptions {
public:
    FormatOptions() {
        for (const FormatOption& o : DeclaredOptions()) entries_.push_back(Entry{o, std::string(), {}});
    }
    FormatOptions(const FormatOptions&) = delete;
    FormatOptions& operator=(const FormatOptions&) = delete;

    void AddTo(CLI::App& cmd) {
        for (Entry& e : entries_) {
            const std::string name = std::string("--") + e.option.name;
            const std::string help = FormatNames(FormatsDeclaring(e.option.name), ", ") + ": " + Tr(e.option.help);
            CLI::Option* option = e.option.isFlag ? cmd.add_flag(name, help)
                                                  : cmd.add_option(name, e.value, help)->type_name(Tr(e.option.value));
            option->group(Tr("Format options"));
            e.bound.push_back(option);
        }
    }

    // The options given: a switch, or an option with a value that is not empty.
    OptionValues Given() const {
        OptionValues given;
        for (const Entry& e : entries_)
            for (const CLI::Option* option : e.bound)
                if (option->count() > 0 && (e.option.isFlag || !e.value.empty()))
                    given[e.option.name] = e.option.isFlag ? std::string() : e.value;
        return given;
    }

private:
    struct Entry {
        FormatOption option;
        std::string value;
        std::vector<CLI::Option*> bound;
    };
    std::list<Entry> entries_;  // CLI11 keeps references to the values
};

// Rejects options that belong to none of the file types of the run.
void CheckOptionsFit(const OptionValues& given, const std::vector<int>& types) {
    for (const FormatOption& o : DeclaredOptions()) {
        if (!given.count(o.name)) continue;
        const std::vector<const FormatHandler*> rows = FormatsDeclaring(o.name);
        const bool fits = std::any_of(rows.begin(), rows.end(), [&](const FormatHandler* h) {
            return std::find(types.begin(), types.end(), h->type) != types.end();
        });
        if (!fits)
            throw UsageError{TrFormat(Tr("--%s applies to %s files only"), o.name, FormatNames(rows, Tr(" or ")).c_str())};
    }
}

// --from and --to: a Gauss–Krüger strip number, or utm32 / utm33, checked as text, so
// that no number out of range is ever computed with.
bool IsUtmName(const std::string& s) { return Lower(s) == "utm32" || Lower(s) == "utm33"; }

CoordSystem SystemOption(const std::string& s, const char* option) {
    CoordSystem system;
    switch (ParseSystemName(s, system)) {
    case SystemProblem::None: return system;
    case SystemProblem::NotAUtmZone:
        throw UsageError{TrFormat(Tr("%s: '%s' is no UTM zone of the program (utm32 or utm33)"), option, s.c_str())};
    default: break;
    }
    throw UsageError{TrFormat(Tr("%s: '%s' is not a strip (the strips are %d to %d)"), option, s.c_str(), kFirstStrip,
                              kLastStrip)};
}

// A name that --from-system or --to-system does not know.
UsageError UnknownSystem(const char* option, const std::string& name) {
    return UsageError{TrFormat(Tr("%s: '%s' is not a system of the program (dhdn, 42/83, 42/83-6, rd83, pd83)"), option,
                               name.c_str())};
}

// The systems of a run from --from (or what the probe found, `probed`), --to, --grid,
// --zone-prefix, --from-system and --to-system. Between two DHDN strips the run stays the
// strip change it always was.
//
// Without --from-system, a source that names its system (`named`: its .prj or GeoTIFF
// keys, NamedSystemOf()) gives the datum of its strips, where the strip it names is the
// one its numbers show.
void FillSystems(const Call& c, int probed, RunRequest& r, const std::optional<CoordSystem>& named = std::nullopt) {
    std::optional<CoordSystem> given;
    if (!c.from.empty()) given = SystemOption(c.from, "--from");
    CoordSystem to = SystemOption(c.to, "--to");
    CoordSystem from;
    SystemProblem problem = SourceSystem(given, probed, from);
    CoordSystem probe;
    if (!c.fromSystem.empty() && !ApplyGeodeticName(c.fromSystem, probe)) throw UnknownSystem("--from-system", c.fromSystem);
    if (!c.toSystem.empty() && !ApplyGeodeticName(c.toSystem, probe)) throw UnknownSystem("--to-system", c.toSystem);
    if (problem == SystemProblem::None) problem = ApplySystems(c.fromSystem, c.toSystem, named, from, to);
    if (problem == SystemProblem::None) problem = SetSystems(from, to, c.zonePrefix, c.grid, r);
    if (problem != SystemProblem::None) throw UsageError{SystemProblemText(problem, from, to)};
}

// The system the source names itself, when --from-system does not name one; said when it
// is not DHDN (a run that follows the file's own words instead of the default).
std::optional<CoordSystem> NamedSystem(const Call& c, const std::string& source, int fileType) {
    if (!c.fromSystem.empty()) return std::nullopt;
    std::string where;
    std::optional<CoordSystem> named = SystemNamedBy(source, fileType, where);
    if (named && named->IsGk() && named->datum != Datum::Dhdn && !c.quiet)
        Say(TrFormat(Tr("%s names its system in %s: %s"), source.c_str(), where.c_str(), named->Name().c_str()));
    return named;
}

// --quiet: the formats' notes (which fields a table's coordinates come from) are left
// out; warnings and errors are not.
bool g_quiet = false;

// The name of the file a message concerns, per thread: the runs of a batch work side
// by side. Empty outside a batch.
thread_local std::string t_currentFile;

// The formats' warnings and notes on stderr, one whole line each ("Warnung: ..."), after
// the name of their file in a batch.
void ShowNotices(const std::vector<Notice>& notices) {
    for (const Notice& n : notices) {
        if (g_quiet && n.kind == MessageKind::Information) continue;
        std::string flat = n.text;
        std::replace(flat.begin(), flat.end(), '\n', ' ');
        const std::string line = (t_currentFile.empty() ? "" : t_currentFile + ": ") + n.caption + ": " + flat + "\n";
        std::fputs(line.c_str(), stderr);
    }
}

// What the probe of a source says about its system: the strip (or UTM code) found;
// with --from utm.. only the form of the eastings is asked for.
int ProbedSystem(const FormatHandler& h, const std::string& source, const FormatParams& params) {
    int probed = 0;
    const Outcome probe = ProbeStrip(h, source, params, probed);
    ShowNotices(probe.notices);
    if (probe.result != 0) probed = 0;
    return probed;
}

// "<path> is a folder, not a regular file"
std::string NotRegularFileText(const std::string& path, FileKind kind) {
    if (kind == FileKind::Other) return TrFormat(Tr("%s is not a regular file"), path.c_str());
    return TrFormat(Tr("%s is %s, not a regular file"), path.c_str(), Tr(KindNameEnglish(kind)));
}

const FormatHandler& ResolveType(const std::string& type, const std::string& source) {
    if (!type.empty()) {
        const FormatHandler* h = FindFormatByName(Lower(type));
        if (!h) throw UsageError{TrFormat(Tr("unknown --type '%s'"), type.c_str())};
        return *h;
    }
    const FormatHandler* h = FindFormatByExtension(std::filesystem::path(source).extension().string());
    if (!h) throw UsageError{TrFormat(Tr("cannot tell the file type from '%s'; name it with --type"), source.c_str())};
    return *h;
}

// A folder, a pipe or a device (the source, or a file read with it) is refused before
// anything opens it: reading a pipe would wait for a writer. Empty when there is none.
std::string OddFileText(const FormatHandler& h, const std::string& source) {
    if (auto odd = FindUnreadableSource(h.type, source, h.defaults)) return NotRegularFileText(odd->first, odd->second);
    return std::string();
}

// A source that cannot be opened, with the system's reason, before a format tries
// (each would say it in its own words); empty when it can be opened, or when the format
// finds it under another name (a table under ".dbf").
std::string CannotOpenText(const FormatHandler& h, const std::string& source) {
    const int fd = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return std::string();
    }
    const int error = errno;
    if (error == ENOENT && h.extraReads)
        for (const std::string& other : h.extraReads(source, h.defaults))
            if (KindOfPath(other) == FileKind::Regular) return std::string();
    return TrFormat(Tr("%s: cannot be opened (%s)"), source.c_str(), std::strerror(error));
}

// The parameters of the format for the source from the options, for a source that can be
// opened; throws UsageError for a mistake of the call, returns false with a message for a
// source that cannot serve.
bool BuildParams(const Call& c, const FormatHandler& h, const std::string& source, FormatParams& params,
                 std::string& error) {
    std::vector<Notice> notices;
    auto refused = ParamsFromOptions(h, c.formatOptions, source, params, notices);
    ShowNotices(notices);
    if (refused && refused->usage) throw UsageError{refused->text};
    error = CannotOpenText(h, source);
    if (!error.empty()) return false;
    if (refused) error = refused->text;
    return !refused;
}

std::string ProblemOr(const Problem& problem, const std::string& fallback) {
    const std::string p = problem.Text();
    return p.empty() ? fallback : p;
}

int Probe(const std::string& source, const FormatHandler& h, const FormatParams& p, int& strip) {
    const Outcome probe = ProbeStrip(h, source, p, strip);
    ShowNotices(probe.notices);
    if (probe.result != 0) {
        Say(ProblemOr(probe.problem, TrFormat(Tr("%s: not a usable %s file"), source.c_str(), h.cliName)));
        return kExitFailure;
    }
    return kExitOk;
}

// The type of a single source and its parameters; an exit code other than kExitOk when
// it cannot serve.
int PrepareSingle(const Call& c, const FormatHandler*& type, FormatParams& params) {
    const FileKind kind = KindOfPath(c.source);
    if (!IsUsableKind(kind)) {
        Say(NotRegularFileText(c.source, kind));
        return kExitUsage;
    }
    const FormatHandler& h = ResolveType(c.type, c.source);
    type = &h;
    CheckOptionsFit(c.formatOptions, {h.type});
    if (const std::string odd = OddFileText(h, c.source); !odd.empty()) {
        Say(odd);
        return kExitUsage;
    }
    std::string error;
    if (!BuildParams(c, h, c.source, params, error)) {
        Say(error);
        return kExitFailure;
    }
    return kExitOk;
}

int CmdProbe(const Call& c) {
    const FormatHandler* h = nullptr;
    FormatParams params;
    if (int rc = PrepareSingle(c, h, params)) return rc;
    int strip = 0;
    if (int rc = Probe(c.source, *h, params, strip)) return rc;
    if (IsProbedUtmZone(strip))
        std::cout << "utm" << strip << " " << Tr("(zone in front of the easting)") << "\n";
    else if (IsProbedUtmPlainZone(strip))
        std::cout << "utm" << ProbedUtmZone(strip) << "\n";
    else if (strip == kProbedUtmZoneUnknown)
        std::cout << "utm " << Tr("(a UTM coordinate without the zone: give --from utm32 or --from utm33)") << "\n";
    else
        std::cout << strip << "\n";
    std::cout.flush();
    // Which system the strip is one of: the one the file names where that is not DHDN's
    // (which a run takes anyway; at a terminal that one too), or, at a terminal, that its
    // numbers cannot tell. Scripts read the strip alone on standard output.
    if (c.quiet) return kExitOk;
    std::string where;
    const std::optional<CoordSystem> named = SystemNamedBy(c.source, h->type, where);
    const bool terminal = isatty(fileno(stderr));
    if (named && ((named->IsGk() && named->datum != Datum::Dhdn) || terminal)) {
        const std::string name = named->IsGk() && named->datum == Datum::Dhdn && named->width == 3
                                     ? std::string(SystemOf(Datum::Dhdn).label) + " " + named->Name()
                                     : named->Name();
        Say(TrFormat(Tr("%s names its system in %s: %s"), c.source.c_str(), where.c_str(), name.c_str()));
    } else if (!named && !IsProbedUtm(strip) && terminal) {
        std::cerr << Tr("note: nothing in the file names its system, and the numbers do not tell DHDN from 42/83, "
                        "RD/83 and PD/83 strips; transform takes DHDN unless --from-system names another (42/83, "
                        "42/83-6, rd83, pd83)")
                  << "\n";
    }
    return kExitOk;
}

// meridiax-cli grids: every grid of the folders, finest first within each system, with
// the system it shifts from (the grids a run chooses from), how that was known, where it
// applies and its path.
int CmdGrids(const Call& c) {
    std::vector<std::string> skipped;
    const GridCatalogue catalogue = GridCatalogue::Scan(GridFolders(c.gridDir), false, &skipped);
    auto show = [](const CatalogueGrid& g) {
        const char* system = g.datum                                        ? SystemOf(*g.datum).label
                             : g.known == GridSystem::Known::Contradicted ? Tr("(name and header disagree: used only with --grid)")
                                                                          : Tr("(system not known: used only with --grid)");
        std::cout << g.grid->Name() << "\t" << system << "\t" << g.how << "\t" << g.grid->CoverText() << "\t" << g.path
                  << "\n";
    };
    for (const GeodeticSystem& s : GeodeticSystems())
        for (const CatalogueGrid* g : catalogue.For(s.datum)) show(*g);
    for (const CatalogueGrid& g : catalogue.Grids())
        if (!g.datum) show(g);
    if (catalogue.Grids().empty()) Say(Tr("no datum shift grid is installed"));
    return kExitOk;
}

// The first file of the run that exists already, for --no-clobber.
std::optional<std::string> ExistingTarget(const RunRequest& r) {
    std::vector<std::string> reads, writes;
    PlanRunFiles(r, reads, writes);
    for (const std::string& w : writes) {
        struct stat st {};
        if (!w.empty() && ::lstat(w.c_str(), &st) == 0) return w;
    }
    return std::nullopt;
}

int CmdTransform(const Call& c) {
    RunRequest r;
    r.source = c.source;
    r.target = c.target;
    SystemOption(c.to, "--to");
    if (!c.from.empty()) FillSystems(c, 0, r);  // a mistake of the call, before any file is opened
    const FormatHandler* h = nullptr;
    if (int rc = PrepareSingle(c, h, r.params)) return rc;
    r.fileType = h->type;
    int probed = 0;
    if (c.from.empty()) {
        if (int rc = Probe(c.source, *h, r.params, probed)) return rc;
    } else if (IsUtmName(c.from)) {
        probed = ProbedSystem(*h, c.source, r.params);
    }
    FillSystems(c, probed, r, NamedSystem(c, c.source, h->type));
    r.noClobber = c.noClobber;
    if (c.noClobber)
        if (auto existing = ExistingTarget(r)) {
            Say(TrFormat(Tr("refusing to run: %s exists already (--no-clobber)"), existing->c_str()));
            return kExitUsage;
        }

    TerminalProgress host(!c.quiet && isatty(fileno(stderr)), stderr);
    host.SetStopFlag(&g_stop);
    const GridCatalogue grids = GridCatalogue::Scan(GridFolders(c.gridDir), true);
    std::string datumChange;
    bool chosen = false;
    const RunResult result = ExecuteRunWithGrid(r, host, grids, datumChange, chosen);
    ShowNotices(result.notices);
    switch (result.status) {
    case RunStatus::Done:
        if (!c.quiet) {
            std::cout << SuccessMessageFor(h->success, result.count) << "\n";
            // Every run that changes the datum names what it used, on standard error: the
            // success text on standard output stays the one line scripts read.
            if (!datumChange.empty()) Say(TrFormat(Tr("datum change: %s"), datumChange.c_str()));
        }
        return kExitOk;
    case RunStatus::Cancelled:
        Say(Tr("interrupted; the files of the run are removed"));
        return kExitInterrupted;
    case RunStatus::SamePath:
        Say(Tr("the target must differ from the source"));
        return kExitUsage;
    case RunStatus::Collision:
        Say(TrFormat(Tr("refusing to run: it would overwrite %s, which it reads"), result.detail.c_str()));
        return kExitUsage;
    case RunStatus::WriteCollision:
        Say(TrFormat(Tr("refusing to run: it would write %s and %s, which are one file"), result.detail.c_str(),
                     result.other.c_str()));
        return kExitUsage;
    case RunStatus::NotRegularFile:
        Say(TrFormat(Tr("refusing to run: %s"), NotRegularFileText(result.detail, result.kind).c_str()));
        return kExitUsage;
    case RunStatus::NoFormat:
        Say(TrFormat(Tr("%s files cannot be transformed"), h->cliName));
        return kExitFailure;
    case RunStatus::Failed: break;
    }
    if (result.refused) {
        Say(TrFormat(Tr("refusing to run: %s"), result.problem.Text().c_str()));
        return kExitUsage;
    }
    Say(TrFormat(Tr("transformation failed: %s"),
                 ProblemOr(result.problem, TrFormat(Tr("%s: the file could not be transformed"), c.source.c_str()))
                     .c_str()));
    return kExitFailure;
}


// ---- batch: many sources, folder trees and lists -----------------------------------------

// The line of a job on standard output.
std::string ResultLine(const BatchJob& job) {
    const char* name = job.rel.c_str();
    switch (job.status) {
    case JobStatus::Done: {
        const SuccessMessage kind = job.format ? job.format->success : SuccessMessage::Points;
        const long count = kind == SuccessMessage::OnePoint ? 1 : job.points;
        std::string line = TrFormat(Tr("%s: transformed"), name);
        if (kind != SuccessMessage::Plain)
            // TRANSLATORS: a file of a batch and its count with the thousands separator.
            line = TrFormat(TrN("%s: %s point", "%s: %s points", static_cast<unsigned long>(count)), name,
                            GroupedCount(count).c_str());
        return job.datumChange.empty() ? line : line + "; " + TrFormat(Tr("datum change: %s"), job.datumChange.c_str());
    }
    case JobStatus::Kept: return TrFormat(Tr("%s: unchanged since the earlier run, skipped"), name);
    case JobStatus::Companion: return TrFormat(Tr("%s: moved with %s"), name, job.companionOf.c_str());
    case JobStatus::Unknown: return TrFormat(Tr("%s: skipped: no file type of the program"), name);
    case JobStatus::NeedsChoice: return TrFormat(Tr("%s: needs a choice: %s"), name, job.reason.c_str());
    case JobStatus::Stopped: return TrFormat(Tr("%s: stopped"), name);
    case JobStatus::Ready:
    case JobStatus::Failed: break;
    }
    return TrFormat(Tr("%s: error: %s"), name, job.reason.c_str());
}

// "6 Dateien: 5 transformiert, 1 mit Fehler"
std::string SummaryLine(size_t files, size_t done, size_t failed, size_t skipped, size_t stopped) {
    const auto n = static_cast<unsigned long>(files);
    std::string summary = TrFormat(TrN("%lu file: %lu transformed, %lu failed",
                                       "%lu files: %lu transformed, %lu failed", n),
                                   n, static_cast<unsigned long>(done), static_cast<unsigned long>(failed));
    if (skipped) summary += TrFormat(Tr(", %lu skipped"), static_cast<unsigned long>(skipped));
    if (stopped) summary += TrFormat(Tr(", %lu stopped"), static_cast<unsigned long>(stopped));
    return summary;
}

// The number of files moved at once: -j, or two per core.
int JobCount(const std::string& jobs) {
    if (jobs.empty()) return DefaultBatchWorkers();
    if (jobs.size() > 6 || !std::all_of(jobs.begin(), jobs.end(), IsDigit))
        throw UsageError{TrFormat(Tr("-j: '%s' is not a whole number"), jobs.c_str())};
    const int count = std::stoi(jobs);
    if (count < 1) throw UsageError{Tr("-j must be at least 1")};
    return count;
}

// --shard I/N: 1 <= I <= N.
void ParseShard(const std::string& text, int& index, int& count) {
    const auto slash = text.find('/');
    const std::string i = text.substr(0, slash), n = slash == std::string::npos ? "" : text.substr(slash + 1);
    const auto number = [](const std::string& s) {
        return !s.empty() && s.size() <= 6 && std::all_of(s.begin(), s.end(), IsDigit) ? std::stoi(s) : 0;
    };
    index = number(i);
    count = number(n);
    if (index < 1 || count < 1 || index > count)
        throw UsageError{TrFormat(Tr("--shard: '%s' is not a share I/N (1 <= I <= N)"), text.c_str())};
}

// Where the report goes: --report, or the output folder's (one per shard).
std::string ReportPath(const Call& c, int shard, int shards) {
    if (!c.report.empty()) return c.report;
    if (c.outputDir.empty()) return std::string();
    const std::string name = shards > 1 ? "meridiax-report-" + std::to_string(shard) + "-of-" + std::to_string(shards) + ".csv" : kReportFileName;
    return (std::filesystem::path(c.outputDir) / name).string();
}

// A call's sources: the files and folders given, and those of --files-from.
std::vector<std::string> BatchSources(const Call& c) {
    std::vector<std::string> sources = c.files;
    if (!c.filesFrom.empty()) {
        std::string error;
        if (!ReadPathList(c.filesFrom, sources, error)) throw UsageError{error};
    }
    if (sources.empty()) throw UsageError{Tr("a batch needs at least one SOURCE (or --files-from)")};
    return sources;
}

int CmdBatch(const Call& c) {
    BatchChoices choices;
    choices.sources = BatchSources(c);
    const int jobs = JobCount(c.jobs);
    choices.to = SystemOption(c.to, "--to");
    if (!c.from.empty() || !c.fromSystem.empty() || !c.toSystem.empty()) {
        // A mistake of the call, before any file is opened. Without --from, a probe of a
        // strip stands in, one that the call can move: a neighbour of a --to strip, or any
        // strip of the system; only when none can is the call wrong.
        std::vector<int> standIns = {0};
        if (c.from.empty()) {
            const CoordSystem to = SystemOption(c.to, "--to");
            standIns = to.IsGk() ? std::vector<int>{to.zone - 1, to.zone + 1} : std::vector<int>{};
            for (int k = kFirstStrip; k <= kLastStrip; ++k) standIns.push_back(k);
            standIns.erase(std::remove_if(standIns.begin(), standIns.end(),
                                          [](int k) { return k < kFirstStrip || k > kLastStrip; }),
                           standIns.end());
        }
        std::optional<UsageError> wrong;
        for (int probed : standIns) {
            try {
                RunRequest check;
                FillSystems(c, probed, check);
                wrong.reset();
                break;
            } catch (const UsageError& e) {
                if (!wrong) wrong = e;
            }
        }
        if (wrong) throw *wrong;
        if (!c.from.empty()) choices.from = SystemOption(c.from, "--from");
    }
    if (!c.type.empty() && !FindFormatByName(Lower(c.type)))
        throw UsageError{TrFormat(Tr("unknown --type '%s'"), c.type.c_str())};
    choices.type = Lower(c.type);
    choices.outputDir = c.outputDir;
    choices.formatOptions = c.formatOptions;
    choices.zonePrefix = c.zonePrefix;
    choices.grid = c.grid;
    choices.fromSystem = c.fromSystem;
    choices.toSystem = c.toSystem;
    choices.namedSystem = SystemNamedBy;
    const GridCatalogue catalogue = GridCatalogue::Scan(GridFolders(c.gridDir), true);
    choices.grids = &catalogue;
    choices.noClobber = c.noClobber;
    if (!c.shard.empty()) ParseShard(c.shard, choices.shardIndex, choices.shardCount);
    const std::string reportPath = ReportPath(c, choices.shardIndex, choices.shardCount);
    if (c.resume && reportPath.empty()) throw UsageError{Tr("--resume needs the report: --report FILE or --output-dir")};
    choices.reportName = reportPath;

    // A type named for every file whose options miss what it needs is a mistake of the call.
    if (const FormatHandler* forced = FindFormatByName(choices.type)) {
        FormatParams params;
        std::vector<Notice> notices;
        if (auto refused = ParamsFromOptions(*forced, c.formatOptions, std::string(), params, notices);
            refused && refused->usage)
            throw UsageError{refused->text};
    }
    BatchPlan plan = PlanBatch(choices);
    // Options that fit none of the files are a mistake of the call, not of a file.
    std::vector<int> types;
    for (const BatchJob& job : plan.jobs)
        if (job.format) types.push_back(job.format->type);
    CheckOptionsFit(c.formatOptions, types);
    if (c.noClobber)
        for (const BatchJob& job : plan.jobs)
            if (auto existing = job.status == JobStatus::Ready ? ExistingTarget(job.request) : std::nullopt) {
                Say(TrFormat(Tr("refusing to run: %s exists already (--no-clobber)"), existing->c_str()));
                return kExitUsage;
            }
    if (c.resume) {
        std::vector<ReportRow> earlier;
        std::string error;
        if (KindOfPath(reportPath) == FileKind::Regular && !ReadReport(reportPath, earlier, error)) {
            Say(error);
            return kExitUsage;
        }
        KeepDoneJobs(plan, earlier);
    }
    if (!c.outputDir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(c.outputDir, ec);
        if (!std::filesystem::is_directory(c.outputDir)) {
            Say(TrFormat(Tr("cannot create the folder %s (%s)"), c.outputDir.c_str(),
                         (ec ? ec : std::make_error_code(std::errc::not_a_directory)).message().c_str()));
            return kExitFailure;
        }
    }
    ReportFile report;
    if (!reportPath.empty()) {
        std::string error;
        if (!report.Open(reportPath, plan, error)) {
            Say(error);
            return kExitFailure;
        }
    }

    std::mutex outputLock;
    auto print = [&](const BatchJob& job) {
        const bool quietly = job.status == JobStatus::Done || job.status == JobStatus::Kept ||
                             job.status == JobStatus::Companion;
        if (c.quiet && quietly) return;
        const std::string line = ResultLine(job) + "\n";
        std::lock_guard<std::mutex> lock(outputLock);
        std::fputs(line.c_str(), stdout);
        std::fflush(stdout);
    };
    // The files that do not run are listed first; the others as they finish.
    for (const BatchJob& job : plan.jobs)
        if (job.status != JobStatus::Ready) print(job);
    RunBatch(
        plan, choices, jobs,
        [&](const BatchJob& job) -> std::unique_ptr<RunHost> {
            t_currentFile = job.rel;
            auto host = std::make_unique<TerminalProgress>(false, stderr);
            host->SetStopFlag(&g_stop);
            host->SetLabel(job.rel);
            return host;
        },
        [&](BatchJob& job) {
            t_currentFile = job.rel;
            ShowNotices(job.notices);
            t_currentFile.clear();
            report.Append(job);
            print(job);
        },
        &g_stop);
    bool reportWritten = true;
    if (!reportPath.empty()) {
        std::string error;
        reportWritten = report.Close(plan, error);
        if (!reportWritten) Say(error);
    }

    size_t files = 0, done = 0, failed = 0, skipped = 0, stopped = 0;
    for (const BatchJob& job : plan.jobs) {
        if (job.status == JobStatus::Companion) continue;
        ++files;
        switch (job.status) {
        case JobStatus::Done: ++done; break;
        case JobStatus::Kept:
        case JobStatus::Unknown: ++skipped; break;
        case JobStatus::Stopped:
        case JobStatus::Ready: ++stopped; break;
        default: ++failed; break;
        }
    }
    if (!c.quiet || failed || stopped) std::cout << SummaryLine(files, done, failed, skipped, stopped) << "\n";
    if (g_stop.load() && stopped) return kExitInterrupted;
    return failed || stopped || !reportWritten ? kExitFailure : kExitOk;
}

// report merge OUT IN...: the shards' reports as one.
int CmdReportMerge(const std::vector<std::string>& files) {
    if (files.size() < 2) throw UsageError{Tr("report merge needs OUT and at least one IN")};
    std::vector<std::vector<ReportRow>> reports;
    for (size_t i = 1; i < files.size(); ++i) {
        std::string error;
        reports.emplace_back();
        if (!ReadReport(files[i], reports.back(), error)) {
            Say(error);
            return kExitFailure;
        }
    }
    std::vector<ReportRow> merged;
    std::string error;
    if (!MergeReports(reports, merged, error) || !WriteReport(files[0], merged, error)) {
        Say(error);
        return kExitFailure;
    }
    return kExitOk;
}

// ---- the command line ------------------------------------------------------------------

// CLI11's own words in the help, in the user's language.
void TranslateHelp(CLI::App& app) {
    const auto& formatter = app.get_formatter();
    for (const char* label : {TrMark("Usage"), TrMark("OPTIONS"), TrMark("SUBCOMMAND"), TrMark("Positionals"),
                              TrMark("REQUIRED"), TrMark("TEXT")})
        formatter->label(label, Tr(label));
    app.option_defaults()->group(Tr("Options"));
    app.set_help_flag("-h,--help", Tr("print this help and exit"));
}

// What is wrong with a command line that CLI11 could not read, or read with something
// left over; empty when nothing is.
std::string ParseProblem(const CLI::App& app, const CLI::ParseError* error) {
    const std::vector<std::string> extra = app.remaining(true);
    if (!extra.empty()) {
        const std::string& first = extra.front();
        if (first.size() > 1 && first[0] == '-') return TrFormat(Tr("unknown option %s"), first.c_str());
        if (app.get_subcommands().empty()) return TrFormat(Tr("unknown command '%s'"), first.c_str());
        return TrFormat(Tr("unexpected argument '%s'"), first.c_str());
    }
    if (!error) return std::string();
    if (dynamic_cast<const CLI::RequiredError*>(error)) return Tr("a command is needed: probe or transform");
    if (dynamic_cast<const CLI::ArgumentMismatch*>(error)) {
        // "--to: 1 required TEXT missing", "--to: At Most 1 required but received 2"
        const std::string what = error->what();
        return TrFormat(Tr("%s takes one value"), what.substr(0, what.find(':')).c_str());
    }
    return TrFormat(Tr("the command line cannot be read: %s"), error->what());
}

int UsageFailure(const std::string& text) {
    Say(text);
    std::cerr << Tr("Run 'meridiax-cli --help' for the usage.") << "\n";
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    UseLocaleLanguage();
    RegisterAllFormats();

    CLI::App app{Tr("Moves Gauss-Krueger coordinates (DHDN, RD/83 and PD/83 on Bessel, 42/83 on Krassowsky; "
                    "3-degree strips and the 6-degree zones of 42/83) in survey, GIS and CAD files to the "
                    "neighbouring strip, and to and from ETRS89/UTM (zones 32 and 33)."),
                 "meridiax-cli"};
    TranslateHelp(app);
    app.require_subcommand(1);
    app.allow_extras();
    app.set_version_flag("--version", std::string("meridiax-cli ") + MERIDIAX_VERSION,
                         Tr("print the version and exit"));
    app.footer(std::string(Tr("Existing targets are replaced, as cp does; -n (--no-clobber) refuses to replace them.")) +
               "\n\n" +
               Tr("Exit status: 0 when every file is done or skipped on purpose (unchanged since the report of "
                  "--resume, moved with its main file, or of no file type of the program); 1 when a file failed "
                  "or needs a choice; 2 for a mistake of the call; 130 when interrupted."));
    Call c;
    const char* quietHelp = Tr("no progress bar and no success message");
    app.add_flag("-q,--quiet", c.quiet, quietHelp);
    FormatOptions formatOptions;

    CLI::App* probe = app.add_subcommand("probe", Tr("print the strip (or the UTM zone) of the source's first coordinate"));
    probe->footer(Tr("The numbers do not tell DHDN, 42/83, RD/83 and PD/83 strips apart: the strip found is one of "
                     "any of them. A file that names its system (its .prj, GeoTIFF keys or a drawing's GEODATA) "
                     "is moved in it, and the probe says so on standard error; otherwise transform takes DHDN "
                     "unless --from-system names another."));
    probe->add_option("--type", c.type, TrFormat(Tr("%s (default: from the source's extension)"), TypeNames().c_str()))
        ->type_name(Tr("TYPE"));
    formatOptions.AddTo(*probe);
    probe->add_option(Tr("SOURCE"), c.source, Tr("source file"))->type_name("");

    CLI::App* transform = app.add_subcommand(
        "transform", Tr("move the source to a neighbouring strip or to and from ETRS89/UTM; with --output-dir or --beside, move every SOURCE "
                        "(files and folder trees) with its companions, the tree kept below DIR"));
    transform->add_option("--type", c.type, TrFormat(Tr("%s (default: from the source's extension)"), TypeNames().c_str()))
        ->type_name(Tr("TYPE"));
    formatOptions.AddTo(*transform);
    transform->add_option("--from", c.from, Tr("source strip, utm32 or utm33 (default: found in the data)"))
        ->type_name(Tr("STRIP"));
    transform->add_option("--grid", c.grid, Tr("datum shift grid (NTv2 .gsb or GeoTIFF .tif) of a move to or from UTM, or helmert for EPSG's "
                             "Helmert transformation (default: the finest installed grid of the source's system that "
                             "covers every point, from --grid-dir and PROJ's data folders; EPSG's Helmert "
                             "transformation 1775 for 42/83)"))
        ->type_name(Tr("FILE"));
    transform->add_option("--grid-dir", c.gridDir,
                          Tr("folder of datum shift grids, looked in before PROJ's data folders"))
        ->type_name(Tr("DIR"));
    transform->add_option("--from-system", c.fromSystem,
                          Tr("geodetic system of the source strips: dhdn, 42/83, 42/83-6 (6-degree zones), rd83 or pd83 "
                             "(default: the one the source names in its .prj, GeoTIFF keys or GEODATA, else dhdn; "
                             "the numbers do not tell them apart)"))
        ->type_name(Tr("SYSTEM"));
    transform->add_option("--to-system", c.toSystem,
                          Tr("geodetic system of the target strips (default: the source's; dhdn from UTM)"))
        ->type_name(Tr("SYSTEM"));
    transform->add_flag("--zone-prefix", c.zonePrefix, Tr("write UTM eastings with the zone number in front"));
    transform->add_option("--to", c.to, Tr("target strip, a neighbour of the source strip, or utm32 or utm33 (required)"))
        ->type_name(Tr("STRIP"));
    transform->add_option("--output-dir", c.outputDir, Tr("folder for the targets of one or more SOURCEs"))
        ->type_name(Tr("DIR"));
    transform->add_option("-j,--jobs", c.jobs, Tr("with --output-dir or --beside: files moved at once (default: twice the number of cores)"))
        ->type_name("N");
    transform->add_flag("-n,--no-clobber", c.noClobber,
                        Tr("refuse to run when a file it would write exists (targets are replaced otherwise)"));
    transform->add_flag("--beside", c.beside,
                        Tr("move every SOURCE to a target beside it, named after the target system (plan_UTM32.dxf)"));
    transform->add_option("--files-from", c.filesFrom, Tr("with --output-dir or --beside: the sources, one a line (- for "
                                                          "standard input)"))
        ->type_name(Tr("FILE"));
    transform->add_option("--report", c.report,
                          TrFormat(Tr("the batch's report (CSV; default: %s in the output folder)"), kReportFileName))
        ->type_name(Tr("FILE"));
    transform->add_flag("--resume", c.resume,
                        Tr("skip the files that the report lists as done, whose source and target are unchanged"));
    transform->add_option("--shard", c.shard, Tr("move only share I of N of the batch's files (1 <= I <= N)"))
        ->type_name("I/N");
    transform->add_option(Tr("FILES"), c.files,
                          Tr("SOURCE TARGET (an existing target is replaced), or with --output-dir or --beside: "
                             "SOURCE... (files and folders)"))
        ->type_name("");
    CLI::App* report = app.add_subcommand("report", Tr("work with the reports of batches"));
    CLI::App* merge = report->add_subcommand("merge", Tr("merge the reports of the shards of a batch into OUT, sorted"));
    merge->add_option(Tr("FILES"), c.reportFiles, Tr("OUT IN..."))->type_name("");
    report->require_subcommand(1);
    for (CLI::App* sub : {report, merge}) {
        sub->group(Tr("Subcommands"));
        sub->get_help_ptr()->group(Tr("Options"));
    }
    CLI::App* grids = app.add_subcommand(
        "grids", Tr("list the datum shift grids installed, the system each shifts from and the area it covers"));
    grids->add_option("--grid-dir", c.gridDir, Tr("folder of datum shift grids, looked in before PROJ's data folders"))
        ->type_name(Tr("DIR"));
    for (CLI::App* sub : {probe, transform, grids}) {
        sub->group(Tr("Subcommands"));
        sub->get_help_ptr()->group(Tr("Options"));
        sub->allow_extras();
        sub->add_flag("-q,--quiet", c.quiet, quietHelp);
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return UsageFailure(ParseProblem(app, &e));
    }
    if (const std::string problem = ParseProblem(app, nullptr); !problem.empty()) return UsageFailure(problem);
    c.formatOptions = formatOptions.Given();

    CatchStopSignals();
    g_quiet = c.quiet;
    try {
        if (probe->parsed()) {
            if (c.source.empty()) throw UsageError{Tr("probe needs a SOURCE")};
            return CmdProbe(c);
        }
        if (merge->parsed()) return CmdReportMerge(c.reportFiles);
        if (grids->parsed()) return CmdGrids(c);
        if (c.to.empty()) throw UsageError{Tr("transform needs --to, the target strip")};
        if (c.beside && !c.outputDir.empty()) throw UsageError{Tr("--beside and --output-dir exclude each other")};
        if (!c.outputDir.empty() || c.beside) return CmdBatch(c);
        if (!c.jobs.empty()) throw UsageError{Tr("-j goes with --output-dir")};
        if (!c.filesFrom.empty() || !c.report.empty() || c.resume || !c.shard.empty())
            throw UsageError{Tr("--files-from, --report, --resume and --shard go with --output-dir or --beside")};
        if (c.files.size() != 2) throw UsageError{Tr("transform needs SOURCE and TARGET, or --output-dir DIR SOURCE...")};
        c.source = c.files[0];
        c.target = c.files[1];
        return CmdTransform(c);
    } catch (const UsageError& e) {
        return UsageFailure(e.text);
    } catch (...) {
        // What the runs do not catch themselves (a probe, the plan of a batch) ends the
        // program with its reason instead of std::terminate.
        Say(ProblemOfException("", std::current_exception()).what);
        return kExitFailure;
    }
}
