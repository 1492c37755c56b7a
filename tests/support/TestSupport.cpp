/*
 * Gives the tests scratch folders, byte-exact file access, a recorder of progress calls, shell
 * commands, generated input and short ways to run a transformer. The run helpers build the
 * transformation first, return a Problem if there is none, and otherwise fill a TransformJob, call
 * the transformer and copy results back out of the job. Two pieces of state last for the whole
 * process: the Outcome stored by Kept, and the transformation that InitStripTransform must set
 * before TransformPoint is used. Neither has a lock, so they are for one thread at a time.
 */
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <shapefil.h>

#include "core/io/Problem.h"
#include "core/io/StagedFiles.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/wait.h>

namespace mx::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "meridiax-test-XXXXXX").string();
    // mkdtemp overwrites the six X in place with a unique ending, so the string must be writable
    // and must end in them.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code form keeps a failed removal from throwing out of the destructor, which would
    // end the program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

// A file that cannot be opened gives an empty string, the same as an empty file; FileExists tells
// the two apart. Binary mode keeps CR LF visible to the tests.
std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // The length is passed explicitly, so zero bytes inside a std::string are written too. A char
    // pointer given as argument ends at its first zero.
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool FileExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

std::string StagedFileName(const std::string& staged, const std::string& finalPath) {
    // An empty result says that the path carries no staging mark. Otherwise the final file's name
    // is put into the staged file's folder: "x/s/a.tif" with final path "y/b.dxf" gives
    // "x/s/b.dxf", if "s" holds the mark.
    if (staged.find(kStagingMark) == std::string::npos) return std::string();
    return std::filesystem::path(staged).parent_path().string() + "/" +
           std::filesystem::path(finalPath).filename().string();
}

std::vector<std::string> StagedFilesIn(const std::string& folder) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (entry.path().filename().string().find(kStagingMark) == std::string::npos) continue;
        const size_t before = found.size();
        // Links are left out because is_directory follows them, and the search would then list
        // files outside the folder.
        if (entry.is_directory(ec) && !entry.is_symlink(ec))
            for (const auto& inner : std::filesystem::recursive_directory_iterator(entry.path(), ec))
                if (!inner.is_directory(ec)) found.push_back(inner.path().string());
        // Nothing was added for this entry, so it is a plain file, a link or a folder without
        // files. Listing the entry itself keeps an empty staging folder from going unnoticed.
        if (found.size() == before) found.push_back(entry.path().string());
    }
    return found;
}

void RecordingHost::StartProgress(const std::string& title, const std::string& message, long total) {
    // A non-fatal check: the phase is still recorded, so the test can go on to compare the whole
    // sequence.
    EXPECT_EQ(openPhases, 0) << "a progress phase was opened while another was open";
    ++openPhases;
    phases.push_back({title, message, total, {}, false});
}

void RecordingHost::UpdateProgress(long position) {
    EXPECT_EQ(openPhases, 1) << "progress update without an open phase";
    if (!phases.empty()) phases.back().positions.push_back(position);
}

void RecordingHost::EndProgress() {
    if (openPhases > 0 && !phases.empty()) phases.back().ended = true;
    if (openPhases > 0) --openPhases;
}

}  // namespace mx::test

namespace mx::test {

GkStripTransform Strips(int from, int to) {
    const std::optional<GkStripTransform> t = GkStripTransform::ForStrips(from, to);
    // Ends the whole test program, so pass only strip pairs known to have a transformation.
    // RunTransform reports such a pair as a Problem instead.
    if (!t) std::abort();
    return *t;
}

TransformJob Job(const std::string& source, const std::string& target, ProgressSink* owner,
                 const FormatParams& params, int from, int to) {
    // Filled by position: the 0 is the starting count, the braces after it the default raster
    // options. A member inserted into TransformJob shifts these values here and in the run helpers
    // below.
    return TransformJob{Strips(from, to), source, target, params, owner, 0, {}, {}};
}

Outcome RunTransform(TransformFn transformer, ProgressSink* owner, const std::string& source,
                     const std::string& target, double meridianFrom, double meridianTo, long& count,
                     const FormatParams& params) {
    const std::optional<GkStripTransform> t = GkStripTransform::ForMeridians(meridianFrom, meridianTo);
    if (!t) return Problem{source, 0, "the source and target strips are not neighbours"};
    // The caller's count goes in as the starting value and comes back even when the transformer
    // fails. It stays untouched if the strips were refused above.
    TransformJob job{*t, source, target, params, owner, count, {}, {}};
    Outcome result = transformer(job);
    count = job.count;
    return result;
}

Outcome RunTransform(TransformFn transformer, ProgressSink* owner, const std::string& source,
                     const std::string& target, double meridianFrom, double meridianTo, const FormatParams& params) {
    long count = 0;
    return RunTransform(transformer, owner, source, target, meridianFrom, meridianTo, count, params);
}

Outcome RunBetween(TransformFn transformer, const std::string& source, const std::string& target,
                   const CoordSystem& from, const CoordSystem& to, long& count, const FormatParams& params) {
    std::string why;
    const std::optional<Transformation> t = Transformation::Make(from, to, "", why);
    // The text Make left in `why` becomes the reason, and `count` keeps the caller's value.
    if (!t) return Problem{source, 0, why};
    TransformJob job{*t, source, target, params, nullptr, 0, {}, {}};
    Outcome result = transformer(job);
    count = job.count;
    return result;
}

Outcome RunTransform(TransformFn transformer, ProgressSink* owner, const std::string& source,
                     const std::string& target, double meridianFrom, double meridianTo, const RasterOptions& raster,
                     RasterFigures* figures) {
    const std::optional<GkStripTransform> t = GkStripTransform::ForMeridians(meridianFrom, meridianTo);
    if (!t) return Problem{source, 0, "the source and target strips are not neighbours"};
    TransformJob job{*t, source, target, FormatParams(), owner, 0, raster, {}};
    Outcome result = transformer(job);
    // Copied whatever the result was, so figures of a failed run can be checked too.
    if (figures) *figures = job.rasterFigures;
    return result;
}

void WritePointShapefile(const std::string& path, const std::vector<std::pair<double, double>>& points) {
    SHPHandle h = SHPCreate(path.c_str(), SHPT_POINT);
    // A fatal failure leaves only this helper; the calling test runs on unless it checks for it.
    ASSERT_NE(h, nullptr) << path;
    for (auto [x, y] : points) {
        SHPObject* o = SHPCreateSimpleObject(SHPT_POINT, 1, &x, &y, nullptr);
        // Shape number -1 appends a new record instead of replacing one.
        EXPECT_GE(SHPWriteObject(h, -1, o), 0) << path;
        SHPDestroyObject(o);
    }
    SHPClose(h);
}

CommandResult RunShellCommand(const std::string& command) {
    CommandResult r;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, got);
    // Called only after the output was read to its end; closing earlier could cut off a command
    // that is still writing. Just standard output is caught, so a command needs 2>&1 to include
    // its errors.
    const int status = pclose(p);
    r.exitCode = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string CommandOutput(const std::string& command) { return RunShellCommand(command).out; }

std::string ManyGeneratePoints(long n) {
    std::string text;
    text.reserve(static_cast<size_t>(n) * 32);
    char line[64];
    for (long i = 1; i <= n; ++i) {
        // Eastings repeat every 90000 points and northings every 70000, so a pair recurs only
        // after 630000. Point 90001 lies at 3500001.00, 5720001.00. A line takes 23 characters
        // besides its number, so the 32 reserved suffice up to nine digits.
        std::snprintf(line, sizeof line, "%ld %.2f %.2f\n", i, 3500000.0 + (i % 90000), 5700000.0 + i % 70000);
        text += line;
    }
    return text + "END\n";
}

namespace {
Outcome g_kept;
}

// Returns what it stores, so a call can be wrapped inside an expectation and its notices read
// afterwards.
Outcome Kept(Outcome outcome) {
    g_kept = outcome;
    return outcome;
}

std::string Reason() { return g_kept.problem.Text(); }

// Refers into the stored Outcome, so copy the list if it is needed beyond the next Kept.
const std::vector<Notice>& KeptNotices() { return g_kept.notices; }

}  // namespace mx::test

// Has to be in the namespace of Outcome, because gtest finds it by argument-dependent lookup when
// it prints a failed comparison.
void mx::PrintTo(const Outcome& o, std::ostream* os) {
    *os << "result " << o.result;
    if (!o.problem.Empty()) *os << " (" << o.problem.Text() << ")";
}

namespace {
std::optional<mx::GkStripTransform>& TestState() {
    static std::optional<mx::GkStripTransform> state;
    return state;
}
}  // namespace

int InitStripTransform(double meridianFrom, double meridianTo, double a, double b) {
    std::optional<mx::GkStripTransform> t = mx::GkStripTransform::ForMeridians(meridianFrom, meridianTo, a, b);
    // On failure the transformation of an earlier successful call stays in force.
    if (!t) return 1;
    TestState() = t;
    return 0;
}

int TransformPoint(double rechts, double hoch, double& rechtsOut, double& hochOut) {
    // Needs an InitStripTransform that returned 0 before, since the optional is read without a
    // check.
    TestState()->Transform(rechts, hoch, rechtsOut, hochOut);
    return 0;
}
