#pragma once
#include <cstdint>

namespace kendral::devsim {

// What the device reports about itself. Versions are 0..1023 (the low 10 bits of the
// version word), the model code 0..63 (its high 6 bits).
struct DeviceState {
    std::uint8_t model = 7;           // model code, bits 10-15 of the "SWV" word
    std::uint16_t ui = 101;           // UI version, answer of "SWV"
    std::uint16_t dsp = 102;          // DSP version, answer of "VDF"
    std::uint16_t gps = 103;          // GPS version, answer of "VSF"
    std::uint32_t dbStamp = 20240115; // GPS database stamp, answer of "VBD"
    std::uint8_t sound = 3;           // sound data version, answer of "VVR"

    bool operator==(const DeviceState&) const = default;
};

} // namespace kendral::devsim
