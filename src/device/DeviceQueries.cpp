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
    // The date check applies to eight-character texts only. A stamp of 2015 gives "2015" and is
    // returned as it stands.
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
    // Tested before DataArrived, because kWrongAnswer also lies below kNoDataAck and would
    // otherwise come out as "000".
    if (r == ExchangeResult::kWrongAnswer) {
        return "00";
    }
    // A missing ACK after the data or after "END" still yields a version here, whereas ReadDbStamp
    // insists on kOk.
    if (!protocol::DataArrived(r)) {
        return "000";
    }
    // The version is the first byte alone: 12 followed by 1 gives "12". The second byte is
    // received because the exchange asks for two.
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
        // "0" can serve as the mark for "not read" because ReadDeviceVersions does not report a
        // decoded version of 0; it sends "0" from its failure branch.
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
            // The model decides between two meanings of "0": a device without GPS gets zeros in
            // both the GPS and the DB field, the others a placeholder in the GPS field alone.
            if (!models::HasGps(deviceModel)) {
                return {{VersionField::kGps, kNoGpsVersion}, {VersionField::kDb, kNoGpsStamp}};
            }
            return {{VersionField::kGps, kUnreadVersion}};
        }
        // A text that Padded rejects becomes the placeholder here; for UI and DSP it gives an
        // empty list, which leaves the field as it was.
        return {{VersionField::kGps, Padded(text).value_or(kUnreadVersion)}};
    case VersionItem::kNoGps:
        return {{VersionField::kGps, text}};
    case VersionItem::kDb:
        return {{VersionField::kDb, text}};
    }
    return {};
}

namespace {

// What the data of a query came to.
enum class Decoding { kDecoded, kFailed, kVersionZero };

// One version read: the queries step by step, what the read has found so far and what
// the group shows.
class VersionRead {
  public:
    VersionRead(SerialLink& link, const VersionShown& shown) : link_(link), shown_(shown) {}

    DeviceVersions Run() {
        int step = kSwv;
        while (step != kDone) {
            if (!Query(step)) {
                ShowUnavailable(step);
            }
            link_.Close();
            step = After(step);
        }
        return r_;
    }

  private:
    // The step's query until it is decoded or given up. One retry per read, shared by
    // every query: a failed exchange or decoding is asked again from discovery while
    // the retry is unspent; a version of 0 is not retried and spends it.
    bool Query(int step) {
        for (bool retrying = false;; retrying = true) {
            const Decoding d = Exchange(step, retrying) ? Decode(step) : Decoding::kFailed;
            if (d == Decoding::kDecoded) {
                return true;
            }
            const bool again = !retrySpent_ && d != Decoding::kVersionZero;
            retrySpent_ = true;
            if (!again) {
                return false;
            }
            link_.Close();
        }
    }

    // The step's command exchange; the read keeps its result. On the read's retry, the
    // discovery listens on the port where the device was met as long as a healthy device
    // takes to come back to probing.
    bool Exchange(int step, bool retry) {
        protocol::Token command{};
        int length = 2;
        std::optional<ExchangeResult>* result = nullptr;
        switch (step) {
        case kSwv:
            command = protocol::kSwv;
            result = &r_.swv;
            break;
        case kVdf:
            command = protocol::kVdf;
            result = &r_.vdf;
            break;
        case kVsf:
            command = protocol::kVsf;
            result = &r_.vsf;
            break;
        default:
            command = protocol::kVbd;
            result = &r_.vbd;
            length = 4;
            break;
        }
        *result = protocol::RunCommandExchange(
            link_, command, data_, length, protocol::kVersionQueryTimeouts,
            protocol::OnMissingDevice::kStop, retry ? protocol::kRetryProbeTries : -1);
        return *result == ExchangeResult::kOk;
    }

    Decoding Decode(int step) {
        switch (step) {
        case kSwv:
            return DecodeSwv();
        case kVdf:
            return DecodeVersion(VersionItem::kDsp);
        case kVsf:
            return DecodeVersion(VersionItem::kGps);
        default:
            return DecodeStamp();
        }
    }

    // "SWV": the UI version and the model code; the device is connected.
    Decoding DecodeSwv() {
        const std::uint16_t word = versions::VersionWord(data_[0], data_[1]);
        const int v = versions::VersionOf(word);
        if (v == 0) {
            return Decoding::kVersionZero;
        }
        Show(VersionItem::kUi, std::to_string(v));
        const int code = versions::ModelCodeOf(word);
        if (const auto name = models::ModelName(code)) {
            r_.model = static_cast<std::uint8_t>(code);
            Show(VersionItem::kModelName, *name);
        } else {
            r_.model = models::kUnknown;
            Show(VersionItem::kModelNumber, std::to_string(code));
        }
        r_.connected = true;
        return Decoding::kDecoded;
    }

    // "VDF", "VSF": the DSP or GPS version.
    Decoding DecodeVersion(VersionItem item) {
        const int v = versions::VersionOf(versions::VersionWord(data_[0], data_[1]));
        if (v == 0) {
            return Decoding::kVersionZero;
        }
        Show(item, std::to_string(v));
        return Decoding::kDecoded;
    }

    // "VBD": the DB stamp as the model's stamp kind shows it.
    Decoding DecodeStamp() {
        std::optional<std::string> text;
        switch (models::StampKindOf(r_.model)) {
        case models::StampKind::kDate:
            text = versions::DateDisplay(versions::StampOf(data_));
            break;
        case models::StampKind::kVersion:
            // Only the first two bytes: bytes 2 and 3 play no part.
            text = versions::HundredthsDisplay(data_[0] | (data_[1] << 8));
            break;
        case models::StampKind::kNone:
            text = kNoStamp;
            break;
        }
        if (!text) {
            return Decoding::kFailed;
        }
        Show(VersionItem::kDb, *text);
        return Decoding::kDecoded;
    }

    // A step given up: its item as not read.
    void ShowUnavailable(int step) {
        switch (step) {
        case kSwv:
            Show(VersionItem::kUi, "0");
            break;
        case kVdf:
            Show(VersionItem::kDsp, "0");
            break;
        case kVsf:
            Show(VersionItem::kGps, "0");
            break;
        default:
            Show(VersionItem::kDb, kNoStamp);
            break;
        }
    }

    // The step that follows.
    int After(int step) {
        switch (step) {
        case kSwv:
            return kVdf;
        case kVdf:
            if (!models::HasGps(r_.model)) {
                // No GPS: neither its version nor a database stamp is asked.
                Show(VersionItem::kNoGps, kNoGpsVersion);
                Show(VersionItem::kDb, kNoGpsStamp);
                return kDone;
            }
            return kVsf;
        case kVsf:
            return kVbd;
        default:
            return kDone;
        }
    }

    // Keeps what the group shows for the item, then tells the caller.
    void Show(VersionItem item, const std::string& text) {
        switch (item) {
        case VersionItem::kUi:
            r_.ui = text;
            break;
        case VersionItem::kDsp:
            r_.dsp = text;
            break;
        case VersionItem::kGps:
            r_.gps = text;
            break;
        default:
            break;
        }
        for (const FieldText& f : ShownTexts(item, text, r_.model)) {
            switch (f.field) {
            case VersionField::kModel:
                r_.modelText = f.text;
                break;
            case VersionField::kUi:
                r_.uiText = f.text;
                break;
            case VersionField::kDsp:
                r_.dspText = f.text;
                break;
            case VersionField::kGps:
                r_.gpsText = f.text;
                break;
            case VersionField::kDb:
                r_.dbText = f.text;
                break;
            }
        }
        if (shown_) {
            shown_(item, text, r_);
        }
    }

    SerialLink& link_;
    const VersionShown& shown_;
    DeviceVersions r_;
    bool retrySpent_ = false;
    std::uint8_t data_[4] = {0, 0, 0, 0};
};

} // namespace

DeviceVersions ReadDeviceVersions(SerialLink& link, const VersionShown& shown) {
    return VersionRead(link, shown).Run();
}

} // namespace kendral::device
