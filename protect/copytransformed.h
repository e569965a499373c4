#pragma once

#include <cstdint>

namespace platform {
class UntypedFile;
}

// The size of the blocks a protected file is read and written in.
inline constexpr int BlockSize = 4096;

// Copies the rest of `source` to `destination` in blocks, transforming every
// byte with `key`. The last write is the empty one at the end of the source.
void CopyTransformed(platform::UntypedFile& source, platform::UntypedFile& destination,
                     std::uint8_t key);
