// Companion files: the files that go with a main file under its base name and another
// extension — a world file, a shapefile's .dbf/.prj/.cpg, a memo file, SPRING's .str,
// .3d and .dim. They are named and found as GIS programs do: by the extension, and in any
// letter case on the source side.
#pragma once

#include <initializer_list>
#include <string>

namespace mx {

// A file copied beside the target after a successful main transformation.
struct CompanionCopy {
    std::string from, to;
    std::string busyText;  // shown while it is copied; may be empty
    std::string warning;   // shown when an optional copy fails; may be empty
    bool optional = false; // true: a `from` that does not exist is skipped silently
    bool required = false; // true: a copy that fails fails the run (the target is
                           // incomplete without it: a table without its memo texts,
                           // a shapefile without the attributes the user asked for)
};

// A second file moved with another format after a successful main transformation (the
// structure file of a net). Its points add to the count; its failure fails the run.
struct CompanionTransform {
    int fileType = 0;
    std::string from, to;
};

// The companion with `ending` (without the dot: "tfw", "dbf", "3d") of a file the run
// writes: the path without its extension, a dot and the ending, which is upper case when
// the path's extension has upper-case letters and no lower-case ones (KARTE4.TIF ->
// KARTE4.TFW, karte4.tiff -> karte4.tfw, ohne -> ohne.tfw). Empty for an empty path or
// one that ends in a slash.
std::string CompanionPath(const std::string& path, const std::string& ending);

// The companion of a file the run reads, as it exists beside it: the first of `endings`
// found with the extension in any letter case (the exact CompanionPath() spelling first).
// When there is none, CompanionPath() of the first ending.
std::string FindCompanion(const std::string& path, std::initializer_list<const char*> endings);
inline std::string FindCompanion(const std::string& path, const char* ending) {
    return FindCompanion(path, {ending});
}

// The copy of the source's companion with `ending` (found in any letter case) beside
// the target.
CompanionCopy CopyByEnding(const std::string& source, const std::string& target, const char* ending,
                           const char* busyText, const char* warning, bool optional = false);

}  // namespace mx
