/*
 * Runs queued tasks in order on one thread: async appends under the mutex and wakes the thread,
 * run takes one task at a time, and the destructor sets the stop flag, wakes the thread and joins
 * it.
 */
#include "platform/SerialQueue.h"

#include <pthread.h>

namespace mirn {

SerialQueue::SerialQueue(std::string name, MainQueue& mainQueue)
    : m_name(std::move(name)), m_mainQueue(mainQueue), m_thread([this] { run(); }) {}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void SerialQueue::async(Task work) {
    {
        std::lock_guard lock(m_mutex);
        m_work.push_back(std::move(work));
    }
    m_wake.notify_one();
}

void SerialQueue::run() {
    // Thread names are limited to 15 bytes; the tail of a reverse-DNS name says the most.
    auto shortName = m_name.size() > 15 ? m_name.substr(m_name.size() - 15) : m_name;
    pthread_setname_np(pthread_self(), shortName.c_str());
    for (;;) {
        Task next;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_work.empty(); });
            // The queue is empty here only when stopping, so everything queued before destruction
            // still runs.
            if (m_work.empty())
                return;
            next = std::move(m_work.front());
            m_work.pop_front();
        }
        // Runs outside the lock, so work may queue more work.
        next();
    }
}

} // namespace mirn
