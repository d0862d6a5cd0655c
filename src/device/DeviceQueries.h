#pragma once
#include "serial/SerialLink.h"

#include <string>

// The device queries that a download makes on its own, as values: each one is a
// complete dialogue on the link, which is closed afterwards.
namespace kendral::device {

// The GPS database stamp ("VBD") as its digits: "000000" when the query failed or
// the eight digits are not a date.
std::string ReadDbStamp(SerialLink& link);

// The sound data version ("VVR") as a number: "00" when the device answered the
// command with something else, "000" when no data came. A device that missed the
// probe may still listen on the port that it was found on last: that port is tried.
std::string ReadSoundVersion(SerialLink& link);

} // namespace kendral::device
