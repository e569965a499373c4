#include "keystate.h"

std::uint8_t TypeTicks = 0;
bool WaitFirstChange = true;
