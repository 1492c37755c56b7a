/*
 * Plans a batch of source files, transforms them on several threads and records the outcome of the
 * jobs in a CSV report. PlanBatch turns the given paths into jobs with a status. Jobs still Ready
 * are what KeepDoneJobs compares with an earlier report and what RunBatch works through, so
 * KeepDoneJobs belongs before ReportFile::Open and RunBatch. Within a job, Prepare settles layout
 * and coordinate systems before the run is executed. ReportFile::Open writes the rows settled by
 * planning, Append adds finished ones under a lock, and Close replaces the file with a complete,
 * sorted report. A job's relative path ties it to its shard, its report row and its earlier
 * result.
 */
#include "core/run/Batch.h"
#include "core/run/GridChoice.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "core/io/Checksum.h"
#include "core/io/FileGuard.h"
#include "core/io/Translate.h"
#include "core/run/Request.h"

namespace mx {
namespace fs = std::filesystem;

// The names stand in the order of Fields(), which reads and writes the columns by position, so a
// new column has to go into both at the same place. ReadReport cuts the last name off to accept
// reports without it; a further column touches that check too.
const char* const kReportHeader =
    "source,target,type,status,system_found,system_written,points,warnings,reason,companions,source_sha256,"
    "target_sha256,datum_change";
const char* const kReportFileName = "meridiax-report.csv";

namespace {

std::string Lower(std::string s) {
    // The cast is needed because std::tolower is undefined for negative values, which a plain char
    // takes for bytes above 127.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The absolute, lexically normal form of a path: the key under which a file is found
// again, however it was named.
std::string Key(const std::string& path) {
    // Works on the text of the path alone: "a/../b.csv" and "b.csv" get one key, but a symbolic
    // link keeps a key apart from that of its target. When the current folder cannot be
    // determined, the path is used as it was given.
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    if (ec) p = path;
    return p.lexically_normal().string();
}

// The folder two folders share.
fs::path CommonFolder(const fs::path& a, const fs::path& b) {
    // Compares whole components, not characters: /data/ab/x and /data/abc/x share /data.
    fs::path common;
    auto i = a.begin(), j = b.begin();
    for (; i != a.end() && j != b.end() && *i == *j; ++i, ++j) common /= *i;
    return common;
}

// A file found by the walk, with the folder it is relative to.
struct Found {
    // The path stays as the user or the walk named it and is what gets opened and shown; the key
    // serves for comparing.
    std::string path;
    std::string key;
    FileKind kind = FileKind::Regular;
};

// The files below a folder, in name order; the output folder and the report stay out.
void Walk(const std::string& folder, const std::set<std::string>& leaveOut, std::vector<Found>& found) {
    std::error_code ec;
    std::vector<fs::path> entries;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        const std::string key = Key(it->path().string());
        // Without this an output folder that lies inside a source folder would feed the results of
        // an earlier run back in as sources. Disabling the pending recursion keeps the walk from
        // descending into it.
        if (leaveOut.count(key)) {
            if (it->is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        if (it->is_directory(ec)) continue;
        entries.push_back(it->path());
    }
    // A directory is read in no particular order. Sorting makes the plan repeatable, and with it
    // which of two conflicting jobs comes first and is kept.
    std::sort(entries.begin(), entries.end());
    for (const fs::path& p : entries) found.push_back({p.string(), Key(p.string()), KindOfPath(p.string())});
}

// A forced type name applies whatever the extension says. A format without a transform function
// counts as no type, so PlanBatch lists such a file as Unknown instead of running it.
const FormatHandler* TypeOf(const std::string& forced, const std::string& path) {
    const FormatHandler* h =
        forced.empty() ? FindFormatByExtension(fs::path(path).extension().string()) : FindFormatByName(forced);
    return h && h->transform ? h : nullptr;
}

// The options of the call that the format declares.
OptionValues OptionsOf(const FormatHandler& h, const OptionValues& given) {
    // Options meant for other formats are dropped here. LayoutOf reads an empty result as "the
    // user said nothing about this format", so this filter also decides between a question and a
    // failure.
    OptionValues mine;
    for (const FormatOption& o : h.options)
        if (auto it = given.find(o.name); it != given.end()) mine.insert(*it);
    return mine;
}

// A reason without the file's own path in front of it: the row names the file.
std::string WithoutPath(const std::string& source, std::string text) {
    // Cuts the path and the two characters after it. With the source "a.csv" and the text "a.csv:
    // no header", position 5 holds the colon and the text from position 7 on, "no header",
    // remains. The length test makes sure that something is left to show.
    if (text.compare(0, source.size(), source) == 0 && text.size() > source.size() + 2 &&
        (text[source.size()] == ':' || text[source.size()] == ','))
        text = text.substr(source.size() + 2);
    return text;
}

// The kind Other has no name worth putting into the sentence, so it gets a text of its own.
std::string NotRegularText(FileKind kind) {
    return kind == FileKind::Other ? std::string(Tr("is not a regular file"))
                                   : TrFormat(Tr("is %s, not a regular file"), Tr(KindNameEnglish(kind)));
}

// The checksum of files under their names, in name order; only those that exist.
std::string SumOf(std::vector<std::string> paths) {
    // Pairs of the path to read and the bare file name. Ordering by the bare name makes the sum
    // independent of the order in which the paths were passed in.
    std::vector<std::pair<std::string, std::string>> named;
    for (const std::string& p : paths)
        if (KindOfPath(p) == FileKind::Regular) named.emplace_back(p, fs::path(p).filename().string());
    std::sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    named.erase(std::unique(named.begin(), named.end()), named.end());
    // No existing file gives an empty string rather than the checksum of nothing. KeepDoneJobs
    // relies on this: a row with an empty target sum is not taken as done.
    return named.empty() ? std::string() : Sha256OfFiles(named);
}

std::string SourceSum(const BatchJob& job) {
    // The companions are part of the sum, so a change in one of them is enough for KeepDoneJobs to
    // run the job again.
    std::vector<std::string> files = job.companions;
    files.insert(files.begin(), job.source);
    return SumOf(files);
}

std::string TargetSum(const BatchJob& job) {
    // The request itself says which files the run writes. Planned files that the run did not
    // create are left out by SumOf.
    std::vector<std::string> reads, writes;
    PlanRunFiles(job.request, reads, writes);
    return SumOf(writes);
}

// Type, parameters, probe and systems of a planned job; false with status and reason
// when it cannot run.
// The parameters of a job from the options of its format, or found in the file when no
// option gives them; the refusal, and whether it asks for the user's choice of a layout.
std::optional<OptionError> LayoutOf(const BatchChoices& c, const BatchJob& job, FormatParams& params,
                                    std::vector<Notice>& notices, bool& needsChoice) {
    // Options come first. The file itself is searched for a layout when the format refuses for
    // lack of usable options and the user gave none for it; options that were given are not
    // replaced by a guess.
    const FormatHandler& h = *job.format;
    const OptionValues mine = OptionsOf(h, c.formatOptions);
    auto refused = ParamsFromOptions(h, mine, job.source, params, notices);
    if (refused && refused->usage && mine.empty() && h.findParams)
        refused = h.findParams(job.source, params, notices);
    // A refusal becomes a question when no option was given and a choice could help. With no
    // options and a failed search the job ends as NeedsChoice; with an option that the format
    // refuses it ends as Failed, since the user has already chosen.
    needsChoice = refused && mine.empty() && (refused->usage || h.findParams);
    return refused;
}

// What makes tables one kind for the choice of their layout: their format and first line
// (the header line of a text table). A dBase table never waits for a choice: without
// options it takes the fields named like coordinates, else the first two numeric ones.
std::string LayoutKind(const BatchJob& job) {
    // A file that cannot be opened yields an empty line and so just the name of the format as its
    // kind.
    std::ifstream in(job.source, std::ios::binary);
    const std::string kind = std::string(job.format->cliName) + "\n";
    std::string line;
    std::getline(in, line);
    // Bounds the key for files whose first line is very long. Two files that differ only after the
    // first 4096 bytes count as one kind.
    if (line.size() > 4096) line.resize(4096);
    // Tables with the same header but different line ends, CR LF or LF, are the same kind.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return kind + line;
}

// Why a file that names no system is not moved as DHDN: other files of the batch name a
// Gauss–Krüger system of another datum, so the batch itself doubts the default, whatever
// the move (a strip change as well: the file would be taken for DHDN from then on). Empty
// when nothing speaks against DHDN.
std::string DoubtfulDefault(const BatchChoices& c, const BatchPlan& plan) {
    // The first entry is cited in full as the example, with its file and the place of the name; of
    // the others only the labels are listed.
    const NamedInBatch* first = nullptr;
    std::string labels;
    std::set<std::string> seen;
    for (const NamedInBatch& n : plan.namedElsewhere) {
        if (!first) first = &n;
        const std::string label = n.system.Geodetic().label;
        // The list holds one entry per datum and strip width, so a label can come up again; it is
        // shown once.
        if (seen.insert(label).second) labels += (labels.empty() ? "" : ", ") + label;
    }
    if (!first) return std::string();
    const std::string hint =
        c.chooseSystemHint.empty()
            ? std::string(Tr("move such files with --from-system dhdn|42/83|42/83-6|rd83|pd83 in a batch of their "
                             "own (--files-from a list of them)"))
            : c.chooseSystemHint;
    return TrFormat(Tr("names no system, while other files of the batch name %s (%s: %s in %s); the numbers do not "
                       "tell DHDN from 42/83, RD/83 and PD/83, so it is not moved as DHDN unasked: %s"),
                    labels.c_str(), first->rel.c_str(), first->system.Name().c_str(), first->where.c_str(),
                    hint.c_str());
}

// Fills in the request step by step: layout, readability, strip, systems. The order matters, as
// the probe reads the file with the parameters found before it, and the systems build on the
// probed strip. On false the status and reason are set; on true the status is left alone and the
// request can be executed.
bool Prepare(const BatchChoices& c, const BatchPlan& plan, BatchJob& job) {
    const FormatHandler& h = *job.format;
    RunRequest& r = job.request;
    // A layout already chosen stands in the request, and LayoutOf would write over it.
    if (!job.layoutChosen) {
        bool needsChoice = false;
        if (auto refused = LayoutOf(c, job, r.params, job.notices, needsChoice)) {
            // A table whose layout no option gives waits for the user's choice.
            job.status = needsChoice ? JobStatus::NeedsChoice : JobStatus::Failed;
            job.reason = WithoutPath(job.source, refused->text);
            return false;
        }
    }
    // Comes before the open below, so that a folder or a pipe is refused by its kind. The odd file
    // may be a companion that the run reads, and then the reason has to name it, because the row
    // names the source.
    if (auto odd = FindUnreadableSource(h.type, job.source, r.params)) {
        job.status = JobStatus::Failed;
        job.reason = odd->first == job.source ? NotRegularText(odd->second)
                                              : TrFormat(Tr("%s is %s, not a regular file"), odd->first.c_str(),
                                                         Tr(KindNameEnglish(odd->second)));
        return false;
    }
    // Opened just to learn whether reading is permitted and, if not, why. O_NONBLOCK keeps the
    // call from waiting for a writer should the path be a pipe by now.
    const int fd = ::open(job.source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        job.status = JobStatus::Failed;
        job.reason = TrFormat(Tr("cannot be opened (%s)"), std::strerror(errno));
        return false;
    }
    ::close(fd);
    int probed = 0;
    // The strip has to come from the coordinates when no source system was chosen, and it is
    // looked up as well when the chosen one is UTM.
    if (!c.from || c.from->IsUtm()) {
        const Outcome probe = ProbeStrip(h, job.source, r.params, probed);
        job.notices.insert(job.notices.end(), probe.notices.begin(), probe.notices.end());
        if (probe.result != 0) {
            // With no system chosen the strip is indispensable and a failed probe ends the job.
            // With a chosen UTM system it is not, so the strip goes back to 0, which stands for
            // nothing found, and the job continues.
            if (!c.from) {
                const std::string p = probe.problem.Text();
                job.status = JobStatus::Failed;
                job.reason = WithoutPath(job.source, p.empty() ? TrFormat(Tr("not a usable %s file"), h.cliName) : p);
                return false;
            }
            probed = 0;
        }
    }
    CoordSystem from, to = c.to;
    // From here on each step runs only while no problem has turned up, so the problem reported at
    // the end is the first one.
    SystemProblem problem = SourceSystem(c.from, probed, from);
    std::optional<CoordSystem> named;
    // An explicit source system from the user outranks what the file says about itself, so the
    // file is not asked then.
    if (problem == SystemProblem::None && c.fromSystem.empty() && c.namedSystem) {
        // PlanBatch has normally read this already. The flag is separate from the value because an
        // empty value after reading means that the file names no system, which is an answer and
        // not a reason to read again.
        if (!job.systemRead) {
            job.named = c.namedSystem(job.source, h.type, job.namedWhere);
            job.systemRead = true;
        }
        named = job.named;
        // Worth a notice because the file's own statement moves the job away from the DHDN
        // default.
        if (named && named->IsGk() && named->datum != Datum::Dhdn)
            job.notices.push_back({TrFormat(Tr("the file names its system in %s: %s"), job.namedWhere.c_str(),
                                            named->Name().c_str()),
                                   Tr("Note"), MessageKind::Information});
        // The doubt concerns files that would be read as Gauss–Krüger without saying so
        // themselves. Such a job waits for the user instead of being moved on an assumption that
        // could shift its points.
        if (!named && from.IsGk()) {
            if (std::string doubt = DoubtfulDefault(c, plan); !doubt.empty()) {
                job.status = JobStatus::NeedsChoice;
                job.reason = std::move(doubt);
                return false;
            }
        }
    }
    if (problem == SystemProblem::None) problem = ApplySystems(c.fromSystem, c.toSystem, named, from, to);
    if (problem == SystemProblem::None) {
        // Recorded before the target system is settled, so the report shows what was found even
        // when SetSystems refuses the pair.
        job.systemFound = SystemName(from);
        problem = SetSystems(from, to, c.zonePrefix, c.grid, r);
    }
    if (problem != SystemProblem::None) {
        job.status = JobStatus::Failed;
        job.reason = SystemProblemText(problem, from, to);
        return false;
    }
    // Taken back from the finished request rather than from the user's choice, so the report names
    // the system the run is set to write.
    job.systemWritten = SystemName(RequestTarget(r));
    return true;
}

// The folder of the target, as the source tree has it.
bool MakeTargetFolder(BatchJob& job) {
    const fs::path folder = fs::path(job.target).parent_path();
    std::error_code ec;
    // An empty parent means the current folder, where nothing has to be created.
    if (folder.empty() || fs::is_directory(folder, ec)) return true;
    // Several workers may create the same folder at the same moment. What counts is therefore
    // whether the folder exists afterwards, not what this call reports.
    fs::create_directories(folder, ec);
    if (fs::is_directory(folder)) return true;
    job.status = JobStatus::Failed;
    // If the creation reported no error and there is still no folder, "not a directory" is given
    // as the cause, so that the message does not end in "Success".
    job.reason = TrFormat(Tr("cannot create the folder %s (%s)"), folder.string().c_str(),
                          (ec ? ec : std::make_error_code(std::errc::not_a_directory)).message().c_str());
    return false;
}

// Why a run that did not end Done failed.
std::string FailureText(const BatchJob& job, const RunResult& r) {
    // The statuses handled here carry file names or kinds in the result instead of a finished
    // sentence. The others fall through to the text of the problem, or to a general sentence when
    // that is empty.
    switch (r.status) {
    case RunStatus::SamePath:
    case RunStatus::Collision: return Tr("the target would overwrite a file the run reads");
    case RunStatus::NoFormat: return Tr("this file type cannot be transformed");
    case RunStatus::WriteCollision:
        return TrFormat(Tr("the run would write %s and %s, which are one file"), r.detail.c_str(), r.other.c_str());
    case RunStatus::NotRegularFile:
        return TrFormat(Tr("%s is %s, not a regular file"), r.detail.c_str(), Tr(KindNameEnglish(r.kind)));
    default: break;
    }
    const std::string p = r.problem.Text();
    return WithoutPath(job.source, p.empty() ? std::string(Tr("the file could not be transformed")) : p);
}

std::string Flat(std::string text) {
    // Keeps warnings and reasons from breaking a report row over several lines.
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}

std::string Csv(const std::string& field) {
    // Plain fields stay unquoted. Otherwise the field is enclosed in quotes and the quotes inside
    // it are doubled: a "b",c becomes "a ""b"",c".
    if (field.find_first_of(",\"\n\r") == std::string::npos) return field;
    std::string out = "\"";
    for (char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// The fields of CSV lines (RFC 4180): quoted fields may hold commas, quotes and line ends.
bool ParseCsv(const std::string& text, std::vector<std::vector<std::string>>& records) {
    std::vector<std::string> record;
    std::string field;
    // The second flag says that the current record has begun, even if its field is still empty. It
    // tells a blank line, which yields no record, from a line holding a single comma, which yields
    // two empty fields.
    bool quoted = false, any = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // Inside quotes a doubled quote is one literal quote and a single one ends the
            // quoting. Commas and line ends are ordinary characters here.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') field += text[++i];
            else if (c == '"') quoted = false;
            else field += c;
            continue;
        }
        if (c == '"') {
            quoted = any = true;
        } else if (c == ',') {
            record.push_back(std::move(field));
            // A string that was moved from has an unspecified content, so it is cleared before the
            // next field is collected.
            field.clear();
            any = true;
        } else if (c == '\n' || c == '\r') {
            // CR LF is one line end, not a line followed by an empty one.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            if (any || !field.empty()) {
                record.push_back(std::move(field));
                records.push_back(std::move(record));
            }
            record.clear();
            field.clear();
            any = false;
        } else {
            field += c;
            any = true;
        }
    }
    if (quoted) return false;
    // The last record counts even when the text does not end with a line end.
    if (any || !field.empty()) {
        record.push_back(std::move(field));
        records.push_back(std::move(record));
    }
    return true;
}

// The one place that maps columns to members: CsvLine writes, ReadReport fills and the comparison
// of rows walks through these pointers. They point into the row passed in and are valid as long as
// it lives.
std::vector<std::string*> Fields(ReportRow& r) {
    return {&r.source, &r.target, &r.type, &r.status, &r.systemFound, &r.systemWritten, &r.points,
            &r.warnings, &r.reason, &r.companions, &r.sourceSum, &r.targetSum, &r.datumChange};
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        // write() may take fewer bytes than offered, so the rest is offered again; a call
        // interrupted by a signal is repeated. After a failure a part of the text may already be
        // in the file.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string Rel(const fs::path& path, const fs::path& base) {
    // Both sides are brought to the same absolute form first: /data/in/a/x.csv below /data/in
    // gives a/x.csv. When no relative form exists, as with an empty base, the path is returned
    // unchanged.
    const fs::path rel = fs::path(Key(path.string())).lexically_relative(Key(base.string()));
    return rel.empty() ? path.string() : rel.generic_string();
}

}  // namespace

// The words are stored in the report and compared when it is read again, so they are not
// translated and a changed word would make earlier reports unreadable to KeepDoneJobs.
const char* JobStatusWord(JobStatus status) {
    switch (status) {
    case JobStatus::Ready: return "ready";
    case JobStatus::Done: return "done";
    case JobStatus::Kept: return "kept";
    case JobStatus::Failed: return "failed";
    case JobStatus::NeedsChoice: return "needs-choice";
    case JobStatus::Companion: return "companion";
    case JobStatus::Unknown: return "unknown";
    case JobStatus::Stopped: return "stopped";
    }
    return "";
}

std::optional<JobStatus> JobStatusOfWord(const std::string& word) {
    // Goes through JobStatusWord, so the words are spelled in one place. A new status has to be
    // added to this list as well, or its word is not recognised.
    for (JobStatus s : {JobStatus::Ready, JobStatus::Done, JobStatus::Kept, JobStatus::Failed, JobStatus::NeedsChoice,
                        JobStatus::Companion, JobStatus::Unknown, JobStatus::Stopped})
        if (word == JobStatusWord(s)) return s;
    return std::nullopt;
}

bool IsJobSuccess(JobStatus status) {
    // A companion is moved along with its main file, and a file of no known type is no task of the
    // batch, so neither counts against it. Ready, Stopped and NeedsChoice do, as their work is
    // still to be done.
    return status == JobStatus::Done || status == JobStatus::Kept || status == JobStatus::Companion ||
           status == JobStatus::Unknown;
}

// One path per line, from a file or, for "-", from standard input. The paths are added to those
// already in the list, and on a read error the ones read so far stay there.
bool ReadPathList(const std::string& listFile, std::vector<std::string>& paths, std::string& error) {
    std::ifstream file;
    std::istream* in = &std::cin;
    if (listFile != "-") {
        file.open(listFile, std::ios::binary);
        if (!file) {
            error = TrFormat(Tr("%s: cannot be opened (%s)"), listFile.c_str(), std::strerror(errno));
            return false;
        }
        in = &file;
    }
    for (std::string line; std::getline(*in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) paths.push_back(line);
    }
    // The loop ends at the end of the input as well as on an error; bad() tells the two apart.
    if (in->bad()) {
        error = TrFormat(Tr("%s: cannot be read"), listFile.c_str());
        return false;
    }
    return true;
}

// Returns 1 to count and depends on nothing but its arguments, so processes started separately
// agree on the split without talking to each other. This needs the same relative paths in each of
// them, hence the same sources.
int ShardOf(const std::string& rel, int count) {
    if (count <= 1) return 1;
    const std::string sum = Sha256OfText(rel);
    // 15 hexadecimal digits are 60 bits, which fit into unsigned long long, so stoull cannot
    // overflow. With a count of 4, a remainder of 3 means shard 4.
    const unsigned long long high = std::stoull(sum.substr(0, 15), nullptr, 16);
    return static_cast<int>(high % static_cast<unsigned long long>(count)) + 1;
}

// Works in passes over one list of files: collect, find companions, create jobs, settle conflicts
// between targets, read the named systems, and cut out this shard. The sharding has to come last,
// because conflicts and named systems are judged over the whole batch.
BatchPlan PlanBatch(const BatchChoices& c) {
    BatchPlan plan;
    std::set<std::string> leaveOut;
    if (!c.outputDir.empty()) leaveOut.insert(Key(c.outputDir));
    if (!c.reportName.empty()) leaveOut.insert(Key(c.reportName));

    // The files, each once, and the folder they are relative to.
    std::vector<Found> found;
    std::optional<fs::path> root;
    std::vector<std::string> emptyFolders;  // listed: a folder given with nothing in it
    for (const std::string& source : c.sources) {
        // Slashes at the end are removed so that the key of a folder has one form; the root folder
        // "/" keeps its slash.
        std::string path = source;
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        const FileKind kind = KindOfPath(path);
        const fs::path folder = kind == FileKind::Folder ? fs::path(Key(path)) : fs::path(Key(path)).parent_path();
        // The relative paths of the jobs start here. The sources /data/a/x.csv and /data/b
        // contribute /data/a and /data/b, which makes the root /data.
        root = root ? CommonFolder(*root, folder) : folder;
        if (kind != FileKind::Folder) {
            found.push_back({path, Key(path), kind});
            continue;
        }
        const size_t before = found.size();
        Walk(path, leaveOut, found);
        // A folder in which the walk found only left-out files counts as empty too.
        if (found.size() == before) emptyFolders.push_back(path);
    }
    plan.root = root ? root->string() : std::string();
    {
        // A file may be named directly and also lie in a given folder. The first mention wins, and
        // the index by key built next relies on each key being there once.
        std::set<std::string> seen;
        std::vector<Found> once;
        for (Found& f : found)
            if (seen.insert(f.key).second) once.push_back(std::move(f));
        found = std::move(once);
    }
    std::unordered_map<std::string, size_t> byKey;
    for (size_t i = 0; i < found.size(); ++i) byKey[found[i].key] = i;

    // Which file moves which: every file that a run of a typed file reads besides its
    // source is its companion.
    std::vector<const FormatHandler*> types(found.size(), nullptr);
    // The claims list the found files that a run of this file would read; claimedBy turns that
    // round and holds, for a file, the one that takes it along.
    std::vector<std::vector<size_t>> claims(found.size());
    std::vector<std::optional<size_t>> claimedBy(found.size());
    for (size_t i = 0; i < found.size(); ++i) {
        if (found[i].kind != FileKind::Regular) continue;
        types[i] = TypeOf(c.type, found[i].path);
        if (!types[i]) continue;
        RunRequest r;
        r.fileType = types[i]->type;
        r.source = found[i].path;
        r.params = types[i]->defaults;
        std::vector<std::string> reads, writes;
        PlanRunFiles(r, reads, writes);
        for (const std::string& read : reads)
            if (auto at = byKey.find(Key(read)); at != byKey.end() && at->second != i) claims[i].push_back(at->second);
    }
    // A file claimed by a companion belongs to the companion's main file.
    const auto mainOf = [&](size_t i) {
        // Follows the claims upwards: if A claims B and B claims C, the main file of C is A. The
        // number of steps is bounded by the number of files, so the loop ends in any case.
        size_t at = i;
        for (size_t steps = 0; claimedBy[at] && steps < found.size(); ++steps) at = *claimedBy[at];
        return at;
    };
    // The first file in order that claims another gets it. If files 0 and 1 read each other, 0
    // claims 1 first; the main file of 1 is then 0, so the claim of 1 on 0 is passed over and 0
    // remains a main file.
    for (size_t i = 0; i < found.size(); ++i)
        for (size_t j : claims[i])
            if (!claimedBy[j] && mainOf(i) != j) claimedBy[j] = i;  // never in a circle

    const fs::path base = c.outputDir.empty() ? fs::path() : fs::path(c.outputDir);
    std::vector<BatchJob> jobs;
    std::unordered_map<size_t, size_t> jobOf;
    for (size_t i = 0; i < found.size(); ++i) {
        // Companions are handled in a second pass, when the job of their main file is known to
        // exist.
        if (claimedBy[i] && mainOf(i) != i) continue;
        BatchJob job;
        job.source = found[i].path;
        job.rel = Rel(found[i].path, plan.root);
        job.format = types[i];
        if (!IsUsableKind(found[i].kind) || found[i].kind == FileKind::Missing) {
            job.status = JobStatus::Failed;
            job.reason = found[i].kind == FileKind::Missing
                             ? TrFormat(Tr("cannot be opened (%s)"), std::strerror(ENOENT))
                             : NotRegularText(found[i].kind);
        } else if (!job.format) {
            job.status = JobStatus::Unknown;
            job.reason = Tr("no file type of the program");
        } else {
            // With an output folder the source tree is rebuilt below it, a/x.csv going to
            // out/a/x.csv. Without one the target is proposed from the source and the target
            // system.
            job.target = c.outputDir.empty() ? ProposedTarget(job.source, c.to) : (base / job.rel).string();
            // Relative to the output folder or to the common root. KeepDoneJobs compares this with
            // the target in the earlier report, so its form has to stay the same from run to run.
            job.targetRel = c.outputDir.empty() ? Rel(job.target, plan.root) : fs::path(job.rel).generic_string();
            job.request.fileType = job.format->type;
            job.request.source = job.source;
            job.request.target = job.target;
            job.request.params = job.format->defaults;
            job.request.noClobber = c.noClobber;
        }
        jobOf[i] = jobs.size();
        jobs.push_back(std::move(job));
    }
    // Made a failed job rather than being passed over, so a mistyped or empty folder shows up in
    // the report.
    for (const std::string& folder : emptyFolders) {
        BatchJob job;
        job.source = folder;
        job.rel = fs::path(folder).filename().string();
        if (job.rel.empty()) job.rel = folder;
        job.status = JobStatus::Failed;
        job.reason = Tr("the folder holds no files");
        jobs.push_back(std::move(job));
    }
    for (size_t i = 0; i < found.size(); ++i) {
        if (!claimedBy[i] || mainOf(i) == i) continue;
        // A reference into the vector of jobs: the push_back below may move the elements, so it
        // must not be used after that.
        BatchJob& main = jobs[jobOf[mainOf(i)]];
        main.companions.push_back(found[i].path);
        // A file that is a source in its own right is listed as moved with its main file.
        if (types[i]) {
            BatchJob row;
            row.source = found[i].path;
            row.rel = Rel(found[i].path, plan.root);
            row.format = types[i];
            row.status = JobStatus::Companion;
            row.companionOf = main.rel;
            row.reason = TrFormat(Tr("moved with %s"), main.rel.c_str());
            jobs.push_back(std::move(row));
        }
    }

    // What each job writes; beside the sources, the targets of an earlier run are no
    // sources of this one.
    std::unordered_map<std::string, size_t> writtenBy;
    // Runs parallel to the jobs, index for index. Whatever removes jobs has to remove the same
    // entries here.
    std::vector<std::vector<std::string>> writes(jobs.size());
    for (size_t j = 0; j < jobs.size(); ++j) {
        if (jobs[j].status != JobStatus::Ready) continue;
        std::vector<std::string> reads;
        PlanRunFiles(jobs[j].request, reads, writes[j]);
        for (const std::string& w : writes[j]) writtenBy.emplace(Key(w), j);
    }
    if (c.outputDir.empty()) {
        std::vector<BatchJob> kept;
        std::vector<std::vector<std::string>> keptWrites;
        for (size_t j = 0; j < jobs.size(); ++j) {
            auto at = writtenBy.find(Key(jobs[j].source));
            // If job 0 writes b.csv and b.csv is itself among the sources, it is taken for the
            // result of an earlier run and its job is dropped. A job that writes over its own
            // source stays, to be refused below with a reason.
            if (at != writtenBy.end() && at->second != j && jobs[j].status != JobStatus::Companion) continue;
            kept.push_back(std::move(jobs[j]));
            keptWrites.push_back(std::move(writes[j]));
        }
        jobs = std::move(kept);
        writes = std::move(keptWrites);
    }

    // A file written twice, or over one that the batch reads: the later job fails, the
    // others go on. One key per file: the letter-case-free path, and device and inode of
    // a file that exists (a link to another target is the same file).
    std::unordered_map<std::string, size_t> reads;
    for (size_t j = 0; j < jobs.size(); ++j) {
        // Lower case, because on file systems that ignore the case of letters A.csv and a.csv are
        // one file.
        reads.emplace("path:" + Lower(Key(jobs[j].source)), j);
        for (const std::string& f : jobs[j].companions) reads.emplace("path:" + Lower(Key(f)), j);
    }
    std::unordered_map<std::string, size_t> seen;
    for (size_t j = 0; j < jobs.size(); ++j) {
        if (jobs[j].status != JobStatus::Ready) continue;
        for (const std::string& w : writes[j]) {
            std::vector<std::string> keys = {"path:" + Lower(Key(w))};
            struct stat st {};
            if (::stat(w.c_str(), &st) == 0)
                keys.push_back("file:" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino));
            for (const std::string& key : keys) {
                // The test for Ready keeps the first reason found; later conflicts of the same job
                // do not replace it.
                if (auto r = reads.find(key); r != reads.end() && jobs[j].status == JobStatus::Ready) {
                    jobs[j].status = JobStatus::Failed;
                    jobs[j].reason = TrFormat(Tr("%s would overwrite %s, which the batch reads"), w.c_str(),
                                              jobs[r->second].source.c_str());
                }
                // The first job to write a file keeps it: if jobs 0 and 3 write out/A.csv and
                // out/a.csv, both have the same path key, the entry of job 3 is not fresh and job
                // 3 fails.
                auto [at, fresh] = seen.emplace(key, j);
                if (!fresh && at->second != j && jobs[j].status == JobStatus::Ready) {
                    jobs[j].status = JobStatus::Failed;
                    jobs[j].reason = TrFormat(Tr("%s would be written twice (from %s and %s)"), w.c_str(),
                                              jobs[at->second].source.c_str(), jobs[j].source.c_str());
                }
            }
        }
    }

    // The systems the sources name, read for the whole batch before any file is moved, so
    // that every shard knows what the others name.
    if (c.fromSystem.empty() && c.namedSystem) {
        std::vector<size_t> toRead;
        for (size_t j = 0; j < jobs.size(); ++j)
            if (jobs[j].status == JobStatus::Ready) toRead.push_back(j);
        // The counter hands each index to one thread, so the threads write to different jobs and
        // need no lock. The vector of jobs must not change its size until they are joined.
        std::atomic<size_t> next{0};
        auto reader = [&] {
            for (size_t i; (i = next.fetch_add(1)) < toRead.size();) {
                BatchJob& job = jobs[toRead[i]];
                // An exception that left the function of a thread would end the whole process.
                try {
                    job.named = c.namedSystem(job.source, job.format->type, job.namedWhere);
                } catch (...) {
                    job.named.reset();  // unreadable here: the run says why
                }
                // Set after a failure as well, so Prepare does not ask a second time and takes the
                // file as naming no system.
                job.systemRead = true;
            }
        };
        std::vector<std::thread> threads;
        const size_t count = std::min(toRead.size(), static_cast<size_t>(DefaultBatchWorkers()));
        try {
            // Starts at 1 because the calling thread is a reader too. With nothing to read no
            // thread is started and the reader returns at once.
            for (size_t t = 1; t < count; ++t) threads.emplace_back(reader);
        } catch (const std::system_error&) {
            // Fewer threads: the ones started (and this one) read the rest.
        }
        reader();
        for (auto& t : threads) t.join();
        for (size_t j : toRead) {
            const BatchJob& job = jobs[j];
            // DHDN with strip width 3 is the default and speaks against nothing, and systems other
            // than Gauss–Krüger have no bearing on it. What remains is listed once per datum and
            // width, in the order of the jobs and so independent of the timing of the threads.
            if (!job.named || !job.named->IsGk() || (job.named->datum == Datum::Dhdn && job.named->width == 3)) continue;
            const bool known = std::any_of(plan.namedElsewhere.begin(), plan.namedElsewhere.end(),
                                           [&](const NamedInBatch& n) {
                                               return n.system.datum == job.named->datum &&
                                                      n.system.width == job.named->width;
                                           });
            if (!known) plan.namedElsewhere.push_back({*job.named, job.rel, job.namedWhere});
        }
    }

    // This share of the jobs; a companion row goes with its main file.
    for (BatchJob& job : jobs) {
        // A companion row is sharded by the path of its main file; by its own path it could end up
        // in the report of another shard.
        const std::string& key = job.status == JobStatus::Companion ? job.companionOf : job.rel;
        // The emptied path is the mark by which the erase below removes the jobs of other shards.
        if (ShardOf(key, c.shardCount) != c.shardIndex) job.rel.clear();
    }
    jobs.erase(std::remove_if(jobs.begin(), jobs.end(), [](const BatchJob& j) { return j.rel.empty(); }),
               jobs.end());
    plan.jobs = std::move(jobs);
    return plan;
}

int DefaultBatchWorkers() {
    // The affinity mask counts the processors this process may use, which can be fewer than the
    // machine has. If it cannot be read the hardware count is taken, and if that is unknown too,
    // one core. Four usable cores give 8 workers; the smallest result is 2.
    cpu_set_t set;
    CPU_ZERO(&set);
    int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
    if (cores <= 0) cores = static_cast<int>(std::thread::hardware_concurrency());
    return 2 * std::max(1, cores);
}

// Tries the layout of each Ready job and throws the parameters away, so the plan is not changed.
// The result holds indices into plan.jobs and is valid while that list keeps its order. Equal
// kinds allow one answer to serve several files.
std::vector<LayoutQuestion> LayoutQuestions(const BatchPlan& plan, const BatchChoices& choices) {
    std::vector<LayoutQuestion> out;
    for (size_t i = 0; i < plan.jobs.size(); ++i) {
        const BatchJob& job = plan.jobs[i];
        if (job.status != JobStatus::Ready || job.layoutChosen || !job.format) continue;
        FormatParams params;
        std::vector<Notice> notices;
        bool needsChoice = false;
        if (LayoutOf(choices, job, params, notices, needsChoice) && needsChoice) out.push_back({i, LayoutKind(job)});
    }
    return out;
}

// Returns when the Ready jobs have been worked through. The host and finished functions are called
// from several threads at once and have to cope with that. Finished is called outside the try
// block, so it must not throw. The rest of the plan is just read while the workers run.
void RunBatch(BatchPlan& plan, const BatchChoices& choices, int workers,
              const std::function<std::unique_ptr<RunHost>(const BatchJob&)>& host,
              const std::function<void(BatchJob&)>& finished, const std::atomic<bool>* stop) {
    // Pointers into plan.jobs, which must not grow or shrink until the threads are joined.
    std::vector<BatchJob*> ready;
    for (BatchJob& job : plan.jobs)
        if (job.status == JobStatus::Ready) ready.push_back(&job);
    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (;;) {
            const size_t i = next.fetch_add(1);
            if (i >= ready.size()) return;
            BatchJob& job = *ready[i];
            // After a stop the remaining jobs are still fetched, but just marked. Finished is not
            // called for them; their rows reach the report through ReportFile::Close, which writes
            // the whole plan.
            if (stop && stop->load()) {
                job.status = JobStatus::Stopped;
                continue;
            }
            // Whatever throws around the run (the run itself does not) fails this file only.
            try {
                // Taken before the run, so the sum describes the files as the run found them, and
                // a job that fails later has one too.
                job.sourceSum = SourceSum(job);
                if (Prepare(choices, plan, job) && MakeTargetFolder(job)) {
                    std::unique_ptr<RunHost> h = host(job);
                    std::string datumChange;
                    bool chosen = false;
                    const RunResult result = choices.grids
                                                 ? ExecuteRunWithGrid(job.request, *h, *choices.grids, datumChange, chosen)
                                                 : ExecuteRun(job.request, *h);
                    job.notices.insert(job.notices.end(), result.notices.begin(), result.notices.end());
                    job.points = result.count;
                    job.warnings = result.warnings;
                    // The warnings go into the report row, while the job's notices hold the
                    // notices of every kind.
                    for (const Notice& n : result.notices)
                        if (n.kind == MessageKind::Warning) job.warnings.push_back(Flat(n.text));
                    if (result.status == RunStatus::Done) {
                        job.status = JobStatus::Done;
                        job.datumChange = datumChange;
                        // Computed from the files on disk after the run. KeepDoneJobs recomputes
                        // it later to see whether they are still the same.
                        job.targetSum = TargetSum(job);
                    } else if (result.status == RunStatus::Cancelled) {
                        job.status = JobStatus::Stopped;
                    } else {
                        job.status = JobStatus::Failed;
                        job.reason = FailureText(job, result);
                    }
                }
            } catch (...) {
                job.status = JobStatus::Failed;
                job.reason = ProblemOfException("", std::current_exception()).what;
            }
            finished(job);
        }
    };
    std::vector<std::thread> threads;
    // No more threads than there are files, and at least one worker even if the number passed in
    // is zero or negative.
    const size_t count = std::min(ready.size(), static_cast<size_t>(std::max(1, workers)));
    try {
        for (size_t t = 1; t < count; ++t) threads.emplace_back(worker);
    } catch (const std::system_error&) {
        // No more threads to be had: the ones started (and this one) share the files.
    }
    worker();
    for (auto& t : threads) t.join();
}

// ---- the report ------------------------------------------------------------------------

bool ReportRow::operator==(const ReportRow& o) const {
    // Copies, because Fields() needs rows it could write to.
    ReportRow a = *this, b = o;
    const auto fa = Fields(a), fb = Fields(b);
    for (size_t i = 0; i < fa.size(); ++i)
        if (*fa[i] != *fb[i]) return false;
    return true;
}

ReportRow RowOf(const BatchJob& job) {
    ReportRow r;
    r.source = job.rel;
    // Target, written system, points and datum change are filled in for Done and Kept alone; for
    // other jobs they would describe a result that was not produced.
    r.target = job.status == JobStatus::Done || job.status == JobStatus::Kept ? job.targetRel : std::string();
    r.type = job.format ? job.format->cliName : "";
    r.status = JobStatusWord(job.status);
    r.systemFound = job.systemFound;
    r.systemWritten = job.status == JobStatus::Done || job.status == JobStatus::Kept ? job.systemWritten : "";
    r.points = job.status == JobStatus::Done || job.status == JobStatus::Kept ? std::to_string(job.points) : "";
    for (const std::string& w : job.warnings) r.warnings += (r.warnings.empty() ? "" : " | ") + Flat(w);
    r.reason = Flat(job.reason);
    for (const std::string& f : job.companions)
        r.companions += (r.companions.empty() ? "" : " ") + fs::path(f).filename().string();
    r.sourceSum = job.sourceSum;
    r.targetSum = job.targetSum;
    r.datumChange = job.status == JobStatus::Done || job.status == JobStatus::Kept ? job.datumChange : "";
    return r;
}

std::string CsvLine(const ReportRow& row) {
    ReportRow r = row;
    std::string line;
    // A comma goes before each field except the first. The empty line alone does not identify the
    // first field: with an empty source the line is still empty at the second one, which needs its
    // comma.
    for (const std::string* f : Fields(r)) line += (line.empty() && f == &r.source ? "" : ",") + Csv(*f);
    return line + "\n";
}

bool ReadReport(const std::string& path, std::vector<ReportRow>& rows, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = TrFormat(Tr("%s: cannot be opened (%s)"), path.c_str(), std::strerror(errno));
        return false;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::vector<std::string>> records;
    // An earlier version's report lacks the last column (datum_change): its rows leave it empty.
    std::string header = kReportHeader;
    // The shortened header is a prefix of both forms, with and without the last column, so one
    // comparison covers the two.
    header.erase(header.rfind(','));
    ReportRow probe;
    const size_t all = Fields(probe).size();
    // The header has to match by text and its number of fields has to be 13, or 12 without the
    // last column. A CSV file of another origin is refused here.
    if (!ParseCsv(text, records) || records.empty() || text.compare(0, header.size(), header) != 0 ||
        (records[0].size() != all && records[0].size() != all - 1)) {
        error = TrFormat(Tr("%s is not a report of meridiax-cli"), path.c_str());
        return false;
    }
    // Rows are measured against the header of their own file, so a 12-column report fills the
    // first 12 fields and leaves the last one empty.
    const size_t columns = records[0].size();
    for (size_t i = 1; i < records.size(); ++i) {
        ReportRow row;
        const auto fields = Fields(row);
        // A last line that a killed run left half written is no row.
        if (records[i].size() != columns) continue;
        for (size_t k = 0; k < columns; ++k) *fields[k] = records[i][k];
        rows.push_back(std::move(row));
    }
    return true;
}

bool WriteReport(const std::string& path, std::vector<ReportRow> rows, std::string& error) {
    // Sorted by source, so the file does not depend on the order in which the workers finished.
    std::stable_sort(rows.begin(), rows.end(), [](const ReportRow& a, const ReportRow& b) { return a.source < b.source; });
    std::string text = std::string(kReportHeader) + "\n";
    for (const ReportRow& r : rows) text += CsvLine(r);
    // Written beside the report, flushed to disk and then renamed over it. A rename within one
    // folder replaces the file in one step, so a kill in the middle leaves the earlier report
    // intact.
    const std::string staged = path + ".part";
    const int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool ok = fd >= 0 && WriteAll(fd, text) && ::fsync(fd) == 0;
    // Saved at once, since close() may change errno. If the writing went well and the rename
    // failed, the current errno is the right one instead.
    const int cause = errno;
    if (fd >= 0) ::close(fd);
    if (!ok || ::rename(staged.c_str(), path.c_str()) != 0) {
        error = TrFormat(Tr("the report %s cannot be written (%s)"), path.c_str(), std::strerror(ok ? errno : cause));
        ::unlink(staged.c_str());
        return false;
    }
    return true;
}

bool MergeReports(const std::vector<std::vector<ReportRow>>& reports, std::vector<ReportRow>& merged,
                  std::string& error) {
    std::map<std::string, ReportRow> bySource;
    for (const auto& report : reports)
        for (const ReportRow& row : report) {
            auto [at, fresh] = bySource.emplace(row.source, row);
            // The same row in two reports is accepted. A different one for the same source is an
            // error, because nothing here could tell which of them holds.
            if (!fresh && !(at->second == row)) {
                error = TrFormat(Tr("%s is in two reports with different results"), row.source.c_str());
                return false;
            }
        }
    // Cleared only now, so after an error the caller's list is as it was before.
    merged.clear();
    for (auto& [source, row] : bySource) merged.push_back(std::move(row));
    return true;
}

size_t KeepDoneJobs(BatchPlan& plan, const std::vector<ReportRow>& earlier) {
    std::unordered_map<std::string, const ReportRow*> done;
    // If a source has several such rows, the last one counts. The pointers refer to the caller's
    // rows.
    for (const ReportRow& r : earlier)
        if (r.status == JobStatusWord(JobStatus::Done) || r.status == JobStatusWord(JobStatus::Kept))
            done[r.source] = &r;
    size_t kept = 0;
    for (BatchJob& job : plan.jobs) {
        if (job.status != JobStatus::Ready) continue;
        auto at = done.find(job.rel);
        // The target must be the same as before: with another output folder layout or target name
        // the earlier result does not answer this job.
        if (at == done.end() || at->second->targetSum.empty() || at->second->target != job.targetRel) continue;
        const ReportRow& row = *at->second;
        // Both sums are computed anew from the files. A changed source or companion, or a target
        // that was edited or deleted, gives a different sum, and the job stays Ready and runs
        // again.
        if (SourceSum(job) != row.sourceSum || TargetSum(job) != row.targetSum) continue;
        // The earlier values are carried over, so the new report repeats the row as if the job had
        // just run. The joined warnings come back as one entry, which RowOf writes out unchanged.
        job.status = JobStatus::Kept;
        job.sourceSum = row.sourceSum;
        job.targetSum = row.targetSum;
        job.systemFound = row.systemFound;
        job.systemWritten = row.systemWritten;
        job.datumChange = row.datumChange;
        job.points = std::atol(row.points.c_str());
        if (!row.warnings.empty()) job.warnings = {row.warnings};
        ++kept;
    }
    return kept;
}

// Starts the report with the jobs that planning or KeepDoneJobs has settled; the Ready ones follow
// through Append. It therefore has to be called after KeepDoneJobs and before RunBatch.
bool ReportFile::Open(const std::string& path, const BatchPlan& plan, std::string& error) {
    std::vector<ReportRow> rows;
    for (const BatchJob& job : plan.jobs)
        if (job.status != JobStatus::Ready) rows.push_back(RowOf(job));
    if (!WriteReport(path, rows, error)) return false;
    path_ = path;
    appendError_ = 0;
    // Opened after WriteReport has renamed its file into place; a descriptor from before would
    // point to the replaced file.
    fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd_ < 0) {
        error = TrFormat(Tr("the report %s cannot be written (%s)"), path.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

void ReportFile::Append(const BatchJob& job) {
    if (fd_ < 0) return;
    const std::string line = CsvLine(RowOf(job));
    // The line is built before the lock is taken. The lock covers the writing, which may take
    // several calls, so that lines of two workers do not mix.
    std::lock_guard<std::mutex> hold(lock_);
    // The first error is kept for Close to report and the batch goes on. EIO stands in when errno
    // is 0, because a zero here means that no error occurred.
    if (!WriteAll(fd_, line) && !appendError_) appendError_ = errno ? errno : EIO;
}

// To be called when RunBatch has returned, since it reads the jobs without a lock. It writes the
// report anew from the whole plan, which brings in the stopped jobs that Append did not see and
// puts the rows in order.
bool ReportFile::Close(const BatchPlan& plan, std::string& error) {
    if (fd_ >= 0) ::close(fd_);
    // Makes a later Append do nothing instead of writing to a closed descriptor.
    fd_ = -1;
    std::vector<ReportRow> rows;
    for (const BatchJob& job : plan.jobs) rows.push_back(RowOf(job));
    if (!WriteReport(path_, rows, error)) return false;
    if (appendError_) {
        // Complete now, but a kill before this point would have lost rows: said, as for a disk that filled.
        error = TrFormat(Tr("the report %s cannot be written (%s)"), path_.c_str(), std::strerror(appendError_));
        return false;
    }
    return true;
}

}  // namespace mx
