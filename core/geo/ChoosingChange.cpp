/*
 * Moves points through an ordered list of datum changes and narrows that list as it goes.
 * Construction works out which later lookups can be skipped; Move() then walks the open candidates
 * from the lowest bit, takes the coordinates from the first that covers the point and clears the
 * bits of those that do not. Forward() and Inverse() narrow the same masks, and Finest(),
 * Settled(), Name() and CoverText() read them, so their answers can change while points are still
 * being moved. MissText() ignores the masks and asks every candidate afresh.
 */
#include "core/geo/ChoosingChange.h"

#include <cmath>
#include <stdexcept>
#include <utility>

#include "core/io/CNumber.h"
#include "core/io/Translate.h"

namespace mx {

namespace {

// Shifting a 64-bit value by 64 is undefined, so a full list gets its mask separately; AllOf(3) is
// 0b111.
uint64_t AllOf(size_t n) { return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1; }

// The zero test is needed because __builtin_ctzll is undefined for 0.
int Lowest(uint64_t mask) { return mask ? __builtin_ctzll(mask) : -1; }

}  // namespace

// open_ is sized from changes_ after the move, which relies on changes_ being declared before it.
ChoosingChange::ChoosingChange(std::vector<std::shared_ptr<const DatumChange>> candidates, std::string system)
    : changes_(std::move(candidates)), system_(std::move(system)), open_(AllOf(changes_.size())) {
    if (changes_.empty() || changes_.size() > static_cast<size_t>(kMaxCandidates))
        throw std::invalid_argument("ChoosingChange: 1 to 64 candidates");
    for (const auto& c : changes_)
        if (!c) throw std::invalid_argument("ChoosingChange: no candidate");
    // Only later candidates are recorded: Move() goes upwards and has already passed the earlier
    // ones.
    implied_.assign(changes_.size(), 0);
    for (size_t i = 0; i < changes_.size(); ++i)
        for (size_t j = i + 1; j < changes_.size(); ++j)
            if (changes_[i]->Grid() && changes_[j]->Grid() && changes_[j]->Grid()->CoversWhereShifts(*changes_[i]->Grid()))
                implied_[i] |= uint64_t{1} << j;
    // The default box is empty: no longitude is both >= 1 and <= 0, so such a candidate is always
    // looked up.
    sureInverse_.assign(changes_.size(), {1.0, 1.0, 0.0, 0.0});
    for (size_t i = 0; i < changes_.size(); ++i) {
        double box[4];
        if (changes_[i]->Grid() && changes_[i]->Grid()->InverseSureBox(box)) sureInverse_[i] = {box[0], box[1], box[2], box[3]};
    }
}

namespace {

// A null grid stays a null entry, so that the main constructor rejects it.
std::vector<std::shared_ptr<const DatumChange>> ByGrids(const std::vector<std::shared_ptr<const ShiftGrid>>& grids) {
    std::vector<std::shared_ptr<const DatumChange>> out;
    for (const auto& g : grids) out.push_back(g ? ChangeByGrid(g) : nullptr);
    return out;
}

}  // namespace

ChoosingChange::ChoosingChange(const std::vector<std::shared_ptr<const ShiftGrid>>& grids, std::string system)
    : ChoosingChange(ByGrids(grids), std::move(system)) {}

template <bool kInverse>
bool ChoosingChange::Move(double lon, double lat, double& lonOut, double& latOut) const {
    // One snapshot serves the whole point. Another thread may close a candidate meanwhile and the
    // point still be moved with it; its bit in used_ then keeps Settled() false.
    const uint64_t open = open_.load(std::memory_order_relaxed);
    uint64_t covering = 0, known = 0;
    int first = -1;
    // Each step drops the lowest set bit: 0b110 becomes 0b100.
    for (uint64_t rest = open; rest; rest &= rest - 1) {
        const int i = Lowest(rest);
        if (known >> i & 1) {
            covering |= uint64_t{1} << i;
            continue;
        }
        // Backwards the finer grid's result is kept; a coarser one only has to be known to
        // cover the point, which its proved box may tell without the iteration.
        if (kInverse && first >= 0) {
            const std::array<double, 4>& b = sureInverse_[i];
            if (lon >= b[0] && lon <= b[2] && lat >= b[1] && lat <= b[3]) {
                covering |= uint64_t{1} << i;
                continue;
            }
        }
        // Held apart from the output parameters, which are written only once a candidate covers
        // the point.
        double lo, la;
        // Once the point is moved, the others need only say whether they cover it.
        const bool covered = first >= 0 ? changes_[i]->Covers(lon, lat, kInverse)
                             : kInverse ? changes_[i]->Inverse(lon, lat, lo, la)
                                        : changes_[i]->Forward(lon, lat, lo, la);
        if (!covered) continue;
        covering |= uint64_t{1} << i;
        if (first < 0) {
            first = i;
            lonOut = lo;
            latOut = la;
            // Backwards the shift is found by iteration, which may leave a grid near its edge.
            if (!kInverse) known = implied_[i];
        }
    }
    // Shared lines are written only when the point changes them.
    if (covering != open) open_.fetch_and(covering, std::memory_order_relaxed);
    // No candidate covered the point, so the open mask is now 0. Bits are never set again, so
    // every later point misses too.
    if (first < 0) {
        NoteMiss();
        return false;
    }
    const uint64_t bit = uint64_t{1} << first;
    if (!(used_.load(std::memory_order_relaxed) & bit)) used_.fetch_or(bit, std::memory_order_relaxed);
    return true;
}

bool ChoosingChange::Forward(double lon, double lat, double& lonOut, double& latOut) const {
    return Move<false>(lon, lat, lonOut, latOut);
}

bool ChoosingChange::Inverse(double lon, double lat, double& lonOut, double& latOut) const {
    return Move<true>(lon, lat, lonOut, latOut);
}

int ChoosingChange::Finest() const { return Lowest(Open()); }

// If candidate 0 moves one point and the next closes it in favour of candidate 1, used_ is 0b11
// but the finest open bit is 0b10: not settled. Before any point is moved used_ is 0, which is not
// settled either.
bool ChoosingChange::Settled() const {
    const int finest = Finest();
    return finest >= 0 && used_.load(std::memory_order_relaxed) == uint64_t{1} << finest;
}

std::string ChoosingChange::Name() const {
    if (const int finest = Finest(); finest >= 0) return changes_[finest]->Name();
    std::string names;
    for (const auto& c : changes_) names += (names.empty() ? "" : ", ") + c->Name();
    return names;
}

std::string ChoosingChange::CoverText() const {
    if (const int finest = Finest(); finest >= 0) return changes_[finest]->CoverText();
    return system_;
}

// Sorts the candidates into those that cover the point and those that do not, each with its
// reason. A point that is not finite gives an empty text.
std::string ChoosingChange::MissText(double lon, double lat, bool inverse, const std::string& point) const {
    if (!std::isfinite(lon) || !std::isfinite(lat)) return std::string();
    std::string outside, covering;
    for (const auto& c : changes_) {
        const ShiftGrid* g = c->Grid();
        double lo, la;
        // A candidate without a grid can only be tried, so it reports covered or outside, never a
        // gap or a missing value.
        const ShiftGrid::Miss miss = g ? g->MissAt(lon, lat, inverse)
                                     : (inverse ? c->Inverse(lon, lat, lo, la) : c->Forward(lon, lat, lo, la))
                                         ? ShiftGrid::Miss::Covered
                                         : ShiftGrid::Miss::Outside;
        if (miss == ShiftGrid::Miss::Covered) {
            covering += (covering.empty() ? "" : ", ") + c->Name();
            continue;
        }
        const std::string why = miss == ShiftGrid::Miss::Gap       ? std::string(Tr("a gap between its subgrids"))
                                : miss == ShiftGrid::Miss::NoShift ? std::string(Tr("nodes without a value"))
                                                                   : c->CoverText();
        outside += (outside.empty() ? "" : "; ") + c->Name() + " (" + why + ")";
    }
    const double east = lon * 57.29577951308232, north = lat * 57.29577951308232;
    // With some candidate covering the point, the failure comes from other points having closed
    // it, hence the second message.
    if (covering.empty())
        return FormatC(Tr("%s (%.5f degrees east, %.5f degrees north) has no shift in any installed grid of %s: %s"),
                       point.c_str(), east, north, system_.c_str(), outside.c_str());
    return FormatC(Tr("%s (%.5f degrees east, %.5f degrees north) has no shift in %s, and the grids that cover it "
                      "(%s) do not cover the file's other points"),
                   point.c_str(), east, north, outside.c_str(), covering.c_str());
}

}  // namespace mx
