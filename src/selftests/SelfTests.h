#pragma once

#include "app/RunMode.h"

namespace mirn {

// Runs one built-in self-test and prints its single "PASS …" or "FAIL …" line. Answers the exit
// status: 0 after PASS, 1 after FAIL.
int runSelfTest(const RunMode& mode);

} // namespace mirn
