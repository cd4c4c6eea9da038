// The libFuzzer entry of one target; TRIVAULT_FUZZ_TARGET names it (see FuzzTargets).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzBodies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzz::FuzzTarget* target = fuzz::FindFuzzTarget(TRIVAULT_FUZZ_TARGET);
    if (!target) {
        std::fprintf(stderr, "no fuzz target named %s\n", TRIVAULT_FUZZ_TARGET);
        std::abort();
    }
    std::string why;
    if (!target->body({data, size}, &why)) {
        // A broken promise is a finding like a crash: libFuzzer keeps the input.
        std::fprintf(stderr, "%s: %s\n", target->name, why.c_str());
        std::abort();
    }
    return 0;
}
