// A datum change by the finest of several candidates (finest first) that covers every
// point it is asked for, learnt while it moves them: the choice of a grid for a file of
// points in the same pass that moves them (core/run/GridChoice.h). The candidates are
// grids, and for a system without a grid of its own (42/83) its Helmert transformation
// last, which covers the points within its area of use.
//
// It keeps the candidates that have covered every point so far ("open"). A point is moved
// with the finest open candidate that covers it, and the candidates that do not cover it
// are closed; a point no open candidate covers has no result. After a pass over every
// point of a file the open candidates are exactly those that cover the whole file. The
// pass's results are those of one grid, and may be kept (Settled()), when every point
// was moved with the finest of them; otherwise a run with that grid alone gives them.
//
// What is kept is two masks of candidates, changed with atomic operations (and only when
// a point changes them): any number of threads may move points through one object at once.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/geo/DatumChange.h"
#include "core/geo/ShiftGrid.h"

namespace mx {

class ChoosingChange final : public DatumChange {
public:
    // At most kMaxCandidates, finest first; `system` names their system in messages.
    static constexpr int kMaxCandidates = 64;
    ChoosingChange(std::vector<std::shared_ptr<const DatumChange>> candidates, std::string system);
    // Grids alone.
    ChoosingChange(const std::vector<std::shared_ptr<const ShiftGrid>>& grids, std::string system);

    bool Forward(double lon, double lat, double& lonOut, double& latOut) const override;
    bool Inverse(double lon, double lat, double& lonOut, double& latOut) const override;
    // The finest open candidate's, or the list of candidates when none is open.
    std::string Name() const override;
    std::string CoverText() const override;
    // Several grids: no single one to bound a mapping by.
    const ShiftGrid* Grid() const override { return nullptr; }
    bool Settled() const override;
    std::string MissText(double lon, double lat, bool inverse, const std::string& point) const override;

    // The open candidates (bit i: candidate i), and the finest of them (-1 for none).
    uint64_t Open() const { return open_.load(std::memory_order_relaxed); }
    int Finest() const;

private:
    template <bool kInverse>
    bool Move(double lon, double lat, double& lonOut, double& latOut) const;

    std::vector<std::shared_ptr<const DatumChange>> changes_;
    std::string system_;
    mutable std::atomic<uint64_t> open_;
    mutable std::atomic<uint64_t> used_{0};  // the candidates that moved a point
    // For each candidate, the other grids that shift wherever it does (forward): not
    // looked up again for a point it shifts.
    std::vector<uint64_t> implied_;
    // For each candidate, where its inverse is proved to have a result (radians; an empty
    // box where it has no proof): not looked up backwards there once a finer one moved the
    // point.
    std::vector<std::array<double, 4>> sureInverse_;
};

}  // namespace mx
