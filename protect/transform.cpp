#include "protect/transform.h"

void TransformBlock(std::uint8_t* buf, std::size_t count, std::uint8_t key) {
    const std::uint8_t mask = TransformMask(key);
    for (std::size_t i = 0; i < count; ++i)
        buf[i] ^= mask;
}
