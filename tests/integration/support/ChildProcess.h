#pragma once

#include <chrono>
#include <sys/types.h>

namespace mirn::testing {

// Sends SIGTERM to a child and waits up to `limit` for it, then kills it. Answers its exit status,
// or -1 when it had to be killed or did not exit normally.
int stopChild(pid_t pid, std::chrono::milliseconds limit);

} // namespace mirn::testing
