// The libFuzzer entry point of one fuzz target, chosen at build time by MX_FUZZ_TARGET.
#include <cstdlib>

#include "tests/fuzz/FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!mx::fuzz::RunFuzzTarget(MX_FUZZ_TARGET, data, size)) std::abort();
    return 0;
}
