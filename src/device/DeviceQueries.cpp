#include "device/DeviceQueries.h"

#include "protocol/Exchange.h"
#include "protocol/Versions.h"

namespace kendral::device {

namespace versions = kendral::versions;
using protocol::ExchangeResult;

std::string ReadDbStamp(SerialLink& link) {
    std::uint8_t data[4] = {0, 0, 0, 0};
    const ExchangeResult r = protocol::RunCommandExchange(link, protocol::kVbd, data, 4,
                                                          protocol::kVersionQueryTimeouts);
    link.Close();
    if (r != ExchangeResult::kOk) {
        return "000000";
    }
    const std::uint32_t stamp = versions::StampOf(data);
    const std::string t = versions::StampText(stamp);
    if (t.size() == 8 && !versions::IsValidDateStamp(stamp)) {
        return "000000";
    }
    return t;
}

std::string ReadSoundVersion(SerialLink& link) {
    std::uint8_t data[2] = {0, 0};
    const ExchangeResult r = protocol::RunCommandExchange(link, protocol::kVvr, data, 2,
                                                          protocol::kSoundVersionQueryTimeouts,
                                                          protocol::OnMissingDevice::kGoOnWith);
    link.Close();
    if (r == ExchangeResult::kWrongAnswer) {
        return "00";
    }
    if (!protocol::DataArrived(r)) {
        return "000";
    }
    return std::to_string(data[0]);
}

} // namespace kendral::device
