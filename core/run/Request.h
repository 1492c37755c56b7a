// From a user's choices to a run request: the source and target systems (a strip, or an
// ETRS89/UTM zone with or without the zone in front of the easting), which pairs of them
// a run can move between, and the target name proposed beside a source. The desktop
// program and the batch program build their requests here.
#pragma once

#include <optional>
#include <string>

#include "core/geo/CoordSystem.h"
#include "core/run/RunPlan.h"

namespace mx {

// What is wrong with a choice of systems; each front end words it for its user.
enum class SystemProblem {
    None,
    NotAStrip,        // a strip outside 1..10, or no number at all
    NotAUtmZone,      // "utm31": a UTM zone the program has no grid for
    ZoneUnknown,      // the source holds plain UTM eastings and no zone was given
    NotNeighbour,     // a strip change of more than one step
    OutsideUtmStrips, // a UTM move from or to a strip other than 2 to 5
    SameUtmZone,      // source and target are one UTM zone
    GridWithStrips,   // a grid or the zone prefix asked for between two strips
    SystemsDiffer,    // a strip change between two Gauss–Krüger systems (datum or strip width)
    OutsideSystemStrips,  // a strip EPSG does not define for its system (42/83: 3 to 5, ...)
    SystemOfUtm,      // a geodetic system named for a UTM side (ETRS89 is UTM's own)
};

// The problem in the batch program's words (a strip given with --from/--to is named so).
std::string SystemProblemText(SystemProblem problem, const CoordSystem& from, const CoordSystem& to);

// "3" (a strip), "utm32" or "utm33", in any letter case; SystemProblem::NotAStrip or
// NotAUtmZone when the text names neither.
SystemProblem ParseSystemName(const std::string& text, CoordSystem& system);

// Sets the geodetic system of the Gauss–Krüger strip `s` by its name: "dhdn", "42/83",
// "42/83-6" (its 6-degree zones), "rd83", "pd83", or the labels ("RD/83"), in any letter
// case. False for a name the program does not know.
bool ApplyGeodeticName(const std::string& name, CoordSystem& s);

// The geodetic systems of the Gauss–Krüger sides of a move: `fromSystem` (a name for
// ApplyGeodeticName(); empty: the one the source names, `named`, where it names the strip
// its numbers show, else DHDN) for the source, `toSystem` for the target, which otherwise
// keeps the source's system in a strip change (and is DHDN from UTM). The names must be
// known (the front ends check them first).
SystemProblem ApplySystems(const std::string& fromSystem, const std::string& toSystem,
                           const std::optional<CoordSystem>& named, CoordSystem& from, CoordSystem& to);

// The strips of a Gauss–Krüger system that EPSG defines, "3-5".
std::string SystemStrips(const CoordSystem& s);

// The batch program's and the report's name of a system: "3", "utm32"; "utm32+zone" for
// eastings with the zone in front.
std::string SystemName(const CoordSystem& system);

// The source system: the one given, else the one a probe found (`probed`, a strip or a
// UTM report of ProbedStripOf()). A given UTM zone takes the form of its eastings from
// the probe.
SystemProblem SourceSystem(const std::optional<CoordSystem>& given, int probed, CoordSystem& from);

// Sets the systems of `request` for a move from `from` to `to`: between two DHDN strips the
// strip change (stripFrom/stripTo), between two strips of another system the strip change
// with both systems, otherwise the systems and the grid. A strip change keeps its system. The target's
// eastings carry the zone when `zonePrefix` is asked for or the source's carry it.
SystemProblem SetSystems(CoordSystem from, CoordSystem to, bool zonePrefix, const std::string& grid,
                         RunRequest& request);

// The systems a request moves between (after SetSystems()).
CoordSystem RequestSource(const RunRequest& request);
CoordSystem RequestTarget(const RunRequest& request);

// The target proposed beside a source: its name with the target system after an
// underscore ("plan.dxf" -> "plan_S4.dxf", "plan_UTM32.dxf"); a strip or zone the name
// carries already ("plan_S3") is replaced.
std::string ProposedTarget(const std::string& source, const CoordSystem& to);

}  // namespace mx
