#pragma once

#include <cassert>

namespace mirn {

// True on the thread that started the process (the one that runs the main queue).
bool isMainThread();

} // namespace mirn

// Main-thread-only classes check their public entry points in checked builds (the sanitizer
// build keeps assertions on).
#define MIRN_ASSERT_MAIN_THREAD() assert(::mirn::isMainThread())
