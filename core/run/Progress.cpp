/*
 * Scales progress totals and formats seconds, 3661 as 1:01:01.
 */
#include "core/run/Progress.h"

#include "core/io/CNumber.h"

namespace mx {

ProgressScale ProgressScale::ForTotal(long total) {
    if (total < 0) total = 0;
    ProgressScale s;
    s.divisor = total / 65536 + 1;
    // A total of 200000 gives divisor 4 and range 50001.
    s.range = total / s.divisor + 1;
    return s;
}

std::string FormatProgressTime(unsigned long seconds) {
    return FormatC("%lu:%02lu:%02lu", seconds / 3600, (seconds / 60) % 60, seconds % 60);
}

}  // namespace mx
