// The run never writes a file that it reads, never writes one file twice under two
// names, and touches only regular files: every path a run reads or writes is checked
// before anything is written.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mx {

// Equal when ASCII letter case is ignored.
bool SamePathIgnoringCase(const std::string& a, const std::string& b);

// True when both paths name the same file: the same device and inode where both
// exist, otherwise the same normalised absolute path.
bool SameFile(const std::string& a, const std::string& b);

// The first (written, read) pair that names one file, if any.
std::optional<std::pair<std::string, std::string>> FindCollision(const std::vector<std::string>& reads,
                                                                 const std::vector<std::string>& writes);

// The first pair of written paths that names one file, if any. Every entry is a file
// of its own: the same path given twice is a collision, unless mayShare(i, j) (i < j)
// allows entries i and j to be one file.
std::optional<std::pair<std::string, std::string>> FindWriteCollision(
    const std::vector<std::string>& writes,
    const std::function<bool(size_t, size_t)>& mayShare = nullptr);

// What a path names. Links are followed.
enum class FileKind { Missing, Regular, Folder, Fifo, Socket, CharDevice, BlockDevice, Other };

FileKind KindOfPath(const std::string& path);

// True for the kinds a run may read or write: a regular file, or nothing yet.
inline bool IsUsableKind(FileKind kind) { return kind == FileKind::Missing || kind == FileKind::Regular; }

// The kind as a noun phrase: "a folder", "a named pipe (FIFO)", ... (Tr() translates it)
const char* KindNameEnglish(FileKind kind);
// The same in German: "ein Ordner", "eine benannte Pipe (FIFO)", ...
const char* KindNameGerman(FileKind kind);

// "<path> is a folder, not a regular file" and "<path> ist ein Ordner und keine Datei !".
std::string NotRegularFileMessage(const std::string& path, FileKind kind);
std::string NotRegularFileMessageGerman(const std::string& path, FileKind kind);

// The first path of the list that exists and is not a regular file, with its kind.
std::optional<std::pair<std::string, FileKind>> FindNotRegularFile(const std::vector<std::string>& paths);

// Where a file written under a path lands. Symbolic links at the end of the path are
// followed through any chain, a dangling one too (the file is made where it points).
struct Destination {
    std::string path;    // absolute: the real folder and the final file name
    std::string folder;  // the real folder
    bool exists = false;
    struct stat st {};   // of the existing file (not of a link to it)
    std::string why;     // why no file can be written there (a loop, a missing folder);
                         // empty when the path resolves
};
Destination ResolveDestination(const std::string& path);

// Why the destination of `path` cannot take a new file, in the user's language
// (the reason only, without the path); empty when it can. Besides the reasons of
// ResolveDestination(): a folder this user may not write, an existing file this user
// may not write (refused as cp does, although it could be replaced).
std::string DestinationRefusal(const Destination& destination);

// Flushes `path`, opened read-only with `openFlags` besides, to the disk; false with errno
// set.
bool SyncPath(const std::string& path, int openFlags);
// Flushes a folder's entries (a rename into it, a removal) to the disk; false with errno
// set.
bool SyncFolder(const std::string& folder);
// The inode of `path` itself (of a link, not of what it points at); 0 when there is none.
ino_t InodeOf(const std::string& path);

}  // namespace mx
