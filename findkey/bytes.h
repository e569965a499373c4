#pragma once

// Numbers stored in a file's bytes, for the structure checks.

#include <cstdint>

namespace findkey {

inline std::uint32_t LittleEndian(const std::uint8_t* p, int size) {
    std::uint32_t v = 0;
    for (int i = size - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

inline std::uint32_t BigEndian(const std::uint8_t* p, int size) {
    std::uint32_t v = 0;
    for (int i = 0; i < size; ++i)
        v = (v << 8) | p[i];
    return v;
}

} // namespace findkey
