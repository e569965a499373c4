#pragma once

#include <cstdint>

// The key of the file transform: timer ticks counted from the first change in
// the password field to the confirmation, 0..254 (then 0 again). Only the key
// dialog writes it; the file transform reads it after the dialog has closed.
extern std::uint8_t TypeTicks;

// True while the key timer waits for the first change in the password field.
extern bool WaitFirstChange;

// The count the key timer reaches between two times of the window system's
// clock, in milliseconds: a tick every 100 ms, 0..254 and then 0 again. The
// clock runs in 32 bits and wraps, as X11's and Wayland's do; a later time
// that is before the earlier one gives 0.
std::uint8_t TicksBetween(std::uint64_t first, std::uint64_t last);
