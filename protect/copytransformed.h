#pragma once

#include <cstdint>

namespace platform {
class UntypedFile;
struct TaskProgress;
} // namespace platform

// The size of the blocks a protected file is read and written in.
inline constexpr int BlockSize = 4096;

// Copies the rest of `source` to `destination` in blocks, transforming every
// byte with `key`. The last write is the empty one at the end of the source.
// With `progress`, each block adds to progress->done, and a set
// progress->cancelled ends the copy with platform::EAbort before the next
// block. Returns the number of bytes read from `source`.
std::int64_t CopyTransformed(platform::UntypedFile& source, platform::UntypedFile& destination,
                             std::uint8_t key, platform::TaskProgress* progress = nullptr);
