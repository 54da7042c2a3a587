/*
 * Runs tasks on the GLib default main context for the thread that built the queue. `post` may be
 * called from any thread: tasks gather in `m_pending` under `m_mutex`, and a single idle source,
 * added only when none is pending, runs them in order. Timers are GLib timeout sources whose data
 * is a heap copy of a shared `TimerState`, so the source and the `Timer` handle see the same task
 * and `sourceId`.
 */
#include "platform/glib/MainQueueGLib.h"

#include <glib.h>

namespace mirn {

namespace {

// Shared between the handle and the GLib source, so a task may drop its own timer while it runs.
struct TimerState {
    Task task;
    bool repeats = false;
    // Zero once the timer has fired as a one-shot or has been invalidated; `isValid` reads only
    // this.
    unsigned sourceId = 0;
};

class TimerGLib final : public Timer {
public:
    explicit TimerGLib(std::shared_ptr<TimerState> state) : m_state(std::move(state)) {}
    ~TimerGLib() override { invalidate(); }

    void invalidate() override {
        if (m_state->sourceId != 0) {
            g_source_remove(m_state->sourceId);
            m_state->sourceId = 0;
        }
    }
    bool isValid() const override { return m_state->sourceId != 0; }

private:
    std::shared_ptr<TimerState> m_state;
};

gboolean fireTimer(gpointer data) {
    // The copy keeps the state alive while the task runs, even if the task destroys its own
    // `Timer` and the source drops its heap copy.
    auto state = *static_cast<std::shared_ptr<TimerState>*>(data);
    // A one-shot is cleared before its task runs, so inside the task `isValid` is false and
    // `invalidate` does nothing.
    if (!state->repeats)
        state->sourceId = 0;
    state->task();
    // A repeating timer goes on unless its task invalidated it.
    return state->repeats && state->sourceId != 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void releaseTimerState(gpointer data) {
    delete static_cast<std::shared_ptr<TimerState>*>(data);
}

unsigned attachTimer(const std::shared_ptr<TimerState>& state, Milliseconds interval) {
    auto* ref = new std::shared_ptr<TimerState>(state);
    // Negative intervals clamp to zero: a delay of -20 ms fires on the next loop iteration.
    auto ms = static_cast<guint>(std::max<Milliseconds::rep>(0, interval.count()));
    return g_timeout_add_full(G_PRIORITY_DEFAULT, ms, fireTimer, ref, releaseTimerState);
}

} // namespace

MainQueueGLib::MainQueueGLib() : m_mainThread(std::this_thread::get_id()) {}

// A pending drain is removed, so tasks that have not run are dropped.
MainQueueGLib::~MainQueueGLib() {
    std::lock_guard lock(m_mutex);
    if (m_drainSource != 0)
        g_source_remove(m_drainSource);
}

void MainQueueGLib::post(Task task) {
    std::lock_guard lock(m_mutex);
    m_pending.push_back(std::move(task));
    if (m_drainSource == 0)
        m_drainSource = g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueueGLib::drain, this, nullptr);
}

int MainQueueGLib::drain(void* data) {
    auto* self = static_cast<MainQueueGLib*>(data);
    std::deque<Task> batch;
    {
        std::lock_guard lock(self->m_mutex);
        // The batch is swapped out and run outside the lock. Tasks posted while it runs schedule a
        // new idle source and wait for a later iteration.
        batch.swap(self->m_pending);
        self->m_drainSource = 0;
    }
    for (auto& task : batch)
        task();
    return G_SOURCE_REMOVE;
}

void MainQueueGLib::postAfter(Milliseconds delay, Task task) {
    auto state = std::make_shared<TimerState>();
    state->task = std::move(task);
    state->sourceId = attachTimer(state, delay);
}

std::unique_ptr<Timer> MainQueueGLib::startTimer(Milliseconds interval, bool repeats, Task task) {
    auto state = std::make_shared<TimerState>();
    state->task = std::move(task);
    state->repeats = repeats;
    state->sourceId = attachTimer(state, interval);
    return std::make_unique<TimerGLib>(std::move(state));
}

bool MainQueueGLib::isCurrent() const {
    return std::this_thread::get_id() == m_mainThread;
}

} // namespace mirn
