/*
 * Finds grid files in a list of folders, tells which system each shifts from, and opens them so
 * that the grids of one datum can be handed out finest first. The folder order is the precedence:
 * Scan() and PathOf() both take a file name from the first folder that has it. Scan() judges a
 * file by name and headers before opening the grid, and the header results sit in a process-wide
 * cache behind a mutex. For() returns pointers into the catalogue's own list, so they must not
 * outlive it.
 */
#include "core/geo/GridCatalogue.h"

#include <proj.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <tuple>

namespace mx {

namespace {

// Compares from the last character backwards, ignoring case; the size test keeps that walk inside
// a shorter `s`.
bool EndsWith(const std::string& s, const char* end) {
    const std::string e = end;
    return s.size() >= e.size() && std::equal(e.rbegin(), e.rend(), s.rbegin(),
                                              [](char a, char b) { return std::tolower(a) == std::tolower(b); });
}

// What the headers of the grid files say, read once per file as it is (path, size,
// modification time): the desktop scans the folders for every run.
bool CachedSystems(const std::string& path, GridFileSystems& out) {
    struct Key {
        std::string path;
        long long size, seconds, nanoseconds;
        bool operator<(const Key& o) const {
            return std::tie(path, size, seconds, nanoseconds) < std::tie(o.path, o.size, o.seconds, o.nanoseconds);
        }
    };
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    // A rewritten file gets another size or time, hence another key, and is read afresh.
    const Key key{path, static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec),
                  static_cast<long long>(st.st_mtim.tv_nsec)};
    static std::mutex lock;
    static std::map<Key, std::optional<GridFileSystems>> known;
    {
        std::lock_guard<std::mutex> hold(lock);
        if (auto it = known.find(key); it != known.end()) {
            // An empty entry records a file whose headers could not be read, so the failure is not
            // retried either.
            if (it->second) out = *it->second;
            return it->second.has_value();
        }
    }
    std::string why;
    GridFileSystems read;
    // Read without the lock, so one slow file does not hold up other threads; two may read the
    // same file and store the same entry.
    const bool ok = ReadGridSystems(path, read, why);
    std::lock_guard<std::mutex> hold(lock);
    if (known.size() > 4096) known.clear();
    known[key] = ok ? std::optional<GridFileSystems>(read) : std::nullopt;
    if (ok) out = read;
    return ok;
}

}  // namespace

std::vector<std::string> GridFolders(const std::string& userFolder) {
    std::vector<std::string> folders;
    if (!userFolder.empty()) folders.push_back(userFolder);
    const PJ_INFO info = proj_info();
    std::istringstream paths(info.searchpath ? info.searchpath : "");
    std::string dir;
    // Folders are compared as text, and the first mention keeps its place: "/a::/b:/a" gives /a,
    // /b.
    while (std::getline(paths, dir, ':'))
        if (!dir.empty() && std::find(folders.begin(), folders.end(), dir) == folders.end()) folders.push_back(dir);
    return folders;
}

GridCatalogue GridCatalogue::Scan(const std::vector<std::string>& folders, bool knownOnly,
                                  std::vector<std::string>* skipped) {
    GridCatalogue out;
    out.folders_ = folders;
    std::set<std::string> names;
    for (const std::string& folder : folders) {
        std::error_code ec;
        std::vector<std::string> files;
        // A folder that cannot be opened sets `ec` and counts as empty.
        for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string path = it->path().string();
            if ((EndsWith(path, ".gsb") || EndsWith(path, ".tif")) && it->is_regular_file(ec)) files.push_back(path);
        }
        // Directory order is unspecified; sorting makes the catalogue repeatable.
        std::sort(files.begin(), files.end());
        for (const std::string& path : files) {
            const std::string name = std::filesystem::path(path).filename().string();
            // The name is taken even if this file is then passed over, so a namesake in a later
            // folder is not tried.
            if (!names.insert(name).second) continue;
            GridFileSystems headers;
            const bool read = CachedSystems(path, headers);
            const GridSystem system = SystemOfGrid(name, read ? &headers : nullptr);
            if (knownOnly && !system.datum) continue;
            std::string why;
            auto grid = ShiftGrid::Open(path, why);
            if (!grid) {
                // PROJ's folders hold other GeoTIFFs too (vertical grids, deformation models).
                if (skipped) skipped->push_back(why);
                continue;
            }
            out.grids_.push_back({path, system.datum, system.known, system.how, std::move(grid)});
        }
    }
    return out;
}

std::string GridCatalogue::PathOf(const std::string& fileName) const {
    for (const std::string& folder : folders_) {
        std::error_code ec;
        const std::filesystem::path path = std::filesystem::path(folder) / fileName;
        if (std::filesystem::is_regular_file(path, ec)) return path.string();
    }
    return std::string();
}

std::vector<const CatalogueGrid*> GridCatalogue::For(Datum datum) const {
    std::vector<const CatalogueGrid*> found;
    for (const CatalogueGrid& g : grids_)
        if (g.datum == datum) found.push_back(&g);
    // Stable, so grids of equal cell area keep the scan's order, earlier folders first.
    std::stable_sort(found.begin(), found.end(), [](const CatalogueGrid* a, const CatalogueGrid* b) {
        return a->grid->TopCellArea() < b->grid->TopCellArea();
    });
    return found;
}

}  // namespace mx
