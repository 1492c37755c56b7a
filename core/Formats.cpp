/*
 * Keeps one slot per file type, indexed by the type's number, and hands out pointers into that
 * table. RegisterFormat fills the slots. Lookups by number or by name pass over empty slots and
 * give nullptr when nothing fits, so registration has to come before them.
 */
#include "core/Formats.h"

#include <array>
#include <optional>

namespace mx {
namespace {

std::array<std::optional<FormatHandler>, kFileTypeCount>& Table() {
    // Built on first use, so a registration that runs during static initialisation still finds the
    // table ready.
    static std::array<std::optional<FormatHandler>, kFileTypeCount> table;
    return table;
}

}  // namespace

void RegisterFormat(const FormatHandler& handler) {
    if (handler.type < 0 || handler.type >= kFileTypeCount) return;
    // A second registration of a type replaces the first, also for holders of an earlier pointer.
    Table()[handler.type] = handler;
}

const FormatHandler* FindFormat(int fileType) {
    if (fileType < 0 || fileType >= kFileTypeCount) return nullptr;
    auto& entry = Table()[fileType];
    return entry ? &*entry : nullptr;
}

const FormatHandler* FindFormatByName(const std::string& cliName) {
    for (auto& entry : Table())
        if (entry && cliName == entry->cliName) return &*entry;
    return nullptr;
}

const char* FileTypeLabel(int fileType) {
    static const char* const labels[kFileTypeCount] = {
        "dBase - Data-Base-File (*.dbf)",
        "ASCII-Tabellen mit fester Spaltenbreite/Trennzeichen-getrennt (*.*)",
        "TagImageFile (*.tif), 1-Bit/RGB, unkomprimiert/CCITT Fax 3+4)",
        "JointPhotographyExpertsGroup (*.jpg)",
        "Autodesk (Auto-)CAD - Data-eXchange-File (*.dxf)",
        "ESRI-ArcView - SHaPe-file (*.shp/*.shx)",
        "ESRI-ARC/INFO Rasterdaten (GRID)",
        "ESRI-ARC/INFO Vektordaten (GENERATE/Coverage)",
        "SPRING - Finite-Element-NETzdaten-Datei (*.net)",
        "SPRING - STRuktur-/Konturdaten-Datei (*.str)",
        "SPRING - Plot-Datei (*.plx)",
    };
    if (fileType < 0 || fileType >= kFileTypeCount) return "";
    return labels[fileType];
}

}  // namespace mx
