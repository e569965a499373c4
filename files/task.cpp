#include "task.h"

#include <utility>

namespace platform {

Task::Task(Work work, std::function<void()> onEnd) {
    m_thread = std::thread([this, work = std::move(work), onEnd = std::move(onEnd)] {
        std::exception_ptr error;
        try {
            work(m_progress);
        } catch (...) {
            error = std::current_exception();
        }
        {
            const std::lock_guard lock(m_mutex);
            m_error = error;
            m_finished = true;
        }
        m_ended.notify_all();
        if (onEnd)
            onEnd();
    });
}

Task::~Task() {
    join();
}

bool Task::running() const {
    const std::lock_guard lock(m_mutex);
    return !m_finished;
}

bool Task::waitFor(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_ended.wait_for(lock, timeout, [this] { return m_finished; });
}

void Task::join() noexcept {
    if (!m_thread.joinable())
        return;
    cancel(); // no effect once the work has ended
    m_thread.join();
}

void Task::end() {
    join();
    if (m_error)
        std::rethrow_exception(std::exchange(m_error, nullptr));
}

} // namespace platform
