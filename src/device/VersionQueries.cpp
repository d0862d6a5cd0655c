// The device queries: model and versions with their display, the database stamp and
// the sound data version.
#include "app/CFWUpdateManagerDlg.h"
#include "app/ControlIds.h"
#include "device/CommandExchange.h"
#include "device/ModelTable.h"
#include "device/VersionFormat.h"

namespace {

using exchange::ExchangeResult;
using exchange::MakeToken;

constexpr exchange::ExchangeTimeouts kVersionTimeouts{100, 100, 100, 100, 100};
constexpr exchange::ExchangeTimeouts kSoundTimeouts{200, 1000, 200, 200, 200};

// The steps of ReadDeviceVersions, numbered as the order of the run follows them:
// 1 "SWV", 3 "VDF", 2 "VSF", 5 "VBD", 4 the end.
enum Step { kSwv = 1, kVsf = 2, kVdf = 3, kDone = 4, kVbd = 5 };

} // namespace

bool CFWUpdateManagerDlg::ReadDeviceVersions() {
    std::lock_guard serial(m_serialLock);

    m_deviceModel = 255;
    bool connected = false;
    bool retrySpent = false;
    std::uint8_t data[4] = {0, 0, 0, 0};
    int step = kSwv;

    // Stores a version text and shows it with the step's helper.
    const auto setVersion = [this](std::string& member, const std::string& text,
                                   void (CFWUpdateManagerDlg::*show)(const std::string&)) {
        {
            std::lock_guard lock(m_stateLock);
            member = text;
        }
        (this->*show)(text);
    };

    while (step != kDone) {
        exchange::Token command{};
        int length = 2;
        switch (step) {
        case kSwv:
            command = MakeToken("SWV");
            break;
        case kVdf:
            command = MakeToken("VDF");
            break;
        case kVsf:
            command = MakeToken("VSF");
            break;
        default:
            command = MakeToken("VBD");
            length = 4;
            break;
        }
        const bool exchanged =
            exchange::RunCommandExchange(Link(), command, data, length, kVersionTimeouts) ==
            ExchangeResult::kOk;

        bool decoded = false;
        bool zeroVersion = false;
        if (exchanged) {
            const std::uint16_t word = versions::VersionWord(data[0], data[1]);
            const int v = versions::VersionOf(word);
            switch (step) {
            case kSwv:
                zeroVersion = v == 0;
                if (!zeroVersion) {
                    setVersion(m_deviceUiVersion, std::to_string(v),
                               &CFWUpdateManagerDlg::ShowUiVersion);
                    const int code = versions::ModelCodeOf(word);
                    if (const auto name = models::ModelName(code)) {
                        m_window.SetDlgItemText(ctl::kDeviceModel, *name);
                        m_deviceModel = static_cast<std::uint8_t>(code);
                    } else {
                        m_window.SetDlgItemInt(ctl::kDeviceModel, static_cast<unsigned>(code));
                        m_deviceModel = 0;
                    }
                    connected = true;
                    decoded = true;
                }
                break;
            case kVdf:
            case kVsf:
                zeroVersion = v == 0;
                if (!zeroVersion) {
                    if (step == kVdf) {
                        setVersion(m_deviceDspVersion, std::to_string(v),
                                   &CFWUpdateManagerDlg::ShowDspVersion);
                    } else {
                        setVersion(m_deviceGpsVersion, std::to_string(v),
                                   &CFWUpdateManagerDlg::ShowGpsVersion);
                    }
                    decoded = true;
                }
                break;
            default: {
                std::optional<std::string> text;
                switch (models::StampKindOf(m_deviceModel)) {
                case models::StampKind::kDate:
                    text = versions::DateDisplay(versions::StampOf(data));
                    break;
                case models::StampKind::kVersion:
                    text = versions::StampVersionDisplay(data[0], data[1]);
                    break;
                case models::StampKind::kNone:
                    text = ",---";
                    break;
                }
                if (text) {
                    m_window.SetDlgItemText(ctl::kDeviceDb, *text);
                    decoded = true;
                }
                break;
            }
            }
        }

        if (!decoded) {
            // One retry per run, shared by every step; a version of 0 is not retried
            // and spends it.
            if (!retrySpent && !zeroVersion) {
                retrySpent = true;
                Link().Close();
                continue;
            }
            retrySpent = true;
            switch (step) {
            case kSwv:
                setVersion(m_deviceUiVersion, "0", &CFWUpdateManagerDlg::ShowUiVersion);
                break;
            case kVdf:
                setVersion(m_deviceDspVersion, "0", &CFWUpdateManagerDlg::ShowDspVersion);
                break;
            case kVsf:
                setVersion(m_deviceGpsVersion, "0", &CFWUpdateManagerDlg::ShowGpsVersion);
                break;
            default:
                m_window.SetDlgItemText(ctl::kDeviceDb, ",---");
                break;
            }
        }

        Link().Close();
        switch (step) {
        case kSwv:
            step = kVdf;
            break;
        case kVdf:
            if (m_deviceModel == models::kLumo) {
                // No GPS: neither its version nor a database stamp is asked.
                m_window.SetDlgItemText(ctl::kDeviceGps, "000");
                m_window.SetDlgItemText(ctl::kDeviceDb, ",000");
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

    {
        // A download clicked while this read ran (on the watcher) has the controls now.
        std::lock_guard handOver(m_handOverLock);
        if (!m_handOverPending) {
            m_window.EnableWindow(ctl::kReadVersion, true);
            m_window.EnableWindow(ctl::kOpen, true);
            m_window.EnableWindow(ctl::kStartDownload, true);
            m_window.EnableWindow(ctl::kClose, true);
            m_window.EnableCloseCommand(true);
        }
    }
    m_window.SetDlgItemText(ctl::kConnectionState, connected ? "Connected!" : "Disconnected!");
    return connected;
}

std::string CFWUpdateManagerDlg::ReadDeviceDbStamp() {
    std::lock_guard serial(m_serialLock);
    std::uint8_t data[4] = {0, 0, 0, 0};
    const ExchangeResult r =
        exchange::RunCommandExchange(Link(), MakeToken("VBD"), data, 4, kVersionTimeouts);
    Link().Close();
    if (r != ExchangeResult::kOk) {
        return "000000";
    }
    std::string t = versions::StampText(versions::StampOf(data));
    if (t.size() == 8 && !versions::IsValidDateText(t)) {
        t = "000000";
    }
    return t;
}

std::string CFWUpdateManagerDlg::ReadDeviceSoundVersion() {
    std::lock_guard serial(m_serialLock);
    std::uint8_t data[2] = {0, 0};
    // A device that missed the probe may still listen on the port it was found on last.
    const ExchangeResult r = exchange::RunCommandExchange(
        Link(), MakeToken("VVR"), data, 2, kSoundTimeouts, exchange::OnMissingDevice::kGoOnWith);
    Link().Close();
    if (r == ExchangeResult::kWrongAnswer) {
        return "00";
    }
    if (!exchange::DataArrived(r)) {
        return "000";
    }
    return std::to_string(data[0]);
}
