#include "transform.h"

#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#define VORTANE_AVX2_LOOP 1
#endif

namespace {

// Eight bytes at a time: a byte loop is only fast where the compiler
// vectorises it (-O3), while this one is at -O2 as well, and -O3 still
// vectorises it. memcpy keeps the loads legal at any alignment.
inline void TransformWords(std::uint8_t* buf, std::size_t count, std::uint8_t key) {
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

#ifdef VORTANE_AVX2_LOOP
// The same loop compiled for AVX2: the wider vectors halve the transform's
// share of a copy.
__attribute__((target("avx2"))) void TransformWordsAvx2(std::uint8_t* buf, std::size_t count,
                                                        std::uint8_t key) {
    TransformWords(buf, count, key);
}

// Whether the processor has AVX2 and the system saves its registers. Asked
// on the first transform, not at start: the loader's own way (an ifunc
// resolver) runs the compiler's processor survey before main, dozens of
// CPUID instructions that a virtual machine traps one by one, for every
// --help and --version too.
bool ProcessorRunsAvx2() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE) || !(c & bit_AVX))
        return false;
    unsigned low = 0, high = 0;
    asm("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    if ((low & 0x6) != 0x6) // the SSE and AVX register state
        return false;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2);
}
#endif

} // namespace

namespace transform_loops {

void Baseline(std::uint8_t* buf, std::size_t count, std::uint8_t key) {
    TransformWords(buf, count, key);
}

Loop Avx2() {
#ifdef VORTANE_AVX2_LOOP
    static const bool runs = ProcessorRunsAvx2();
    return runs ? &TransformWordsAvx2 : nullptr;
#else
    return nullptr;
#endif
}

} // namespace transform_loops

void TransformBlock(std::uint8_t* buf, std::size_t count, std::uint8_t key) {
    static const transform_loops::Loop loop = [] {
        const transform_loops::Loop wide = transform_loops::Avx2();
        return wide ? wide : &transform_loops::Baseline;
    }();
    loop(buf, count, key);
}
