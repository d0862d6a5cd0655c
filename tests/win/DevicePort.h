#pragma once
#include <cstdlib>
#include <string>

// The COM port on which the virtual device is reached (KENDRAL_DEVICE_PORT, e.g. COM5,
// set by scripts/wine-test.sh); empty when no device is attached for this run.
inline std::string DevicePort() {
    const char* p = std::getenv("KENDRAL_DEVICE_PORT");
    return p ? std::string(p) : std::string();
}

#define REQUIRE_DEVICE_PORT()                                                                      \
    do {                                                                                           \
        if (DevicePort().empty()) {                                                                \
            GTEST_SKIP() << "no device port (KENDRAL_DEVICE_PORT) for this run";                   \
        }                                                                                          \
    } while (0)
