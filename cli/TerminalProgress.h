// Progress of a run on a terminal, in the style of GDAL's tools:
//   ARC/INFO-GENERATE-Datei (Punkte): 0...10...20...30...40...50...60...70...80...90...100 - done.
#pragma once

#include <atomic>
#include <cstdio>
#include <string>

#include "core/run/Run.h"

namespace mx {

class TerminalProgress : public RunHost {
public:
    // show: draw the bar (only on a terminal); stream: where to draw it.
    TerminalProgress(bool show, FILE* stream) : show_(show), stream_(stream) {}

    void StartProgress(const std::string& title, const std::string& message, long total) override;
    void UpdateProgress(long position) override;
    void EndProgress() override;
    bool StopRequested() override { return stop_ && stop_->load(std::memory_order_relaxed); }
    void CompanionWarning(const std::string& text) override;

    // The flag that an interrupt sets; the run stops once it is set.
    void SetStopFlag(const std::atomic<bool>* stop) { stop_ = stop; }
    // Put before warnings, so that the runs of a batch can be told apart ("datei.shp").
    void SetLabel(const std::string& label) { label_ = label; }

private:
    void AdvanceTo(int ticks);

    bool show_;
    FILE* stream_;
    const std::atomic<bool>* stop_ = nullptr;
    std::string label_;
    bool open_ = false;
    ProgressScale scale_;
    int ticks_ = 0;  // printed steps of 2.5 %, 0..40
};

}  // namespace mx
