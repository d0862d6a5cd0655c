#include "download/TransferSteps.h"

#include <algorithm>

namespace transfer {

bool ReceiveReply(kendral::SerialLink& port, std::uint32_t timeoutMs, std::uint8_t* buf, int n,
                  std::uint8_t fill) {
    std::fill(buf, buf + n, fill);
    return port.TimedReadBlock(timeoutMs, buf, n);
}

std::uint8_t XorChecksum(const std::uint8_t* data, std::size_t n) {
    std::uint8_t x = 0;
    for (std::size_t i = 0; i < n; ++i) {
        x ^= data[i];
    }
    return x;
}

void SendBlockWithChecksum(kendral::SerialLink& port, const std::uint8_t* data, std::size_t n,
                           std::uint8_t checksum) {
    port.WriteBlock(data, static_cast<int>(n));
    port.WriteByte(checksum);
}

} // namespace transfer
