#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace platform {
class NewFile;
class UntypedFile;
struct TaskProgress;
} // namespace platform

// How much of a file is read, transformed and written at a time: large calls
// cost the system least per byte, and this size was measured to be the
// fastest (the README's Performance section has the figures).
inline constexpr std::int64_t ChunkSize = 256 * 1024;

// Copies the rest of `source` to `destination`, transforming every byte with
// `key`, a chunk at a time until a read finds the end of the source. The
// source is read on a thread of its own, a few chunks ahead of the writes
// (which stay on the calling thread); an error in a read is raised here once
// the chunks before it are written. With `progress`, each chunk written adds
// to progress->done, and a set progress->cancelled ends the copy with
// platform::EAbort before the next chunk is written (and stops the reads).
// Returns the number of bytes read from `source`.
std::int64_t CopyTransformed(platform::UntypedFile& source, platform::NewFile& destination,
                             std::uint8_t key, platform::TaskProgress* progress = nullptr);

// The same copy from any source: `read(buf, count)` stores at most `count`
// bytes in `buf` and returns how many, as UntypedFile::readBlock does. Only
// 0 means the end: a read may return fewer bytes than asked anywhere in a
// file (tests use this to hand the copy short reads). It is called on the
// reading thread, one call at a time, and never after the copy returns.
using ReadFunction = std::function<std::int64_t(void* buf, std::int64_t count)>;
std::int64_t CopyTransformed(const ReadFunction& read, platform::NewFile& destination,
                             std::uint8_t key, platform::TaskProgress* progress = nullptr);

// For tests: a pause after every chunk, so that a small file takes long
// enough to watch its progress and to cancel it. Zero (the default) for none.
void SetPauseAfterEachChunk(std::chrono::milliseconds pause);
