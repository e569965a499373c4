#pragma once

#include <cstddef>
#include <cstdint>

// The byte transform of a protected file: each byte b becomes
// NOT (b XOR key), that is b XOR (key XOR 0xFF). It is its own inverse, and
// as the key never exceeds 254 the mask is never 0: every byte changes.
constexpr std::uint8_t TransformMask(std::uint8_t key) {
    return static_cast<std::uint8_t>(key ^ 0xFF);
}

constexpr std::uint8_t TransformByte(std::uint8_t b, std::uint8_t key) {
    return static_cast<std::uint8_t>(b ^ TransformMask(key));
}

// Transforms `count` bytes in place, with the widest loop the processor
// runs (chosen on the first call).
void TransformBlock(std::uint8_t* buf, std::size_t count, std::uint8_t key);

// The loops TransformBlock chooses from, for tests that check each one.
namespace transform_loops {
using Loop = void (*)(std::uint8_t* buf, std::size_t count, std::uint8_t key);
void Baseline(std::uint8_t* buf, std::size_t count, std::uint8_t key);
// The AVX2 loop, or nullptr where the processor or the system cannot run it.
Loop Avx2();
} // namespace transform_loops
