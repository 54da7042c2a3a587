/*
 * Runs a manual clock for tests: posts, delays and timers all go into one map ordered by due
 * uptime and then by a running counter, so entries due at the same moment run in the order they
 * were added. Nothing runs until runUntilIdle() or advance() pulls entries, each moving both
 * uptime and wall time up to the entry's due time before it runs. Timers share a flag with their
 * handle, and invalidating or destroying the handle clears it, so the entry is dropped when it
 * comes due.
 */
#include "fakes/FakeMainQueue.h"

namespace mirn::testing {

namespace {
class FakeTimer final : public Timer {
public:
    explicit FakeTimer(std::shared_ptr<bool> alive) : m_alive(std::move(alive)) {}
    ~FakeTimer() override { invalidate(); }
    void invalidate() override { *m_alive = false; }
    bool isValid() const override { return *m_alive; }

private:
    std::shared_ptr<bool> m_alive;
};
} // namespace

// Starts at an arbitrary but realistic moment, so code that subtracts from "now" sees no
// underflow.
FakeMainQueue::FakeMainQueue()
    : m_thread(std::this_thread::get_id()), m_uptime(std::chrono::hours(100)),
      m_now(std::chrono::sys_days(std::chrono::year(2026) / 12 / 1)) {}

void FakeMainQueue::schedule(Uptime when, Entry entry) {
    std::lock_guard lock(m_mutex);
    // The counter breaks ties between equal due times in insertion order.
    m_entries.emplace(Key{when, m_order++}, std::move(entry));
}

void FakeMainQueue::post(Task task) {
    std::lock_guard lock(m_mutex);
    m_entries.emplace(Key{m_uptime, m_order++}, Entry{std::move(task), nullptr});
}

void FakeMainQueue::postAfter(Milliseconds delay, Task task) {
    schedule(m_uptime + delay, Entry{std::move(task), nullptr});
}

std::unique_ptr<Timer> FakeMainQueue::startTimer(Milliseconds interval, bool repeats, Task task) {
    auto timer = std::make_shared<TimerState>(
        TimerState{std::move(task), interval, repeats, std::make_shared<bool>(true)});
    scheduleTimer(timer);
    return std::make_unique<FakeTimer>(timer->alive);
}

// A repeating timer is due again one interval after its due time, like a run-loop timer.
void FakeMainQueue::scheduleTimer(const std::shared_ptr<TimerState>& timer) {
    // A repeating timer is rescheduled before its task runs, so the task can still invalidate it;
    // a one-shot clears its flag first, so isValid() is already false inside its own task. With an
    // interval of 1000 ms due at 100 h, the next run is due at 100 h plus 1 s.
    schedule(m_uptime + timer->interval, Entry{[this, timer] {
                                                   if (timer->repeats)
                                                       scheduleTimer(timer);
                                                   else
                                                       *timer->alive = false;
                                                   timer->task();
                                               },
                                               timer->alive});
}

bool FakeMainQueue::runNextDue(Uptime limit) {
    Entry entry;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_entries.begin();
        if (it == m_entries.end() || it->first.first > limit)
            return false;
        auto due = it->first.first;
        entry = std::move(it->second);
        m_entries.erase(it);
        // The clocks only move forward; an entry already due runs at the current time.
        if (due > m_uptime) {
            m_now += due - m_uptime;
            m_uptime = due;
        }
    }
    // The task runs outside the lock so it can post or schedule further entries.
    if (!entry.alive || *entry.alive)
        entry.task();
    return true;
}

void FakeMainQueue::runUntilIdle() {
    while (runNextDue(m_uptime)) {
    }
}

void FakeMainQueue::advance(std::chrono::nanoseconds duration) {
    auto target = m_uptime + duration;
    // Entries that tasks add inside the window run too; advancing 2500 ms with a 1000 ms repeating
    // timer runs it at +1 s and +2 s, then leaves the clock at +2.5 s.
    while (runNextDue(target)) {
    }
    m_now += target - m_uptime;
    m_uptime = target;
}

std::size_t FakeMainQueue::pendingCount() const {
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

} // namespace mirn::testing
