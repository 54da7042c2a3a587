#include "platform/MainThread.h"

#include <thread>

namespace mirn {

namespace {
// Set while static objects are constructed, which happens on the process's first thread.
const std::thread::id mainThreadId = std::this_thread::get_id();
} // namespace

bool isMainThread() {
    return std::this_thread::get_id() == mainThreadId;
}

} // namespace mirn
