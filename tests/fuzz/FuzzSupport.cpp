/*
 * Puts one fuzz input through a format's probe and a real run, then judges the run by the file
 * names it leaves in a private work folder. ProbeAndRun turns the probe's answer into a request
 * and hands it to RunAndCheck, which can also be called directly. Breaches gather in one
 * process-wide list until TakeViolations empties it. The source must already lie in the work
 * folder before a run starts, or be written under a name that the run is not blamed for.
 */
#include "tests/fuzz/FuzzSupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/run/Formats.h"
#include "core/io/Problem.h"
#include "core/run/Run.h"

namespace mx::fuzz {
namespace fs = std::filesystem;

namespace {

class Folder {
public:
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "meridiax-fuzz-XXXXXX").string();
        // mkdtemp replaces the X's in place, so it needs a writable string, and the path is taken
        // only afterwards.
        if (!mkdtemp(pattern.data())) std::abort();
        path = pattern;
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string path;
};

// Neither a window nor a line on stderr: fuzzing runs millions of files.
class Silent : public RunHost {
public:
    void StartProgress(const std::string&, const std::string&, long) override {}
    void UpdateProgress(long) override {}
    void EndProgress() override {}
    void CompanionWarning(const std::string&) override {}
};

Silent& SilentHost() {
    static Silent silent;
    // The static initialiser registers the formats once per process, before the first lookup or
    // run.
    static const bool ready = [] {
        RegisterAllFormats();
        return true;
    }();
    (void)ready;
    return silent;
}

std::vector<std::string>& Violations() {
    static std::vector<std::string> found;
    return found;
}

// The names in WorkDir().
std::set<std::string> Entries() {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(WorkDir(), ec)) names.insert(entry.path().filename().string());
    return names;
}

// Only names that begin with "target" go; sources and fixtures stay for later inputs.
void RemoveTargets() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(WorkDir(), ec))
        if (entry.path().filename().string().rfind("target", 0) == 0) fs::remove_all(entry.path(), ec);
}

}  // namespace

const std::string& WorkDir() {
    static Folder folder;
    return folder.path;
}

std::string WorkFile(const std::string& name) { return WorkDir() + "/" + name; }

void WriteBytes(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    // An empty input still creates an empty file, but its data pointer, which may be null, never
    // reaches fwrite.
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
}

void WriteText(const std::string& path, const std::string& text) {
    WriteBytes(path, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void ProbeAndRun(int fileType, const std::string& source, const std::string& targetEnding,
                 const FormatParams& params) {
    SilentHost();
    const FormatHandler* format = FindFormat(fileType);
    if (!format) std::abort();

    int strip = 0;
    const bool probed = format->probe && format->probe(source, params, strip).result == 0 && strip >= 1 && strip <= 10;
    RunRequest request;
    request.fileType = fileType;
    request.source = source;
    request.stripFrom = probed ? strip : 3;
    // A probed strip 4 moves to 5, strip 10 has no upper neighbour and moves to 9, and a failed
    // probe gives 3 to 4.
    request.stripTo = request.stripFrom < 10 ? request.stripFrom + 1 : request.stripFrom - 1;
    request.params = params;
    RunAndCheck(std::move(request), targetEnding);
}

void RunAndCheck(RunRequest request, const std::string& targetEnding) {
    static Silent& silent = SilentHost();
    request.target = WorkFile("target" + targetEnding);
    // Taken before the run, because the sources share this folder and must not count as leftovers.
    const std::set<std::string> before = Entries();
    const RunResult result = ExecuteRun(request, silent);
    const bool succeeded = result.status == RunStatus::Done && result.result == 0;
    for (const std::string& name : Entries()) {
        if (before.count(name)) continue;
        if (!succeeded)
            Violations().push_back("a run that failed left " + name);
        else if (name.rfind("target", 0) != 0)
            Violations().push_back("a run that succeeded left " + name + " beside its targets");
    }
    if (!succeeded) {
        bool reason = !result.problem.what.empty() || !result.detail.empty();
        for (const Notice& n : result.notices) reason = reason || (n.kind == MessageKind::Error && !n.text.empty());
        if (!reason) Violations().push_back("a run that failed gave no reason");
    }
    // Comes after the comparison; a target left here would be in the next run's snapshot and
    // escape its check.
    RemoveTargets();
}

void RecordViolation(const std::string& what) { Violations().push_back(what); }

std::vector<std::string> TakeViolations() {
    std::vector<std::string> out;
    out.swap(Violations());
    return out;
}

}  // namespace mx::fuzz
