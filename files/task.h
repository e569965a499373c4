#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace platform {

// How far a long task running on another thread has come, and whether it is
// asked to stop. The task adds to `done` and looks at `cancelled` between
// steps; whoever shows it reads `done` and sets `cancelled`.
struct TaskProgress {
    std::atomic<std::int64_t> done{0};
    std::atomic<bool> cancelled{false};
};

// Long work on a thread of its own, with its progress and a way to stop it:
// the window's progress window and the command line's progress line both
// watch one of these.
//
//   Task task(work);                  // the work starts at once
//   while (!task.waitFor(250ms))      // meanwhile, show task.progress()
//       ...;
//   task.end();                       // raises what the work raised
//
// However the owner stops watching (end(), or the task going out of scope
// during an error), work that still runs is cancelled first and then waited
// for: nothing outlives the task.
class Task {
public:
    using Work = std::function<void(TaskProgress&)>;

    // Starts `work` on a new thread. `onEnd`, when given, runs on that
    // thread right after the work has ended, however it ended.
    explicit Task(Work work, std::function<void()> onEnd = {});
    ~Task(); // as end(), without raising
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    const TaskProgress& progress() const { return m_progress; }
    // Asks the work to stop; it ends at its next look at the progress.
    void cancel() { m_progress.cancelled = true; }
    bool running() const;
    // Waits at most `timeout` for the work to end; true when it has.
    bool waitFor(std::chrono::milliseconds timeout);

    // Cancels the work if it still runs, waits for its end, and raises again
    // what it raised.
    void end();

private:
    void join() noexcept;

    TaskProgress m_progress;
    mutable std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_finished = false;
    std::exception_ptr m_error;
    std::thread m_thread;
};

} // namespace platform
