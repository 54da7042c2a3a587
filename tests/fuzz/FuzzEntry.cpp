// The libFuzzer entry of one target, chosen when the target is built.
#include "fuzz/FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return MIRN_FUZZ_TARGET(data, size);
}
