// The plan of a run: what it reads, what it writes, which companions it moves and
// copies, and whether the paths allow it. Built once from the request, before anything
// is written, and handed to the run; the front ends check a request with the same plan.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/geo/CoordSystem.h"
#include "core/io/FileGuard.h"
#include "core/io/Problem.h"
#include "core/run/Companions.h"
#include "core/run/Formats.h"
#include "core/run/Job.h"

namespace mx {

class DatumChange;

struct RunRequest {
    int fileType = kFileGenerate;
    std::string source;
    std::string target;
    int stripFrom = 0;
    int stripTo = 0;
    FormatParams params;
    // A move to, from or between ETRS89/UTM zones: the source and target systems (they
    // take the place of stripFrom and stripTo where set) and the datum shift grid (a file
    // name on PROJ's search path or a path; empty for BeTA2007).
    std::optional<CoordSystem> systemFrom, systemTo;
    std::string grid;
    // The datum change itself, in the place of `grid` where set (the choice among the
    // installed grids, core/run/GridChoice.h).
    std::shared_ptr<const DatumChange> change;
    // Replace no file: a run whose files exist already is refused, also when one
    // appears while the run writes.
    bool noClobber = false;
    RasterOptions raster;  // how an image is moved (threads, exact mode, memory)
};

enum class RunStatus {
    Done,       // the transformer (and the structure companion) succeeded
    Failed,     // a transformer returned non-zero
    SamePath,   // source and target are one path (letter case ignored)
    Collision,  // a file the run would write is one that it reads
    NoFormat,   // the file type has no transformer
    Cancelled,  // stopped on request; nothing under a final name was changed
    WriteCollision,  // two files the run would write are one file
    NotRegularFile,  // a path the run would read or write is a folder, a pipe, a device...
};

struct RunResult {
    RunStatus status = RunStatus::Failed;
    int result = 1;             // the transformer's result (0 success)
    long count = 0;             // the point counter
    std::string statusMessage;  // the success message, when status is Done
    std::string detail;         // for Collision: the file that would be overwritten; for
                                // WriteCollision and NotRegularFile: the path at fault
    std::string other;          // for WriteCollision: the second name of that file
    FileKind kind = FileKind::Regular;  // for NotRegularFile: what the path is
    std::vector<std::string> warnings;  // optional companion copies that failed
    Problem problem;                    // why it failed (status Failed), as the format or
                                        // the run said it; may be empty
    bool refused = false;               // Failed before anything was put in place, for a
                                        // reason of the call: a target that cannot take its
                                        // file, one that exists under noClobber, no target
    std::vector<Notice> notices;        // what the formats had to tell, in order: the front
                                        // end shows them (errors among them belong to a failure)
    bool outsideGrid = false;           // failed where the datum shift grid has no shift
    RasterFigures raster;               // what moving an image found (TIFF, JPEG, PNG, ASCII grids)
};

// A file a run writes, and who writes it. Two entries that name one file are a
// collision, except among the names one library derives from its target (shapelib's
// .shp/.shx, a table's memo files) and between such a name and a companion copy, which
// the transformer leaves to the copy.
struct PlannedWrite {
    std::string path;
    int owner = 0;         // the transformer (0 the main one, 1.. the companions'); -1 a copy
    bool derived = false;  // a name a library derives from the owner's target: one the
                           // run replaces, or removes when it has nothing to put there
};

struct RunPlan {
    RunRequest request;
    const FormatHandler* format = nullptr;  // the request's row; null when there is none
    std::vector<std::string> reads;
    std::vector<PlannedWrite> writes;
    std::vector<CompanionTransform> transforms;
    std::vector<const FormatHandler*> transformFormats;  // the row of each of `transforms`;
                                                         // null when its file type has none
    std::vector<CompanionCopy> copies;  // the copies the run makes (an optional copy
                                        // whose source is missing is none)
    RunResult verdict;                  // status Done when the run may go ahead
};

// Plans the request and checks its paths: same path, a companion name that cannot be
// formed, files that are not regular files, collisions with what is read and among what
// is written (where the files land: links followed), destinations that cannot take
// their file (a link loop, a missing or read-only folder, a read-only file, a file that
// exists under noClobber; status Failed and refused).
RunPlan PlanRun(const RunRequest& request);

// The checks alone: PlanRun(request).verdict.
RunResult CheckRun(const RunRequest& request);

// The files a run of this request reads and writes, companions included. Each entry of
// `writes` is a file of its own: two entries that name one file would have one written
// over the other.
void PlanRunFiles(const RunRequest& request, std::vector<std::string>& reads, std::vector<std::string>& writes);

// The first file a probe or run of this file type would read from `source` that exists
// and is not a regular file (the source, a world file...), if any. Front ends ask before
// a probe, so that nothing ever waits on a pipe.
std::optional<std::pair<std::string, FileKind>> FindUnreadableSource(int fileType, const std::string& source,
                                                                     const FormatParams& params);

}  // namespace mx
