#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace mirn {

using Task = std::function<void()>;
using Milliseconds = std::chrono::milliseconds;

// A scheduled timer. Destroying the handle invalidates the timer.
class Timer {
public:
    virtual ~Timer() = default;
    virtual void invalidate() = 0;
    virtual bool isValid() const = 0;
};

// The main thread's queue. post() may be called from any thread; everything else, and every task
// it runs, belongs to the main thread. Timers keep firing while a menu is open.
class MainQueue {
public:
    virtual ~MainQueue() = default;

    // Runs `task` on the main thread after everything posted before it.
    virtual void post(Task task) = 0;
    // Runs `task` once after `delay`; not cancellable.
    virtual void postAfter(Milliseconds delay, Task task) = 0;
    // A timer that fires after `interval`, and then every `interval` when `repeats`.
    virtual std::unique_ptr<Timer> startTimer(Milliseconds interval, bool repeats, Task task) = 0;
    // True on the thread that runs this queue.
    virtual bool isCurrent() const = 0;
};

} // namespace mirn
