// Files written apart from their final names and put in place together, once all of
// them are complete: a run that fails, is stopped or is killed leaves every file under
// a final name as it was, and so does a commit that fails or is killed half-way.
//
// A run stages its files in a private folder of its own (mkdtemp, mode 0700) made in the
// folder where its target lands: "out/~mx-tmp-Ab12Cd/w0/karte.tif" for out/karte.tif.
// Nobody else can plant a link or a file under a staged name there, and a staged file
// keeps its final file's name, so that every rule that derives a name from another by
// changing its end (a world file, the names shapelib makes from a base name, a memo
// file) gives, for a staged name, the staged name of the file derived from the final
// one: a transformer given the staged target writes every file of its own under a staged
// name without knowing it. Names as long as the system allows work as final names.
//
// The commit (CommitJournal.h) writes a journal, keeps each replaced file under a backup
// name until every new file is in place, and puts them back when one step fails; a run
// killed during it is completed or taken back by the next run into the folder.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/io/CommitJournal.h"
#include "core/io/Problem.h"

namespace mx {

// The mark of the private folders (and of the staged files older versions left).
constexpr const char* kStagingMark = "~mx-tmp-";

// The files of one run. Not thread-safe; one object per run.
class StagedFiles {
public:
    // `stop`: asked while the run waits for a folder's lock; true ends the wait.
    explicit StagedFiles(std::function<bool()> stop = nullptr);
    // Removes every staged file when Commit() has not succeeded.
    ~StagedFiles();
    StagedFiles(const StagedFiles&) = delete;
    StagedFiles& operator=(const StagedFiles&) = delete;

    enum class Status {
        Done,
        Failed,   // nothing under a final name changed (or all of it was put back)
        Refused,  // the same, for a reason of the call: a file that appeared under
                  // --no-clobber, a destination that became unusable
        Stopped,  // a stop came while the run waited for a lock
    };

    // Makes the private folder where `target` lands, after completing or taking back
    // what ended runs left in that folder. The problem names `target`.
    Status Open(const std::string& target, Problem& problem);

    // The staged name of a file the run will write. `removeWhenAbsent`: a file the run
    // replaces or removes (an older target's memo file, its .prj); when the run wrote
    // no staged file for it, the final file is removed on commit.
    std::string Add(const std::string& finalPath, bool removeWhenAbsent = false);
    // The staged name of finalPath, whether added or not (empty before Open()).
    std::string NameFor(const std::string& finalPath);

    // `text` with every staged name in it replaced by the final name as the user gave
    // it: what the formats say about the files they wrote concerns the user's files.
    std::string Shown(const std::string& text) const;
    Problem Shown(Problem problem) const;

    // Puts every staged file in place of its final name, all or none: the destinations
    // are resolved and checked again under the lock of their folders, the new files get
    // the old ones' mode (and owner and group, for root), each replaced file is kept
    // until all new ones are in place and the folders are flushed to the disk. With
    // `noClobber`, no existing file is replaced (Refused when one appeared meanwhile).
    // `warnings`: what the user should know (a hard link broken). The problem names the
    // user's file.
    Status Commit(bool noClobber, Problem& problem, std::vector<std::string>& warnings);
    // Removes every staged file. Final names are not touched.
    void Discard();

private:
    struct Entry {
        std::string finalPath;
        bool removeWhenAbsent = false;
    };
    struct StageFolder {
        std::string path;   // P/w<k>
        std::string shown;  // the final names' folder as given ("out/", or "")
    };
    // This run's private folder in a destination folder other than the target's.
    std::string PrivateFolderIn(const std::string& folder, Problem& problem, const std::string& shownFile);
    Status Undo(const std::vector<JournalEntry>& done, Problem& problem);

    std::function<bool()> stop_;
    std::string primary_;        // the private folder beside the target
    std::string primaryFolder_;  // the folder it is in
    FolderLock primaryLock_;     // held while the run lives
    std::map<std::string, StageFolder> stageFolders_;  // by the final names' folder
    std::map<std::string, std::pair<std::string, FolderLock>> foreign_;  // by folder
    std::vector<Entry> entries_;
    bool committed_ = false;
    bool keepForRecovery_ = false;  // a take-back failed: the journal stays for the next run
};

}  // namespace mx
