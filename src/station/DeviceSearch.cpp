#include "station/DeviceSearch.h"

#include "protocol/Exchange.h"

namespace kendral::station {

std::vector<std::string> FindDevices(kendral::SerialLink& link,
                                     const std::vector<std::string>& ports,
                                     const std::atomic<bool>* stop) {
    if (stop != nullptr && stop->load()) {
        return {};
    }
    return kendral::protocol::SearchDevice(link, ports, kendral::ProbeAnswer::kNone).heard;
}

kendral::SearchResult FindTheDevice(kendral::SerialLink& link,
                                    const std::vector<std::string>& ports) {
    return kendral::protocol::SearchDevice(link, ports, kendral::ProbeAnswer::kFirstIfAlone);
}

} // namespace kendral::station
