#pragma once

#include "platform/MainQueue.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace mirn {

// A named background queue that runs its work items one at a time, in order, on a thread of its
// own. Results hop back to the main queue.
class SerialQueue {
public:
    SerialQueue(std::string name, MainQueue& mainQueue);
    // Finishes the work already queued, then joins the thread. Replies that have not run yet are
    // still delivered on the main queue; their owners hold themselves weakly.
    ~SerialQueue();

    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& name() const { return m_name; }

    void async(Task work);

    // Runs `work` here, then `reply(result)` on the main queue.
    template <typename Work, typename Reply> void async(Work work, Reply reply) {
        async([this, work = std::move(work), reply = std::move(reply)]() mutable {
            auto result = std::make_shared<decltype(work())>(work());
            m_mainQueue.post(
                [reply = std::move(reply), result]() mutable { reply(std::move(*result)); });
        });
    }

private:
    void run();

    std::string m_name;
    MainQueue& m_mainQueue;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Task> m_work;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace mirn
