// One transformation of a text file, line by line: the open source and target, the line
// number for failure messages, the progress phase, and the two ways out — Fail() closes
// everything and returns the failure with why (file and line); Finish() closes and
// checks that every byte reached the disk. Every way out of a text transformer goes through one of
// them, so no file stays open and no progress window stays up.
#pragma once

#include <string>

#include "core/run/Job.h"
#include "core/run/Progress.h"
#include "core/io/TextFile.h"
#include "core/io/Translate.h"

namespace mx {

class TextRun {
public:
    explicit TextRun(TransformJob& job) : job_(job) {}
    TextRun(const TextRun&) = delete;
    TextRun& operator=(const TextRun&) = delete;

    // Opens the source and creates the target; the problem when either fails.
    Problem Open() { return OpenSourceAndTarget(in, out, job_.source, job_.target); }
    // The source's line count plus `extra`, read ahead and started over; 0 without a
    // progress owner, since nothing needs it then.
    long CountLinesForProgress(long extra) { return job_.owner ? in.CountLinesAndRewind() + extra : 0; }

    void StartPhase(const std::string& title, const std::string& message, long total) {
        progress.Start(job_.owner, title, message, total);
    }
    // False when the user asked to stop.
    bool Update(long position) { return progress.Update(position); }

    // The next line; counts it.
    bool Read(std::string& line) {
        if (!in.ReadLine(line)) return false;
        ++lineNo;
        return true;
    }
    bool Write(const std::string& text) { return out.Write(text); }

    // Closes everything; the failure with `what` at the current line (or at `line` where
    // given).
    Outcome Fail(const std::string& what) { return FailAt(lineNo, what); }
    Outcome FailAt(long line, const std::string& what);
    // The source ended (or could not be read) where more was expected: the line after the
    // last one read, with "read error" when reading failed.
    Outcome FailAtEnd(const std::string& what);
    // The user asked to stop.
    Outcome Stopped() { return Fail(Tr("stopped by the user")); }
    // Closes the source and the target; result 0 when the target was written completely.
    Outcome Finish();

    LineReader in;
    TextWriter out;
    ProgressPhase progress;
    long lineNo = 0;

private:
    TransformJob& job_;
};

}  // namespace mx
