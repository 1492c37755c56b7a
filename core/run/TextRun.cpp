#include "core/run/TextRun.h"

#include "core/io/Problem.h"
#include "core/io/Translate.h"

namespace mx {

int TextRun::FailAt(long line, const std::string& what) {
    NoteProblem(job_.source, line, what);
    out.Close();
    in.Close();
    progress.End();
    return 1;
}

int TextRun::FailAtEnd(const std::string& what) {
    return FailAt(lineNo + 1, in.Failed() ? std::string(Tr("read error")) : what);
}

int TextRun::Finish() {
    progress.End();
    in.Close();
    return FinishTarget(out, job_.target) ? 0 : 1;
}

}  // namespace mx
