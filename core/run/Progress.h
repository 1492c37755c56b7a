// Progress reporting of a run. The desktop program shows a progress window,
// the batch program a bar on a terminal; transformers only see this interface.
#pragma once

#include <string>

#include "core/io/Translate.h"

namespace mx {

// The window (or bar) that a transformer opens, advances and closes through its owner.
// A transformer may open several phases one after another; it always ends the one it
// opened before it returns.
class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    virtual void StartProgress(const std::string& title, const std::string& message, long total) = 0;
    virtual void UpdateProgress(long position) = 0;
    virtual void EndProgress() = 0;
    // True once the user asked the run to stop; transformers ask through ProgressPhase.
    virtual bool StopRequested() { return false; }
};

// The scale between a transformer's positions and a bar of at most 65536 steps.
// divisor = total / 65536 + 1, range = total / divisor + 1; a position p shows as
// p / divisor. The range is one more than the scaled total, so the bar never completes
// by itself.
struct ProgressScale {
    long divisor = 1;
    long range = 1;

    static ProgressScale ForTotal(long total);
    long Scaled(long position) const { return position / divisor; }
};

// One progress phase on an owner that may be absent; ends itself when it goes out of
// scope, so every way out of a transformer closes the window it opened. Its title and
// message are English texts marked with TrMark(); the owner gets them in the user's
// language.
class ProgressPhase {
public:
    ProgressPhase() = default;
    ProgressPhase(ProgressSink* owner, const std::string& title, const std::string& message, long total) {
        Start(owner, title, message, total);
    }
    ~ProgressPhase() { End(); }
    ProgressPhase(const ProgressPhase&) = delete;
    ProgressPhase& operator=(const ProgressPhase&) = delete;

    void Start(ProgressSink* owner, const std::string& title, const std::string& message, long total) {
        End();
        owner_ = owner;
        if (owner_) {
            owner_->StartProgress(Tr(title.c_str()), Tr(message.c_str()), total);
            open_ = true;
        }
    }
    // Reports the position; false when the user asked to stop. A transformer that gets
    // false closes what it has open and returns a failure; the run removes its files.
    bool Update(long position) {
        if (!open_) return true;
        owner_->UpdateProgress(position);
        return !owner_->StopRequested();
    }
    // False when the user asked to stop, without reporting a position.
    bool GoOn() const { return !open_ || !owner_->StopRequested(); }
    void End() {
        if (open_) owner_->EndProgress();
        open_ = false;
    }

private:
    ProgressSink* owner_ = nullptr;
    bool open_ = false;
};

// Formats seconds as "%lu:%02lu:%02lu" (hours, minutes, seconds).
std::string FormatProgressTime(unsigned long seconds);

}  // namespace mx
