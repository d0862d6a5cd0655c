#include "station/JsonValues.h"

#include <cctype>
#include <cstdint>

namespace kendral::station {

nlohmann::json JsonError(const std::string& code, const std::string& message) {
    return {{"code", code}, {"message", message}};
}

nlohmann::json VersionNumber(const std::string& text) {
    // The digits of the text, with the separators the display puts in ("007.",
    // ",2024/06/30", ",1.05"); a placeholder ("___", ",---", "000") holds none.
    std::uint64_t value = 0;
    int digits = 0;
    for (const char c : text) {
        if (std::isdigit(static_cast<unsigned char>(c)) != 0) {
            if (++digits > 12) {
                return nullptr;
            }
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
        } else if (c != '.' && c != ',' && c != '/') {
            return nullptr;
        }
    }
    // 0 is no version: not read, or a failed query ("000000", "000", "00").
    if (digits == 0 || value == 0) {
        return nullptr;
    }
    return value;
}

nlohmann::json VersionNumber(const std::optional<std::string>& text) {
    return text ? VersionNumber(*text) : nlohmann::json(nullptr);
}

nlohmann::json TextOrNull(const std::string& text) {
    return text.empty() ? nlohmann::json(nullptr) : nlohmann::json(text);
}

namespace {

nlohmann::ordered_json Ordered(const nlohmann::json& value) {
    if (value.is_array()) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const nlohmann::json& item : value) {
            list.push_back(Ordered(item));
        }
        return list;
    }
    if (!value.is_object()) {
        return nlohmann::ordered_json(value);
    }
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const char* first : {"schema", "command"}) {
        if (value.contains(first)) {
            out[first] = Ordered(value.at(first));
        }
    }
    // nlohmann::json keeps its keys sorted.
    for (const auto& [key, item] : value.items()) {
        if (key != "schema" && key != "command") {
            out[key] = Ordered(item);
        }
    }
    return out;
}

} // namespace

std::string JsonText(const nlohmann::json& document, int indent) {
    return Ordered(document).dump(indent);
}

} // namespace kendral::station
