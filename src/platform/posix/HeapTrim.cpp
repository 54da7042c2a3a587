/*
 * Hands freed heap pages back to the system from the main queue. TrimTimer runs the trim once
 * after the first delay, then swaps its one-shot timer for a repeating one, and invalidating the
 * handle stops whichever timer is current.
 */
#include "platform/posix/HeapTrim.h"

#include <malloc.h>

namespace mirn {

namespace {

// Fires once after `first`, then hands over to a repeating timer of `interval`.
class TrimTimer final : public Timer {
public:
    TrimTimer(MainQueue& queue, Milliseconds first, Milliseconds interval,
              std::function<void()> trim)
        : m_queue(queue), m_interval(interval), m_trim(std::move(trim)) {
        m_timer = queue.startTimer(first, false, [this] { firstTrim(); });
    }
    void invalidate() override {
        if (m_timer)
            m_timer->invalidate();
    }
    bool isValid() const override { return m_timer && m_timer->isValid(); }

private:
    void firstTrim() {
        m_trim();
        m_timer = m_queue.startTimer(m_interval, true, m_trim);
    }

    MainQueue& m_queue;
    Milliseconds m_interval;
    std::function<void()> m_trim;
    std::unique_ptr<Timer> m_timer;
};

} // namespace

// Caps the glibc allocator at two arenas.
void limitArenas() {
    ::mallopt(M_ARENA_MAX, 2);
}

std::unique_ptr<Timer> trimHeapPeriodically(MainQueue& queue, Milliseconds first,
                                            Milliseconds interval, std::function<void()> trim) {
    // malloc_trim(0) releases free memory and keeps no extra padding at the top of the heap.
    if (!trim)
        trim = [] { ::malloc_trim(0); };
    return std::make_unique<TrimTimer>(queue, first, interval, std::move(trim));
}

} // namespace mirn
