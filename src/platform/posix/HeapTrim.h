#pragma once

#include "platform/MainQueue.h"

#include <functional>
#include <memory>

namespace mirn {

// The agent runs for days with a small heap; what start-up, a song or a burst of requests freed
// stays in the allocator's free lists unless it is handed back. `limitArenas` keeps worker
// threads on one shared arena instead of a heap each (call it before any thread starts);
// `trimHeapPeriodically` hands the free pages back to the system `first` after the call and then
// every `interval`, through `trim` (the allocator's own by default). The timer lives as long as
// the handle.
void limitArenas();
std::unique_ptr<Timer> trimHeapPeriodically(MainQueue& queue, Milliseconds first,
                                            Milliseconds interval, std::function<void()> trim = {});

} // namespace mirn
