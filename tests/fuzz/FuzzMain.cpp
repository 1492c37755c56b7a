// The libFuzzer entry point of one fuzz target, chosen at build time by MX_FUZZ_TARGET.
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/FuzzSupport.h"
#include "tests/fuzz/FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!mx::fuzz::RunFuzzTarget(MX_FUZZ_TARGET, data, size)) std::abort();
    // A run that broke what every run keeps to is a finding as much as a crash.
    const auto violations = mx::fuzz::TakeViolations();
    for (const auto& v : violations) std::fprintf(stderr, "fuzz invariant: %s\n", v.c_str());
    if (!violations.empty()) std::abort();
    return 0;
}
