/*
 * Turns the names a user gives and the values a probe finds into a source and a target
 * CoordSystem, checks that a move between the two is offered, and enters the pair in a RunRequest.
 * ParseSystemName gives a strip or UTM zone, and ApplySystems and SourceSystem settle the datum,
 * strip width and zone prefix. SetSystems then judges the pair, so it needs both systems in their
 * final form. A refusal travels as a SystemProblem, which SystemProblemText words from the same
 * pair.
 */
#include "core/run/Request.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <regex>

#include "core/io/Translate.h"
#include "core/run/Formats.h"

namespace mx {
namespace {

// The cast to unsigned char is needed because tolower is undefined for negative values, which a
// plain char above 127 can have.
std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool AreNeighbours(int from, int to) { return to == from - 1 || to == from + 1; }

// The strips that have a datum shift to ETRS89 in the program.
bool ServesUtm(const CoordSystem& s) { return s.IsUtm() || (s.zone >= 2 && s.zone <= 5); }

// DHDN's 3-degree strips, the strips the program has always moved.
bool IsPlainDhdn(const CoordSystem& s) { return s.IsGk() && s.datum == Datum::Dhdn && s.width == 3; }

}  // namespace

std::string SystemProblemText(SystemProblem problem, const CoordSystem& from, const CoordSystem& to) {
    switch (problem) {
    case SystemProblem::None: return std::string();
    case SystemProblem::NotAStrip:
    case SystemProblem::NotAUtmZone: return SystemName(from) + ", " + SystemName(to);
    case SystemProblem::ZoneUnknown:
        return Tr("the source holds UTM coordinates without the zone in front of the easting: give the "
                  "zone with --from utm32 or --from utm33");
    case SystemProblem::NotNeighbour:
        return TrFormat(Tr("--to %d is not a neighbour of strip %d (strips 1 to 10, one step)"), to.zone, from.zone);
    // SetSystems gives this refusal only after strip pairs have been dealt with, so one side is
    // UTM and the other is the strip whose number is shown.
    case SystemProblem::OutsideUtmStrips:
        return TrFormat(Tr("UTM moves go from and to the strips 2 to 5, utm32 and utm33 (strip %d given)"),
                        from.IsGk() ? from.zone : to.zone);
    case SystemProblem::SameUtmZone: return Tr("--from and --to name the same UTM zone");
    case SystemProblem::GridWithStrips: return Tr("--grid and --zone-prefix go with a move to or from UTM");
    case SystemProblem::SystemsDiffer:
        return TrFormat(Tr("--from-system and --to-system differ (%s, %s): a strip change keeps the system; move "
                           "through utm32 or utm33"),
                        from.Name().c_str(), to.Name().c_str());
    case SystemProblem::SystemOfUtm:
        return Tr("--from-system and --to-system name the system of Gauss-Krueger strips, not of UTM");
    case SystemProblem::OutsideSystemStrips: {
        // The source is named when it is a strip without an EPSG code, otherwise the target; when
        // both lack one, the message speaks of the source.
        const CoordSystem& s = from.IsGk() && from.Epsg() == 0 ? from : to;
        if (s.width == 6)
            return TrFormat(Tr("%s has the 6-degree zones %s (zone %d given)"), s.Geodetic().label,
                            SystemStrips(s).c_str(), s.zone);
        return TrFormat(Tr("%s has the strips %s (strip %d given)"), s.Geodetic().label, SystemStrips(s).c_str(),
                        s.zone);
    }
    }
    return std::string();
}

// Case does not matter, and `system` is written only on success. "UTM32" becomes zone 32 and "4"
// strip 4, while "utm31" is refused as a zone, not as a strip.
SystemProblem ParseSystemName(const std::string& text, CoordSystem& system) {
    const std::string name = Lower(text);
    if (name == "utm32" || name == "utm33") {
        system = CoordSystem::Utm(std::stoi(name.substr(3)));
        return SystemProblem::None;
    }
    if (name.rfind("utm", 0) == 0) return SystemProblem::NotAUtmZone;
    // Checked as text, so that no number out of range is ever computed with.
    const bool digits = !name.empty() && name.size() <= 2 && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
    // Text that is not one or two digits becomes 0, which the range check below refuses.
    const int strip = digits ? std::stoi(name) : 0;
    if (strip < kFirstStrip || strip > kLastStrip) return SystemProblem::NotAStrip;
    system = CoordSystem::Gk(strip);
    return SystemProblem::None;
}

// A trailing "-6" asks for 6-degree zones and is cut off before the lookup: "abc-6" looks up "abc"
// with width 6. An unknown system, or width 6 for one whose firstZone6 is 0, returns false and
// leaves `s` as it was. The zone number is never changed.
bool ApplyGeodeticName(const std::string& name, CoordSystem& s) {
    std::string key = Lower(name);
    int width = 3;
    if (key.size() > 2 && key.compare(key.size() - 2, 2, "-6") == 0) {
        key.resize(key.size() - 2);
        width = 6;
    }
    const GeodeticSystem* g = FindGeodeticSystem(key);
    if (!g || (width == 6 && g->firstZone6 == 0)) return false;
    s.datum = g->datum;
    s.width = width;
    return true;
}

// A system name given for a UTM side is refused before either side is changed. For the source an
// explicit name wins; without one, `named` lends its datum and width, but only if it is a strip of
// the same number.
SystemProblem ApplySystems(const std::string& fromSystem, const std::string& toSystem,
                           const std::optional<CoordSystem>& named, CoordSystem& from, CoordSystem& to) {
    if ((!fromSystem.empty() && from.IsUtm()) || (!toSystem.empty() && to.IsUtm())) return SystemProblem::SystemOfUtm;
    if (!fromSystem.empty()) {
        ApplyGeodeticName(fromSystem, from);
    } else if (named && named->IsGk() && from.IsGk() && named->zone == from.zone) {
        from.datum = named->datum;
        from.width = named->width;
    }
    // The source has to be settled by now: a target strip without a name of its own takes over its
    // datum and width, so that a strip change stays within one system.
    if (!toSystem.empty()) {
        ApplyGeodeticName(toSystem, to);
    } else if (to.IsGk() && from.IsGk()) {
        to.datum = from.datum;
        to.width = from.width;
    }
    return SystemProblem::None;
}

// A strip counts when its EPSG code for this datum and width is not 0; the text gives the lowest
// and highest such strip, or "0-0" if there is none.
std::string SystemStrips(const CoordSystem& s) {
    int first = 0, last = 0;
    for (int k = kFirstStrip; k <= kLastStrip; ++k)
        if (CoordSystem::Gk(k, s.datum, s.width).Epsg() != 0) {
            if (!first) first = k;
            last = k;
        }
    return std::to_string(first) + "-" + std::to_string(last);
}

std::string SystemName(const CoordSystem& system) {
    if (system.IsGk()) return std::to_string(system.zone);
    return "utm" + std::to_string(system.zone) + (system.zonePrefix ? "+zone" : "");
}

SystemProblem SourceSystem(const std::optional<CoordSystem>& given, int probed, CoordSystem& from) {
    if (given) {
        from = *given;
        // The prefix describes the eastings in the file, so the probe decides it even when the
        // user named the zone.
        if (from.IsUtm()) from.zonePrefix = IsProbedUtmZone(probed);
        return SystemProblem::None;
    }
    if (probed == kProbedUtmZoneUnknown) return SystemProblem::ZoneUnknown;
    // A zone in front of the eastings, or named by the file's own georeference.
    from = IsProbedUtm(probed) ? ProbedSystem(probed, 0) : CoordSystem::Gk(probed);
    return SystemProblem::None;
}

// The request is written only once every check has passed, so a refusal leaves it unchanged.
SystemProblem SetSystems(CoordSystem from, CoordSystem to, bool zonePrefix, const std::string& grid,
                         RunRequest& request) {
    // A UTM target also gets the prefix when a UTM source carries it, without being asked.
    if (to.IsUtm()) to.zonePrefix = zonePrefix || (from.IsUtm() && from.zonePrefix);
    if (from.IsGk() && to.IsGk()) {
        if (!grid.empty() || zonePrefix) return SystemProblem::GridWithStrips;
        if (from.datum != to.datum || from.width != to.width) return SystemProblem::SystemsDiffer;
        if (!IsPlainDhdn(from)) {
            // Strips outside plain DHDN must have an EPSG code on both sides before their numbers
            // are compared; 4 to 5 then passes, 4 to 4 or 4 to 6 does not.
            if (from.Epsg() == 0 || to.Epsg() == 0) return SystemProblem::OutsideSystemStrips;
            if (!AreNeighbours(from.zone, to.zone)) return SystemProblem::NotNeighbour;
            request.stripFrom = from.zone;
            request.stripTo = to.zone;
            request.systemFrom = from;
            request.systemTo = to;
            request.grid.clear();
            return SystemProblem::None;
        }
        if (from.zone < kFirstStrip || from.zone > kLastStrip || !AreNeighbours(from.zone, to.zone))
            return SystemProblem::NotNeighbour;
        request.stripFrom = from.zone;
        request.stripTo = to.zone;
        // Plain DHDN strips travel by number alone. Systems left from an earlier use of the
        // request would take precedence over these numbers in RequestSource and RequestTarget, so
        // they are removed.
        request.systemFrom.reset();
        request.systemTo.reset();
        request.grid.clear();
        return SystemProblem::None;
    }
    // Plain DHDN strips are left to the next check, which is by number: strip 6 to utm32 is
    // refused there.
    for (const CoordSystem& s : {from, to})
        if (s.IsGk() && !IsPlainDhdn(s) && s.Epsg() == 0) return SystemProblem::OutsideSystemStrips;
    if ((IsPlainDhdn(from) && !ServesUtm(from)) || (IsPlainDhdn(to) && !ServesUtm(to)))
        return SystemProblem::OutsideUtmStrips;
    if (from.IsUtm() && to.IsUtm() && from.zone == to.zone) return SystemProblem::SameUtmZone;
    // The strip numbers keep their old values here; readers must ask for the systems first.
    request.systemFrom = from;
    request.systemTo = to;
    request.grid = grid;
    return SystemProblem::None;
}

CoordSystem RequestSource(const RunRequest& request) {
    return request.systemFrom ? *request.systemFrom : CoordSystem::Gk(request.stripFrom);
}

CoordSystem RequestTarget(const RunRequest& request) {
    return request.systemTo ? *request.systemTo : CoordSystem::Gk(request.stripTo);
}

// A suffix from an earlier move is replaced, not added to: "map_S4.dxf" moved to strip 5 gives
// "map_S5.dxf", and to zone 32 "map_UTM32.dxf". Folder and extension stay.
std::string ProposedTarget(const std::string& source, const CoordSystem& to) {
    const std::filesystem::path path(source);
    std::string stem = path.stem().string();
    static const std::regex carried("_([Ss]|UTM)[0-9]+$");
    stem = std::regex_replace(stem, carried, "");
    stem += to.IsUtm() ? "_UTM" + std::to_string(to.zone) : "_S" + std::to_string(to.zone);
    return (path.parent_path() / (stem + path.extension().string())).string();
}

}  // namespace mx
