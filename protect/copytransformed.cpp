#include "copytransformed.h"

#include "exceptions.h"
#include "task.h"
#include "transform.h"
#include "untypedfile.h"

#include <atomic>
#include <memory>
#include <thread>

namespace {

std::atomic<std::chrono::milliseconds::rep> g_pauseMs{0};

} // namespace

std::int64_t CopyTransformed(platform::UntypedFile& source, platform::NewFile& destination,
                             std::uint8_t key, platform::TaskProgress* progress) {
    return CopyTransformed(
        [&source](void* buf, std::int64_t count) { return source.readBlock(buf, count); },
        destination, key, progress);
}

std::int64_t CopyTransformed(const ReadFunction& read, platform::NewFile& destination,
                             std::uint8_t key, platform::TaskProgress* progress) {
    // One buffer for the whole copy, on the heap: a chunk is more than a
    // thread's stack should hold.
    const auto buf = std::make_unique_for_overwrite<std::uint8_t[]>(ChunkSize);
    const std::chrono::milliseconds pause(g_pauseMs.load(std::memory_order_relaxed));
    std::int64_t numRead = 0, total = 0;
    do {
        if (progress && progress->cancelled.load(std::memory_order_relaxed))
            throw platform::EAbort();
        numRead = read(buf.get(), ChunkSize);
        total += numRead;
        TransformBlock(buf.get(), static_cast<std::size_t>(numRead), key);
        // Stores every byte or raises: a short write never passes for the end.
        destination.writeBlock(buf.get(), numRead);
        if (progress)
            progress->done.fetch_add(numRead, std::memory_order_relaxed);
        if (pause.count() > 0)
            std::this_thread::sleep_for(pause);
    } while (numRead != 0);
    return total;
}

void SetPauseAfterEachChunk(std::chrono::milliseconds pause) {
    g_pauseMs.store(pause.count(), std::memory_order_relaxed);
}
