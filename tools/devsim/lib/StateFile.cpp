/*
 * Turns text into device state and back. A loaded file is cut into lines, each line is split into
 * key and value, and SetStateValue checks both before it stores anything. Failures travel up as
 * text in `error`, and LoadStateFile turns the first one into an exception.
 */
#include "StateFile.h"

#include "platform/WholeFile.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <stdexcept>

namespace kendral::devsim {

namespace {

std::string Trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) {
        return {};
    }
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// Decimal, or hexadecimal with 0x; false when it is not a number within max.
bool ParseUnsigned(const std::string& text, std::uint64_t max, std::uint64_t& out) {
    std::string s = Trim(text);
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s = s.substr(2);
    }
    // The length limit keeps std::stoull from overflowing: ten digits hold 4294967295, and ten hex
    // digits stay below 2^40. Leading zeros count towards it. Signs and inner spaces fail the
    // digit test, and so does a bare "0x", which is still taken as decimal here.
    if (s.empty() || s.size() > 10 || !std::all_of(s.begin(), s.end(), [base](unsigned char c) {
            return base == 16 ? std::isxdigit(c) != 0 : std::isdigit(c) != 0;
        })) {
        return false;
    }
    // `out` is written even when the value exceeds `max`, so callers must look at the result
    // first.
    out = std::stoull(s, nullptr, base);
    return out <= max;
}

} // namespace

bool SetStateValue(DeviceState& state, const std::string& key, const std::string& value,
                   std::string& error) {
    struct Field {
        const char* name;
        std::uint64_t max;
    };
    static constexpr Field kFields[] = {{"model", 63}, {"ui", 1023},   {"dsp", 1023},
                                        {"gps", 1023}, {"sound", 255}, {"db", 0xFFFFFFFFu}};
    // The spellings of the DB stamp become one key, so the table and the chain below need only
    // "db".
    const std::string k = key == "dbStamp" || key == "dbstamp" || key == "db-stamp" ? "db" : key;
    const auto field = std::find_if(std::begin(kFields), std::end(kFields),
                                    [&](const Field& f) { return k == f.name; });
    if (field == std::end(kFields)) {
        error = "unknown key '" + key + "' (model, ui, dsp, gps, db, sound)";
        return false;
    }
    std::uint64_t v = 0;
    if (!ParseUnsigned(value, field->max, v)) {
        error = "bad value '" + value + "' for " + k + " (0.." + std::to_string(field->max) + ")";
        return false;
    }
    // The range check has passed, so the narrowing casts lose nothing: 1023 fits 16 bits, 63 and
    // 255 fit 8.
    if (k == "model") {
        state.model = static_cast<std::uint8_t>(v);
    } else if (k == "ui") {
        state.ui = static_cast<std::uint16_t>(v);
    } else if (k == "dsp") {
        state.dsp = static_cast<std::uint16_t>(v);
    } else if (k == "gps") {
        state.gps = static_cast<std::uint16_t>(v);
    } else if (k == "sound") {
        state.sound = static_cast<std::uint8_t>(v);
    } else {
        state.dbStamp = static_cast<std::uint32_t>(v);
    }
    return true;
}

// `base` is a copy: keys the file leaves out keep its values, a repeated key takes the last one,
// and a throw leaves the caller's state untouched.
DeviceState LoadStateFile(const std::string& path, DeviceState base) {
    std::string text;
    std::string why;
    if (!platform::ReadWholeFile(path, text, why)) {
        throw std::runtime_error("cannot read state file " + path + ": " + why);
    }
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // Without a '#', find gives npos and the whole line is kept. "ui = 12 # x" becomes "ui =
        // 12".
        const std::string text = Trim(line.substr(0, line.find('#')));
        if (text.empty()) {
            continue;
        }
        // Only the first '=' splits, so "ui=1=2" has the value "1=2", which is refused.
        const auto eq = text.find('=');
        std::string error;
        if (eq == std::string::npos) {
            error = "expected KEY=VALUE";
        } else if (SetStateValue(base, Trim(text.substr(0, eq)), Trim(text.substr(eq + 1)),
                                 error)) {
            continue;
        }
        throw std::runtime_error(path + ":" + std::to_string(number) + ": " + error);
    }
    return base;
}

// Values are written in decimal without a range check; a model above 63 would be refused on
// loading.
std::string FormatState(const DeviceState& s) {
    return "model=" + std::to_string(s.model) + "\nui=" + std::to_string(s.ui) +
           "\ndsp=" + std::to_string(s.dsp) + "\ngps=" + std::to_string(s.gps) +
           "\ndb=" + std::to_string(s.dbStamp) + "\nsound=" + std::to_string(s.sound) + "\n";
}

} // namespace kendral::devsim
