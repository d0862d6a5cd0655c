#pragma once
#include <cstdint>

namespace kendral::platform {

// Milliseconds on a monotonic clock, truncated to 32 bits: differences are taken as
// unsigned 32-bit values, so the arithmetic stays right when the counter wraps.
std::uint32_t TickCount();

// Sleeps the calling thread for the given number of milliseconds.
void SleepMs(std::uint32_t ms);

} // namespace kendral::platform
