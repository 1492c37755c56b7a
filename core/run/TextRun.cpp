/*
 * Implements the exits of a text transformation: both failure paths meet in FailAt, while Finish
 * reports whether the target was completed.
 */
#include "core/run/TextRun.h"

#include "core/io/Problem.h"
#include "core/io/Translate.h"

namespace mx {

Outcome TextRun::FailAt(long line, const std::string& what) {
    out.Close();
    in.Close();
    progress.End();
    return Problem{job_.source, line, what};
}

Outcome TextRun::FailAtEnd(const std::string& what) {
    // in.Failed() is asked before FailAt closes the source.
    return FailAt(lineNo + 1, in.Failed() ? std::string(Tr("read error")) : what);
}

Outcome TextRun::Finish() {
    progress.End();
    in.Close();
    if (Problem p = FinishTarget(out, job_.target)) return p;
    return Outcome();
}

}  // namespace mx
