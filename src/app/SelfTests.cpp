#include "app/SelfTests.h"

#include <cstdio>

namespace mirn {

// FIXME: each self-test arrives with the part it exercises; until then it names what is missing.
int runSelfTest(const RunMode& mode) {
    std::printf("FAIL %s: not available in this build\n", mode.option.c_str() + 2);
    std::fflush(stdout);
    return 1;
}

} // namespace mirn
