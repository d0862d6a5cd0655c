/*
 * Takes tick and sleep from the standard library's steady clock and thread functions.
 */
#include "platform/Tick.h"

#include <chrono>
#include <thread>

namespace kendral::platform {

std::uint32_t TickCount() {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    // Keeps the count modulo 2^32: from 4294967290 to 4 is 10.
    return static_cast<std::uint32_t>(ms);
}

void SleepMs(std::uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace kendral::platform
