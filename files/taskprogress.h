#pragma once

#include <atomic>
#include <cstdint>

namespace platform {

// How far a long task running on another thread has come, and whether it is
// asked to stop. The task adds to `done` and looks at `cancelled` between
// steps; the window that shows it reads `done` and sets `cancelled`.
struct TaskProgress {
    std::atomic<std::int64_t> done{0};
    std::atomic<bool> cancelled{false};
};

} // namespace platform
