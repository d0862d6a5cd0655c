#include "device/DeviceQueries.h"

#include "protocol/Exchange.h"
#include "protocol/Versions.h"

namespace kendral::device {

namespace versions = kendral::protocol::versions;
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

// ---- the version read ----

namespace {

namespace models = kendral::protocol::models;

// At least three digits: 7 -> "007", 45 -> "045"; nothing for other lengths.
std::optional<std::string> Padded(const std::string& t) {
    switch (t.size()) {
    case 1:
        return "00" + t;
    case 2:
        return "0" + t;
    case 3:
    case 4:
        return t;
    default:
        return std::nullopt;
    }
}

// The steps of the read, numbered as the order of the run follows them:
// 1 "SWV", 3 "VDF", 2 "VSF", 5 "VBD", 4 the end.
enum Step { kSwv = 1, kVsf = 2, kVdf = 3, kDone = 4, kVbd = 5 };

} // namespace

std::vector<FieldText> ShownTexts(VersionItem item, const std::string& text, int deviceModel) {
    switch (item) {
    case VersionItem::kModelName:
    case VersionItem::kModelNumber:
        return {{VersionField::kModel, text}};
    case VersionItem::kUi:
        if (text == "0") {
            return {{VersionField::kUi, kUnreadVersionDot}, {VersionField::kModel, kUnreadModel}};
        }
        if (const auto p = Padded(text)) {
            return {{VersionField::kUi, *p + "."}};
        }
        return {};
    case VersionItem::kDsp:
        if (text == "0") {
            return {{VersionField::kDsp, kUnreadVersionDot}};
        }
        if (const auto p = Padded(text)) {
            return {{VersionField::kDsp, *p + "."}};
        }
        return {};
    case VersionItem::kGps:
        if (text == "0") {
            if (!models::HasGps(deviceModel)) {
                return {{VersionField::kGps, kNoGpsVersion}, {VersionField::kDb, kNoGpsStamp}};
            }
            return {{VersionField::kGps, kUnreadVersion}};
        }
        return {{VersionField::kGps, Padded(text).value_or(kUnreadVersion)}};
    case VersionItem::kNoGps:
        return {{VersionField::kGps, text}};
    case VersionItem::kDb:
        return {{VersionField::kDb, text}};
    }
    return {};
}

DeviceVersions ReadDeviceVersions(SerialLink& link, const VersionShown& shown) {
    DeviceVersions r;
    bool retrySpent = false;
    bool retrying = false; // the step runs again on its retry
    std::uint8_t data[4] = {0, 0, 0, 0};
    int step = kSwv;

    // Keeps what the group shows for the item, then tells the caller.
    const auto show = [&](VersionItem item, const std::string& text) {
        switch (item) {
        case VersionItem::kUi:
            r.ui = text;
            break;
        case VersionItem::kDsp:
            r.dsp = text;
            break;
        case VersionItem::kGps:
            r.gps = text;
            break;
        default:
            break;
        }
        for (const FieldText& f : ShownTexts(item, text, r.model)) {
            switch (f.field) {
            case VersionField::kModel:
                r.modelText = f.text;
                break;
            case VersionField::kUi:
                r.uiText = f.text;
                break;
            case VersionField::kDsp:
                r.dspText = f.text;
                break;
            case VersionField::kGps:
                r.gpsText = f.text;
                break;
            case VersionField::kDb:
                r.dbText = f.text;
                break;
            }
        }
        if (shown) {
            shown(item, text, r);
        }
    };

    while (step != kDone) {
        protocol::Token command{};
        int length = 2;
        std::optional<ExchangeResult>* result = nullptr;
        switch (step) {
        case kSwv:
            command = protocol::kSwv;
            result = &r.swv;
            break;
        case kVdf:
            command = protocol::kVdf;
            result = &r.vdf;
            break;
        case kVsf:
            command = protocol::kVsf;
            result = &r.vsf;
            break;
        default:
            command = protocol::kVbd;
            result = &r.vbd;
            length = 4;
            break;
        }
        // The retry's discovery listens on the port where the device was met as long as
        // a healthy device takes to come back to probing.
        *result = protocol::RunCommandExchange(
            link, command, data, length, protocol::kVersionQueryTimeouts,
            protocol::OnMissingDevice::kStop, retrying ? protocol::kRetryProbeTries : -1);
        retrying = false;
        const bool exchanged = *result == ExchangeResult::kOk;

        bool decoded = false;
        bool zeroVersion = false;
        if (exchanged) {
            const std::uint16_t word = versions::VersionWord(data[0], data[1]);
            const int v = versions::VersionOf(word);
            switch (step) {
            case kSwv:
                zeroVersion = v == 0;
                if (!zeroVersion) {
                    show(VersionItem::kUi, std::to_string(v));
                    const int code = versions::ModelCodeOf(word);
                    if (const auto name = models::ModelName(code)) {
                        r.model = static_cast<std::uint8_t>(code);
                        show(VersionItem::kModelName, *name);
                    } else {
                        r.model = models::kUnknown;
                        show(VersionItem::kModelNumber, std::to_string(code));
                    }
                    r.connected = true;
                    decoded = true;
                }
                break;
            case kVdf:
            case kVsf:
                zeroVersion = v == 0;
                if (!zeroVersion) {
                    show(step == kVdf ? VersionItem::kDsp : VersionItem::kGps, std::to_string(v));
                    decoded = true;
                }
                break;
            default: {
                std::optional<std::string> text;
                switch (models::StampKindOf(r.model)) {
                case models::StampKind::kDate:
                    text = versions::DateDisplay(versions::StampOf(data));
                    break;
                case models::StampKind::kVersion:
                    // Only the first two bytes: bytes 2 and 3 play no part.
                    text = versions::HundredthsDisplay(data[0] | (data[1] << 8));
                    break;
                case models::StampKind::kNone:
                    text = kNoStamp;
                    break;
                }
                if (text) {
                    show(VersionItem::kDb, *text);
                    decoded = true;
                }
                break;
            }
            }
        }

        if (!decoded) {
            // One retry per read, shared by every query; a version of 0 is not retried
            // and spends it.
            if (!retrySpent && !zeroVersion) {
                retrySpent = true;
                retrying = true;
                link.Close();
                continue;
            }
            retrySpent = true;
            switch (step) {
            case kSwv:
                show(VersionItem::kUi, "0");
                break;
            case kVdf:
                show(VersionItem::kDsp, "0");
                break;
            case kVsf:
                show(VersionItem::kGps, "0");
                break;
            default:
                show(VersionItem::kDb, kNoStamp);
                break;
            }
        }

        link.Close();
        switch (step) {
        case kSwv:
            step = kVdf;
            break;
        case kVdf:
            if (!models::HasGps(r.model)) {
                // No GPS: neither its version nor a database stamp is asked.
                show(VersionItem::kNoGps, kNoGpsVersion);
                show(VersionItem::kDb, kNoGpsStamp);
                step = kDone;
            } else {
                step = kVsf;
            }
            break;
        case kVsf:
            step = kVbd;
            break;
        default:
            step = kDone;
            break;
        }
    }
    return r;
}

} // namespace kendral::device
