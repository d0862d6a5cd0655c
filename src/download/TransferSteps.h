#pragma once
#include "serial/SerialLink.h"

#include <cstddef>
#include <cstdint>

// Small steps shared by the write dialogues of the download.
namespace transfer {

// Fills the n bytes at buf with `fill`, then receives up to n bytes within timeoutMs.
// True when at least one byte came; bytes that did not come keep the fill.
bool ReceiveReply(kendral::SerialLink& port, std::uint32_t timeoutMs, std::uint8_t* buf, int n,
                  std::uint8_t fill);

// The block checksum: the XOR of the bytes.
std::uint8_t XorChecksum(const std::uint8_t* data, std::size_t n);

// Sends a data block followed by its checksum byte.
void SendBlockWithChecksum(kendral::SerialLink& port, const std::uint8_t* data, std::size_t n,
                           std::uint8_t checksum);

} // namespace transfer
