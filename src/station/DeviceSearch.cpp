#include "station/DeviceSearch.h"

#include "protocol/Exchange.h"

namespace kendral::station {

namespace {

// Listening reads per port: as many as a write's discovery makes.
constexpr std::int32_t kSearchTries = kendral::protocol::kWriteProbeTries;

} // namespace

std::vector<std::string> FindDevices(kendral::SerialLink& link,
                                     const std::vector<std::string>& ports,
                                     const std::atomic<bool>* stop) {
    std::vector<std::string> found;
    for (const std::string& name : ports) {
        if (stop != nullptr && stop->load()) {
            break;
        }
        if (kendral::protocol::HearDevice(link, name, kSearchTries)) {
            found.push_back(name);
        }
    }
    return found;
}

} // namespace kendral::station
