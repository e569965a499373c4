#include "transform.h"

#include <cstring>

// On x86-64 the loop is compiled twice, for AVX2 and for the baseline, and
// the loader picks the one the processor runs: the wider vectors halve the
// transform's share of a copy.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VORTANE_WIDEST_VECTORS __attribute__((target_clones("avx2", "default")))
#else
#define VORTANE_WIDEST_VECTORS
#endif

VORTANE_WIDEST_VECTORS
void TransformBlock(std::uint8_t* buf, std::size_t count, std::uint8_t key) {
    // Eight bytes at a time: a byte loop is only fast where the compiler
    // vectorises it (-O3), while this one is at -O2 as well, and -O3 still
    // vectorises it. memcpy keeps the loads legal at any alignment.
    const std::uint8_t mask = TransformMask(key);
    const std::uint64_t wideMask = 0x0101010101010101ull * mask;
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, buf + i, 8);
        word ^= wideMask;
        std::memcpy(buf + i, &word, 8);
    }
    for (; i < count; ++i)
        buf[i] ^= mask;
}
