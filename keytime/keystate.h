#pragma once

#include <cstdint>

// The key of the file transform: timer ticks counted from the first change in
// the password field to the confirmation, 0..254 (then 0 again). Only the key
// dialog writes it; the file transform reads it after the dialog has closed.
extern std::uint8_t TypeTicks;

// True while the key timer waits for the first change in the password field.
extern bool WaitFirstChange;
