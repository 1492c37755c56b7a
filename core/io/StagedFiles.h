// Files written beside their final names and put in place together, once all of them
// are complete: a run that fails, is stopped or is killed leaves every file under a
// final name as it was.
//
// A staged file's name is its final name with "~mx-tmp-<process>-<number>~" put before
// the file name (karte.tif -> ~mx-tmp-812-1~karte.tif). Every rule that derives a name
// from another by changing its end (a world file, the names shapelib makes from a base
// name, a memo file) gives, for a staged name, the staged name of the file derived from
// the final one: a transformer given the staged target writes every file of its own
// under a staged name without knowing it. After a kill, the files left over carry the
// mark and can be told apart from results.
#pragma once

#include <string>
#include <vector>

namespace mx {

// The mark of staged files: a name that contains it was left by a run that did not end.
constexpr const char* kStagingMark = "~mx-tmp-";

// `finalPath` with `tag` (a kStagingMark... word without dots or slashes) put before its
// file name.
std::string StagedName(const std::string& finalPath, const std::string& tag);

// The files of one run. Not thread-safe; one object per run.
class StagedFiles {
public:
    // A tag unique within this process and among processes (its process id).
    StagedFiles();
    // Removes every staged file when Commit() has not succeeded.
    ~StagedFiles();
    StagedFiles(const StagedFiles&) = delete;
    StagedFiles& operator=(const StagedFiles&) = delete;

    // The staged name of a file the run will write. `removeWhenAbsent`: a file the run
    // replaces or removes (an older target's memo file, its .prj); when the run wrote
    // no staged file for it, the final file is removed on commit.
    std::string Add(const std::string& finalPath, bool removeWhenAbsent = false);
    // The staged name of finalPath, whether added or not.
    std::string NameFor(const std::string& finalPath) const { return StagedName(finalPath, tag_); }

    // Flushes every staged file to the disk, then renames each over its final name (a
    // final name that is a symbolic link is written through to the file it points at;
    // the link stays), under a lock on the first file's folder so that two runs on one
    // target never mix their files. False with `problem` set ("<file>: <reason>") when
    // a staged file cannot be flushed or renamed; the files renamed before stay.
    bool Commit(std::string& problem);
    // Removes every staged file. Final names are not touched.
    void Discard();

private:
    struct Entry {
        std::string finalPath;
        bool removeWhenAbsent = false;
    };
    std::string tag_;
    std::vector<Entry> entries_;
    bool committed_ = false;
};

}  // namespace mx
