#pragma once
// The device search of every face: on which of the ports listed the device announces
// itself.
#include "serial/SerialLink.h"

#include <atomic>
#include <string>
#include <vector>

namespace kendral::station {

// The ports among `ports` on which the device announces itself, each listened on as
// the tool's discovery listens (as many reads as a write's discovery), but without
// answering the probe: a device found stays at rest, so the version read that follows
// meets it as though nobody had looked, however long a device waits for "SYN" after
// its probe is answered. The link's port lister and discovery results are untouched.
// A set `stop` ends the search before the next port.
std::vector<std::string> FindDevices(kendral::SerialLink& link,
                                     const std::vector<std::string>& ports,
                                     const std::atomic<bool>* stop = nullptr);

} // namespace kendral::station
