// The device queries: model and versions with their display, the database stamp and
// the sound data version.
#include "app/CFWUpdateManagerDlg.h"
#include "app/ControlIds.h"
#include "device/DeviceQueries.h"
#include "protocol/Exchange.h"
#include "protocol/ModelTable.h"
#include "protocol/Versions.h"

namespace {

namespace models = kendral::models;
namespace protocol = kendral::protocol;
namespace versions = kendral::versions;
using protocol::ExchangeResult;

// The steps of ReadDeviceVersions, numbered as the order of the run follows them:
// 1 "SWV", 3 "VDF", 2 "VSF", 5 "VBD", 4 the end.
enum Step { kSwv = 1, kVsf = 2, kVdf = 3, kDone = 4, kVbd = 5 };

} // namespace

// Fills the version members and the window as the steps end, so a user sees results before the
// read is over. The return value tells whether "SWV" was decoded; later failures do not change it.
bool CFWUpdateManagerDlg::ReadDeviceVersions() {
    // Held to the end of the method, including the retry and the final window updates. The stamp
    // and sound queries below take the same lock, so one started on another thread waits until
    // this read is through.
    std::lock_guard serial(m_serialLock);

    // 255 stands for "no model decoded in this run" and replaces the model of an earlier read; 0
    // is stored further down for a code without a name.
    m_deviceModel = 255;
    bool connected = false;
    bool retrySpent = false;
    std::uint8_t data[4] = {0, 0, 0, 0};
    int step = kSwv;

    // Stores a version text and shows it with the step's helper.
    const auto setVersion = [this](std::string& member, const std::string& text,
                                   void (CFWUpdateManagerDlg::*show)(const std::string&)) {
        {
            // m_stateLock covers the assignment alone. It is released before the helper runs, so
            // the window is not updated while other users of the members are kept out.
            std::lock_guard lock(m_stateLock);
            member = text;
        }
        (this->*show)(text);
    };

    while (step != kDone) {
        protocol::Token command{};
        int length = 2;
        switch (step) {
        case kSwv:
            command = protocol::kSwv;
            break;
        case kVdf:
            command = protocol::kVdf;
            break;
        case kVsf:
            command = protocol::kVsf;
            break;
        default:
            command = protocol::kVbd;
            length = 4;
            break;
        }
        const bool exchanged =
            protocol::RunCommandExchange(Link(), command, data, length,
                                         protocol::kVersionQueryTimeouts) == ExchangeResult::kOk;

        bool decoded = false;
        bool zeroVersion = false;
        // Anything short of kOk is left undecoded, even when the data bytes arrived and just the
        // closing ACK was missing.
        if (exchanged) {
            const std::uint16_t word = versions::VersionWord(data[0], data[1]);
            const int v = versions::VersionOf(word);
            switch (step) {
            case kSwv:
                zeroVersion = v == 0;
                if (!zeroVersion) {
                    // The nonzero text does not touch the model field, so the name or number
                    // written next stands. In the failure branch the same helper gets "0" and puts
                    // placeholders in both fields.
                    setVersion(m_deviceUiVersion, std::to_string(v),
                               &CFWUpdateManagerDlg::ShowUiVersion);
                    const int code = versions::ModelCodeOf(word);
                    if (const auto name = models::ModelName(code)) {
                        m_window.SetDlgItemText(ctl::kDeviceModel, *name);
                        m_deviceModel = static_cast<std::uint8_t>(code);
                    } else {
                        // The window shows the actual code, while m_deviceModel receives 0, so
                        // later steps treat unnamed models alike.
                        m_window.SetDlgItemInt(ctl::kDeviceModel, static_cast<unsigned>(code));
                        m_deviceModel = 0;
                    }
                    connected = true;
                    decoded = true;
                }
                break;
            case kVdf:
            case kVsf:
                // A version of 0 in a complete exchange is an answer, not a transmission error; it
                // skips the retry and is shown as unread.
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
                // Depends on the model stored by the "SWV" step. An invalid date leaves text empty
                // and counts as not decoded; a model without a stamp kind gets its placeholder and
                // counts as decoded.
                switch (models::StampKindOf(m_deviceModel)) {
                case models::StampKind::kDate:
                    text = versions::DateDisplay(versions::StampOf(data));
                    break;
                case models::StampKind::kVersion:
                    // Only the first two bytes: bytes 2 and 3 play no part.
                    text = versions::HundredthsDisplay(data[0] | (data[1] << 8));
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
                // Closed before the repeat because RunCommandExchange starts again with discovery
                // and opens the port itself.
                Link().Close();
                continue;
            }
            retrySpent = true;
            switch (step) {
            // The "0" texts overwrite the members too, so versions of an earlier device do not
            // linger after a failed step.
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
        // The run goes 1, 3, 2, 5, 4 with GPS and 1, 3, 4 without. A step that failed for good
        // moves on like one that succeeded.
        switch (step) {
        case kSwv:
            step = kVdf;
            break;
        case kVdf:
            // With no decoded "SWV" the test is made on 255. The zeros go to the window directly,
            // so m_deviceGpsVersion keeps its earlier value on this path.
            if (!models::HasGps(m_deviceModel)) {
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
        // The flag is tested and the controls are enabled under one lock, so a change of the flag
        // made under m_handOverLock cannot fall between the two.
        if (!m_handOverPending) {
            m_window.EnableWindow(ctl::kReadVersion, true);
            m_window.EnableWindow(ctl::kOpen, true);
            m_window.EnableWindow(ctl::kStartDownload, true);
            m_window.EnableWindow(ctl::kClose, true);
            m_window.EnableCloseCommand(true);
        }
    }
    // Written whether or not a hand-over is pending, since it reports the device and not who owns
    // the controls.
    m_window.SetDlgItemText(ctl::kConnectionState, connected ? "Connected!" : "Disconnected!");
    return connected;
}

// Adds the serial lock to the shared query; it neither stores the stamp nor shows it, which is
// left to the caller.
std::string CFWUpdateManagerDlg::ReadDeviceDbStamp() {
    std::lock_guard serial(m_serialLock);
    return kendral::device::ReadDbStamp(Link());
}

// Takes the same lock as the version read, so the two dialogues cannot interleave on the link.
std::string CFWUpdateManagerDlg::ReadDeviceSoundVersion() {
    std::lock_guard serial(m_serialLock);
    return kendral::device::ReadSoundVersion(Link());
}
