#include "core/geo/GridCatalogue.h"

#include <proj.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <sstream>

namespace mx {

namespace {

std::string Folded(const std::string& s) {
    std::string out;
    for (char c : s)
        if (std::isalnum(static_cast<unsigned char>(c))) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool EndsWith(const std::string& s, const char* end) {
    const std::string e = end;
    return s.size() >= e.size() && std::equal(e.rbegin(), e.rend(), s.rbegin(),
                                              [](char a, char b) { return std::tolower(a) == std::tolower(b); });
}

}  // namespace

std::optional<Datum> DatumOfGridName(const std::string& fileName) {
    const std::string name = Folded(std::filesystem::path(fileName).filename().string());
    struct Known {
        const char* part;
        Datum datum;
    };
    static const Known kKnown[] = {
        {"beta2007", Datum::Dhdn}, {"bwta2017", Datum::Dhdn}, {"heta2010", Datum::Dhdn}, {"seta2016", Datum::Dhdn},
        {"bykanu", Datum::Dhdn},   {"ntv2sn", Datum::Rd83},   {"ntv2gridth", Datum::Pd83},
    };
    for (const Known& k : kKnown)
        if (name.find(k.part) != std::string::npos) return k.datum;
    return std::nullopt;
}

std::vector<std::string> GridFolders(const std::string& userFolder) {
    std::vector<std::string> folders;
    if (!userFolder.empty()) folders.push_back(userFolder);
    const PJ_INFO info = proj_info();
    std::istringstream paths(info.searchpath ? info.searchpath : "");
    std::string dir;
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
        for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string path = it->path().string();
            if ((EndsWith(path, ".gsb") || EndsWith(path, ".tif")) && it->is_regular_file(ec)) files.push_back(path);
        }
        std::sort(files.begin(), files.end());
        for (const std::string& path : files) {
            const std::string name = std::filesystem::path(path).filename().string();
            if (knownOnly && !DatumOfGridName(name)) continue;
            if (!names.insert(name).second) continue;
            std::string why;
            auto grid = ShiftGrid::Open(path, why);
            if (!grid) {
                // PROJ's folders hold other GeoTIFFs too (vertical grids, deformation models).
                if (skipped) skipped->push_back(why);
                continue;
            }
            out.grids_.push_back({path, DatumOfGridName(name), std::move(grid)});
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
    std::stable_sort(found.begin(), found.end(), [](const CatalogueGrid* a, const CatalogueGrid* b) {
        return a->grid->TopCellArea() < b->grid->TopCellArea();
    });
    return found;
}

}  // namespace mx
