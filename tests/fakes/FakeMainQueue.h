#pragma once

#include "platform/Clock.h"
#include "platform/MainQueue.h"

#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace mirn::testing {

// A main queue and clock that only move when the test says so. Tasks due at the same moment run
// in the order they were scheduled. post() is safe from any thread; everything else belongs to
// the test's thread.
class FakeMainQueue final : public MainQueue, public Clock {
public:
    FakeMainQueue();

    void post(Task task) override;
    void postAfter(Milliseconds delay, Task task) override;
    std::unique_ptr<Timer> startTimer(Milliseconds interval, bool repeats, Task task) override;
    bool isCurrent() const override { return std::this_thread::get_id() == m_thread; }

    Uptime uptime() const override { return m_uptime; }
    Date now() const override { return m_now; }

    // Runs everything due now, including what those tasks post for now.
    void runUntilIdle();
    // Moves the clocks forward, running every task when it falls due.
    void advance(std::chrono::nanoseconds duration);
    // Sets the wall clock alone (the uptime clock never jumps).
    void setDate(Date date) { m_now = date; }
    std::size_t pendingCount() const;

private:
    struct Entry {
        Task task;
        std::shared_ptr<bool> alive;
    };
    struct TimerState {
        Task task;
        Milliseconds interval;
        bool repeats;
        std::shared_ptr<bool> alive;
    };
    using Key = std::pair<Uptime, std::uint64_t>;

    void scheduleTimer(const std::shared_ptr<TimerState>& timer);

    void schedule(Uptime when, Entry entry);
    bool runNextDue(Uptime limit);

    std::thread::id m_thread;
    Uptime m_uptime;
    Date m_now;
    mutable std::mutex m_mutex;
    std::map<Key, Entry> m_entries;
    std::uint64_t m_order = 0;
};

} // namespace mirn::testing
