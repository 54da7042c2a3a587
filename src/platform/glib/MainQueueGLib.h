#pragma once

#include "platform/MainQueue.h"

#include <deque>
#include <mutex>
#include <thread>

namespace mirn {

// The main queue on the GLib default main context. Construct it on the thread that runs the
// GLib main loop.
class MainQueueGLib final : public MainQueue {
public:
    MainQueueGLib();
    ~MainQueueGLib() override;

    void post(Task task) override;
    void postAfter(Milliseconds delay, Task task) override;
    std::unique_ptr<Timer> startTimer(Milliseconds interval, bool repeats, Task task) override;
    bool isCurrent() const override;

private:
    static int drain(void* self);

    std::thread::id m_mainThread;
    std::mutex m_mutex;
    std::deque<Task> m_pending;
    unsigned m_drainSource = 0;
};

} // namespace mirn
