/*
 * Draws a run's progress as one growing line of text. StartProgress opens the line, UpdateProgress
 * turns positions into ticks from 0 to 40, and EndProgress closes it, doing nothing if none is
 * open. AdvanceTo prints just the ticks not yet shown, so a position that falls back prints
 * nothing.
 */
#include "cli/TerminalProgress.h"

#include "core/io/Translate.h"

namespace mx {

void TerminalProgress::StartProgress(const std::string& title, const std::string&, long total) {
    EndProgress();
    scale_ = ProgressScale::ForTotal(total);
    // One below the first tick, so that AdvanceTo(0) prints the leading 0.
    ticks_ = -1;
    open_ = true;
    if (show_) {
        std::fprintf(stream_, "%s: ", title.c_str());
        AdvanceTo(0);
    }
}

void TerminalProgress::UpdateProgress(long position) {
    if (!open_ || !show_) return;
    const long steps = scale_.range - 1;  // the scaled total
    if (steps <= 0) return;
    long scaled = scale_.Scaled(position);
    if (scaled > steps) scaled = steps;
    if (scaled < 0) scaled = 0;
    // With steps = 100, a scaled position of 50 gives tick 20, which AdvanceTo prints as 50.
    AdvanceTo(static_cast<int>(scaled * 40 / steps));
}

void TerminalProgress::EndProgress() {
    if (!open_) return;
    open_ = false;
    if (show_) {
        if (StopRequested()) {
            std::fprintf(stream_, " - %s\n", Tr("interrupted."));
        } else {
            // Fills in ticks that the updates did not reach.
            AdvanceTo(40);
            std::fprintf(stream_, " - %s\n", Tr("done."));
        }
        std::fflush(stream_);
    }
}

void TerminalProgress::CompanionWarning(const std::string& text) {
    // One call per line: the runs of a batch write to the same stream.
    const std::string line = (label_.empty() ? "" : label_ + ": ") + TrFormat(Tr("Warning: %s"), text.c_str()) + "\n";
    std::fputs(line.c_str(), stderr);
}

void TerminalProgress::AdvanceTo(int ticks) {
    if (ticks > 40) ticks = 40;
    bool printed = false;
    while (ticks_ < ticks) {
        ++ticks_;
        if (ticks_ % 4 == 0)
            std::fprintf(stream_, "%d", ticks_ / 4 * 10);
        else
            std::fputc('.', stream_);
        printed = true;
    }
    if (printed) std::fflush(stream_);
}

}  // namespace mx
