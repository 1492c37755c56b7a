/*
 * Picks the helper count: 8 hardware threads give 3, an unknown count (0) gives 1.
 */
#include "core/run/ParallelBlocks.h"

#include <algorithm>

namespace mx {

std::size_t DefaultBlockHelpers() {
    const unsigned n = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(n > 1 ? n - 1 : 1, 1, 3);
}

}  // namespace mx
