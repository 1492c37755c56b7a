// A batch: many sources moved to one target system in one go. The plan walks the
// sources (files, folder trees, a list), groups each main file with its companions into
// one job, places the targets (in an output folder that keeps the source tree, or beside
// each source under the proposed name), lists what cannot run and why, takes a shard's
// share and what an earlier report says is done already; a pool of workers runs the
// jobs; the report keeps one row per job. Both front ends are views over it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/geo/CoordSystem.h"
#include "core/geo/GridCatalogue.h"
#include "core/run/Formats.h"
#include "core/run/Run.h"

namespace mx {

// What became of a job; the words are the report's.
enum class JobStatus {
    Ready,        // planned, not run yet
    Done,         // moved
    Kept,         // done by an earlier run, source and target unchanged (--resume): skipped
    Failed,       // cannot run, or the run failed
    NeedsChoice,  // the user chooses: a table's layout, or the system of a file that names none
    Companion,    // a file moved with another job's main file (a .dbf beside its .shp)
    Unknown,      // no file type of the program: left alone
    Stopped,      // not run: the batch was stopped
};
const char* JobStatusWord(JobStatus status);
std::optional<JobStatus> JobStatusOfWord(const std::string& word);
// True when the status lets the batch end with success.
bool IsJobSuccess(JobStatus status);

struct BatchJob {
    std::string source;     // the main file as found (path)
    std::string rel;        // its path below the batch's root ("projekt1/plan.dxf")
    std::vector<std::string> companions;  // the files moved with it (paths)
    std::string companionOf;  // Companion: the rel of the job that moves it
    const FormatHandler* format = nullptr;
    std::string target;     // the main file's target (path); empty when it has none
    std::string targetRel;  // the target below the output folder (or the root beside the sources)
    RunRequest request;
    bool layoutChosen = false;  // request.params hold the table layout the user chose
    std::vector<Notice> notices;  // what the probe and the run had to tell
    JobStatus status = JobStatus::Ready;
    std::string reason;     // why it failed, needs a choice or was skipped
    std::string systemFound, systemWritten;  // SystemName()s
    std::string datumChange;  // the grid or Helmert transformation that moved the datum; empty without one
    long points = 0;
    std::vector<std::string> warnings;
    std::string sourceSum, targetSum;  // SHA-256 (Sha256OfFiles) of the job's files
    // The system the source names itself (BatchChoices::namedSystem), read when the batch
    // was planned; `systemRead` false: not read yet.
    bool systemRead = false;
    std::optional<CoordSystem> named;
    std::string namedWhere;
};

// The user's choices for every file of a batch.
struct BatchChoices {
    std::vector<std::string> sources;  // files and folders (walked), in any order
    std::string outputDir;             // empty: each target beside its source
    std::string type;                  // a --type name for every file; empty: by extension
    OptionValues formatOptions;        // each file gets those its format declares
    std::optional<CoordSystem> from;   // empty: found in each file
    CoordSystem to;
    bool zonePrefix = false;
    std::string grid;
    std::string fromSystem, toSystem;    // the Gauss–Krüger systems (ApplySystems())
    // Without fromSystem, the system a source names itself (its .prj or GeoTIFF keys) gives
    // the datum of its strips, as in a single run; `where` says where it was read.
    std::function<std::optional<CoordSystem>(const std::string& path, int fileType, std::string& where)> namedSystem;
    // What the user does with files that name no system where others of the batch name
    // one of another datum (the reason's last clause); empty: the batch program's options.
    std::string chooseSystemHint;
    const GridCatalogue* grids = nullptr;  // with no grid named, each file's is chosen (GridChoice.h)
    bool noClobber = false;              // every run refuses to replace a file that exists
    int shardIndex = 1, shardCount = 1;  // this share (1..count) of the jobs
    std::string reportName;              // the report file itself, never a source
};

// A Gauss–Krüger system other than DHDN that a file of the batch names, with the first
// such file (in the order of the whole batch, every shard alike) and where it names it.
struct NamedInBatch {
    CoordSystem system;
    std::string rel, where;
};

struct BatchPlan {
    std::string root;              // the folder the rel paths start from
    std::vector<BatchJob> jobs;    // in the order given (folders walked in name order), companion rows
                                   // last; the report sorts them by rel
    // Without --from-system: the systems other than DHDN that files of the whole batch (all
    // shards) name, one entry per datum and width. A file that names nothing is then not
    // moved as DHDN where that changes its numbers: it needs the user's choice.
    std::vector<NamedInBatch> namedElsewhere;
};

// Reads a list of paths, one a line ("-" for standard input); a line's trailing CR and
// empty lines are left out. False with the system's reason when it cannot be read.
bool ReadPathList(const std::string& listFile, std::vector<std::string>& paths, std::string& error);

// The share of the jobs a path (rel) belongs to: 1..count, from the SHA-256 of the path,
// so that every machine of a spread batch gives each job to the same share.
int ShardOf(const std::string& rel, int count);

// Walks, groups and places every job of the choices, reads the system each source names
// (on several threads, for the whole batch before the shard's share is taken), and takes
// this shard's share. A job that cannot run (written twice, over a file the batch reads,
// not a regular file, no type of the program) has its status and reason; the others are
// Ready.
BatchPlan PlanBatch(const BatchChoices& choices);

// A table of the plan whose layout neither an option gives nor the table itself shows:
// the user chooses it, once for all tables of the same `kind` (the same format and first
// line: the header line of an ASCII table).
struct LayoutQuestion {
    size_t job;        // index into plan.jobs
    std::string kind;  // equal for tables of one layout
};
// The Ready jobs that would need a choice of their layout, in the plan's order.
std::vector<LayoutQuestion> LayoutQuestions(const BatchPlan& plan, const BatchChoices& choices);

// ---- the report -------------------------------------------------------------------------

// One row of the report; the columns are those of BatchJob that the report keeps.
struct ReportRow {
    std::string source, target, type, status, systemFound, systemWritten, points, warnings, reason, companions,
        sourceSum, targetSum, datumChange;
    bool operator==(const ReportRow& o) const;
};
extern const char* const kReportHeader;  // the CSV header line, without its line end
extern const char* const kReportFileName;  // "meridiax-report.csv"

// The row of a job (paths below the root and the output folder, as the job has them).
ReportRow RowOf(const BatchJob& job);
std::string CsvLine(const ReportRow& row);  // with its line end
// The rows of a report file; false with the reason when it is not a report. A report of
// an earlier version, without the datum_change column, is read with that column empty.
bool ReadReport(const std::string& path, std::vector<ReportRow>& rows, std::string& error);
// Writes the rows sorted by source under a staged name and renames it into place.
bool WriteReport(const std::string& path, std::vector<ReportRow> rows, std::string& error);

// The rows of several reports as one, sorted by source; a source listed by two of them
// with different rows is a conflict (false, naming it).
bool MergeReports(const std::vector<std::vector<ReportRow>>& reports, std::vector<ReportRow>& merged,
                  std::string& error);

// Marks as Kept the ready jobs that `earlier` lists as done with the checksum of the
// source as it is now, whose target files are there with the checksum then written.
// Returns how many were kept.
size_t KeepDoneJobs(BatchPlan& plan, const std::vector<ReportRow>& earlier);

// The report while the batch runs: every finished job is appended at once (one whole
// line, flushed), so that a batch that is killed leaves a report of what it did.
class ReportFile {
public:
    // Starts the report at `path` with the rows of the jobs that are not Ready.
    bool Open(const std::string& path, const BatchPlan& plan, std::string& error);
    void Append(const BatchJob& job);
    // Rewrites the report sorted, with every job; false with the reason when the report,
    // or a row appended while the batch ran, could not be written.
    bool Close(const BatchPlan& plan, std::string& error);

private:
    std::string path_;
    int fd_ = -1;
    std::mutex lock_;
    int appendError_ = 0;  // errno of the first row that could not be appended
};

// ---- the run -------------------------------------------------------------------------------

// The jobs a batch runs at once unless told: two per core the process may use (its CPU
// affinity), since each run waits for the disk when it puts its files in place.
int DefaultBatchWorkers();

// Prepares (parameters from the options its format declares, probe, systems) and runs
// the Ready jobs of the plan on `workers` threads. `host` makes each job's run host
// (progress, companions' warnings); `finished` is called on the worker's thread when a
// job has ended. Jobs not started when `stop` is set are Stopped.
void RunBatch(BatchPlan& plan, const BatchChoices& choices, int workers,
              const std::function<std::unique_ptr<RunHost>(const BatchJob&)>& host,
              const std::function<void(BatchJob&)>& finished, const std::atomic<bool>* stop);

}  // namespace mx
