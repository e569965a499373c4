#include "keystate.h"

std::uint8_t TypeTicks = 0;
bool WaitFirstChange = true;

std::uint8_t TicksBetween(std::uint64_t first, std::uint64_t last) {
    const std::uint32_t ms = std::uint32_t(last) - std::uint32_t(first);
    if (ms > 0x7fffffffu)
        return 0;
    return std::uint8_t(ms / 100 % 255);
}
