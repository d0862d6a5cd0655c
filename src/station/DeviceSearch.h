#pragma once
// The device search of every face: on which of the ports listed the device announces
// itself. Both searches listen on all the ports together (protocol::SearchDevice), as
// the discovery of a query listens, so that they take no longer with many ports than
// with one.
#include "serial/SerialLink.h"

#include <atomic>
#include <string>
#include <vector>

namespace kendral::station {

// The ports among `ports` on which the device announces itself, without answering the
// probe: a device found stays at rest, so the version read that follows meets it as
// though nobody had looked, however long a device waits for "SYN" after its probe is
// answered. The link's port lister is untouched. A set `stop` ends the search before it
// begins.
std::vector<std::string> FindDevices(kendral::SerialLink& link,
                                     const std::vector<std::string>& ports,
                                     const std::atomic<bool>* stop = nullptr);

// The search of a run on one device: the ports on which the device announces itself,
// as FindDevices hears them; when that is one port alone, its probe is answered there
// (it is then in m_currentPort) and the version read that follows goes on from this
// discovery. A device heard on several ports is answered on none.
kendral::SearchResult FindTheDevice(kendral::SerialLink& link,
                                    const std::vector<std::string>& ports);

} // namespace kendral::station
