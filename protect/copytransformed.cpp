#include "copytransformed.h"

#include "exceptions.h"
#include "task.h"
#include "transform.h"
#include "untypedfile.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

namespace {

std::atomic<std::chrono::milliseconds::rep> g_pauseMs{0};

// Why two threads: most of a copy's time is the kernel's, copying a chunk
// into the buffer on `read` and out of it again on `write` (and, in memory,
// making the new file's pages). One after the other, a copy takes the sum of
// the two; a reader thread that reads and transforms the next chunk while
// the calling thread writes this one takes about the longer of the two.
//
// The reader fills the chunks of a small ring in turn, at most RingSize ahead
// of the writer, and stops at the end of the source, at its first error
// (kept, to be raised by the writer after the chunks before it are written),
// at a Cancel, or when the writer tells it to. Each wake-up costs switches
// between threads (in a virtual machine, an interrupt between processors
// too): a reader that finds the ring full sleeps until ResumeAfter chunks are
// free, not one, and a thread is woken only when it waits, and after the lock
// is let go, so that it does not wake only to wait for the lock.
constexpr std::int64_t RingSize = 4;
constexpr std::int64_t ResumeAfter = 2;

class ReadAhead {
public:
    ReadAhead(const ReadFunction& read, std::uint8_t key, platform::TaskProgress* progress)
        : m_read(read)
        , m_key(key)
        , m_progress(progress) {
        for (auto& chunk : m_chunks)
            chunk.data = std::make_unique_for_overwrite<std::uint8_t[]>(ChunkSize);
        try {
            m_thread = std::thread([this] { run(); });
        } catch (const std::system_error& e) {
            // Out of threads: an error like any other, not one that ends
            // the program.
            throw platform::Exception(QStringLiteral("The copy could not start a thread: %1")
                                          .arg(QString::fromLocal8Bit(e.what())));
        }
    }

    // Stops the reader and waits for it, on every way out of the copy.
    ~ReadAhead() {
        {
            const std::lock_guard lock(m_lock);
            m_stop = true;
        }
        m_space.notify_one();
        m_thread.join();
    }

    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Chunk `index` (0, 1, ... in turn) once it is read and transformed, and
    // its length (0: the end). Raises the reader's error in its place, and
    // EAbort when the reader stopped for a Cancel.
    std::pair<const std::uint8_t*, std::int64_t> next(std::int64_t index) {
        std::unique_lock lock(m_lock);
        if (m_filled <= index && !m_readerEnded) {
            m_writerWaits = true;
            m_data.wait(lock, [&] { return m_filled > index || m_readerEnded; });
            m_writerWaits = false;
        }
        if (m_filled > index) {
            const Chunk& chunk = m_chunks[static_cast<std::size_t>(index % RingSize)];
            return {chunk.data.get(), chunk.length};
        }
        if (m_failure)
            std::rethrow_exception(m_failure);
        throw platform::EAbort();
    }

    // Chunk `index` is written: the reader may fill it again.
    void release(std::int64_t index) {
        bool wake = false;
        {
            const std::lock_guard lock(m_lock);
            m_freed = index + 1;
            wake = m_readerWaits && m_filled - m_freed <= RingSize - ResumeAfter;
        }
        if (wake)
            m_space.notify_one();
    }

private:
    struct Chunk {
        std::unique_ptr<std::uint8_t[]> data;
        std::int64_t length = 0;
    };

    bool cancelled() const {
        return m_progress && m_progress->cancelled.load(std::memory_order_relaxed);
    }

    void run() noexcept {
        try {
            for (std::int64_t index = 0;; ++index) {
                {
                    std::unique_lock lock(m_lock);
                    if (index - m_freed >= RingSize && !m_stop) {
                        m_readerWaits = true;
                        m_space.wait(lock, [&] {
                            return m_stop || index - m_freed <= RingSize - ResumeAfter;
                        });
                        m_readerWaits = false;
                    }
                    if (m_stop)
                        break;
                }
                if (cancelled())
                    break;
                Chunk& chunk = m_chunks[static_cast<std::size_t>(index % RingSize)];
                const std::int64_t length = m_read(chunk.data.get(), ChunkSize);
                TransformBlock(chunk.data.get(), static_cast<std::size_t>(length), m_key);
                chunk.length = length;
                bool wake = false;
                {
                    const std::lock_guard lock(m_lock);
                    m_filled = index + 1;
                    wake = m_writerWaits;
                }
                if (wake)
                    m_data.notify_one();
                if (length == 0)
                    break;
            }
        } catch (...) {
            const std::lock_guard lock(m_lock);
            m_failure = std::current_exception();
        }
        {
            const std::lock_guard lock(m_lock);
            m_readerEnded = true;
        }
        m_data.notify_one();
    }

    const ReadFunction& m_read;
    const std::uint8_t m_key;
    platform::TaskProgress* const m_progress;
    std::array<Chunk, RingSize> m_chunks;

    std::mutex m_lock;               // guards what follows
    std::condition_variable m_data;  // the writer waits here for a chunk
    std::condition_variable m_space; // the reader waits here for a free chunk
    std::int64_t m_filled = 0;       // chunks read and transformed
    std::int64_t m_freed = 0;        // chunks written
    bool m_writerWaits = false;
    bool m_readerWaits = false;
    bool m_stop = false;
    bool m_readerEnded = false;
    std::exception_ptr m_failure;

    std::thread m_thread; // last: started when all the above is ready
};

} // namespace

std::int64_t CopyTransformed(platform::UntypedFile& source, platform::NewFile& destination,
                             std::uint8_t key, platform::TaskProgress* progress) {
    return CopyTransformed(
        [&source](void* buf, std::int64_t count) { return source.readBlock(buf, count); },
        destination, key, progress);
}

std::int64_t CopyTransformed(const ReadFunction& read, platform::NewFile& destination,
                             std::uint8_t key, platform::TaskProgress* progress) {
    const std::chrono::milliseconds pause(g_pauseMs.load(std::memory_order_relaxed));
    ReadAhead chunks(read, key, progress);
    std::int64_t length = 0, total = 0;
    for (std::int64_t index = 0;; ++index) {
        const std::uint8_t* data = nullptr;
        std::tie(data, length) = chunks.next(index);
        // Nothing is written once Cancel is seen, not even a chunk read.
        if (progress && progress->cancelled.load(std::memory_order_relaxed))
            throw platform::EAbort();
        total += length;
        // Stores every byte or raises: a short write never passes for the end.
        destination.writeBlock(data, length);
        chunks.release(index);
        if (progress)
            progress->done.fetch_add(length, std::memory_order_relaxed);
        if (pause.count() > 0)
            std::this_thread::sleep_for(pause);
        if (length == 0)
            return total;
    }
}

void SetPauseAfterEachChunk(std::chrono::milliseconds pause) {
    g_pauseMs.store(pause.count(), std::memory_order_relaxed);
}
