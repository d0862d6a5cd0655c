#pragma once
#include "protocol/Exchange.h"
#include "protocol/ModelTable.h"
#include "serial/SerialLink.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The device queries as values of a link: each query is a complete dialogue, and the
// link is closed after it.
namespace kendral::device {

// The GPS database stamp ("VBD") as its digits: "000000" when the query failed or
// the eight digits are not a date.
std::string ReadDbStamp(SerialLink& link);

// The sound data version ("VVR") as a number: "00" when the device answered the
// command with something else, "000" when no data came. A device that missed the
// probe may still listen on the port that it was found on last: that port is tried.
std::string ReadSoundVersion(SerialLink& link);

// ---- the version read of the "Current Version" group ----

// What a version read reports, item by item, as each exchange ends.
enum class VersionItem {
    kModelName,   // text: the model's name
    kModelNumber, // text: the code of a model without a name, in decimal
    kUi,          // text: the UI version, "0" when it was not read
    kDsp,         // text: the DSP version, "0" when it was not read
    kGps,         // text: the GPS version, "0" when it was not read
    kNoGps,       // text: what the GPS field shows for a model without GPS
    kDb,          // text: the DB stamp as the group shows it
};

// The fields of the "Current Version" group.
enum class VersionField { kModel, kUi, kDsp, kGps, kDb };

struct FieldText {
    VersionField field;
    std::string text;
    bool operator==(const FieldText&) const = default;
};

// The placeholders of the group.
inline constexpr const char* kUnreadModel = "___";
inline constexpr const char* kUnreadVersionDot = "___.";
inline constexpr const char* kUnreadVersion = "___";
inline constexpr const char* kNoStamp = ",---";
inline constexpr const char* kNoGpsVersion = "000";
inline constexpr const char* kNoGpsStamp = ",000";

// What the group shows for an item, in order. A version has at least three digits
// (7 -> "007", 45 -> "045"), with a dot for UI and DSP; "0" shows the placeholder (for
// UI the model's too, for GPS "000" and ",000" on a model without GPS); a text of
// five digits or more shows nothing. deviceModel counts for kGps only.
std::vector<FieldText> ShownTexts(VersionItem item, const std::string& text, int deviceModel);

// The result of a version read.
struct DeviceVersions {
    // The model code: protocol::models::kNotRead when "SWV" was not decoded,
    // protocol::models::kUnknown for a code without a name.
    std::uint8_t model = protocol::models::kNotRead;
    bool connected = false; // "SWV" was decoded
    // The version strings ("0": not read); none for a version that was not asked.
    std::optional<std::string> ui, dsp, gps;
    // What the group shows once the read has ended.
    std::string modelText, uiText, dspText, gpsText, dbText;
    // The last exchange of each query; none for a query that was not asked.
    std::optional<protocol::ExchangeResult> swv, vdf, vsf, vbd;
};

// Called at the moment the group shows an item; `sofar` is the read up to and with it.
using VersionShown =
    std::function<void(VersionItem item, const std::string& text, const DeviceVersions& sofar)>;

// The read of model and versions: "SWV", "VDF", then "VSF" and "VBD" when the model
// has GPS. One retry per read, shared by every query, whose discovery listens on the
// port where the device was met last as long as a healthy device takes to come back to
// probing; a version of 0 is not retried
// and spends it. The DB stamp is shown as the model's stamp kind says.
DeviceVersions ReadDeviceVersions(SerialLink& link, const VersionShown& shown = {});

} // namespace kendral::device
