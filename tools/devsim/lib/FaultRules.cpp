/*
 * Turns fault rules written as text into FaultRule values and picks the rule that applies to a
 * step of the dialogue. Parse splits STEP:ACTION[:COUNT], where STEP may carry a part in front and
 * an index behind, and throws std::invalid_argument for text it cannot accept. Fire then walks the
 * stored rules in order and uses up one count of the first that matches, so both the order of the
 * rules and their remaining counts decide the outcome.
 */
#include "FaultRules.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace kendral::devsim {

namespace {

// Keeps empty fields, so "probe:nak:" gives three, the last one empty. Parse relies on this to
// reject a missing COUNT instead of overlooking it.
std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string::size_type start = 0;
    for (;;) {
        const auto pos = s.find(sep, start);
        if (pos == std::string::npos) {
            out.push_back(s.substr(start));
            return out;
        }
        out.push_back(s.substr(start, pos - start));
        start = pos + 1;
    }
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Parses a non-negative decimal number of at most 9 digits; -1 when it is not one.
int ParseNumber(const std::string& s) {
    // Nine digits at most keep the value within a 32-bit int, so std::stoi cannot throw
    // out_of_range. Signs fail the digit test, which leaves -1 free to mean failure.
    if (s.empty() || s.size() > 9 ||
        !std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); })) {
        return -1;
    }
    return std::stoi(s);
}

// Spaces and commas are dropped before the digits are paired, so they may stand anywhere: "06,1 5"
// becomes "0615" and yields 0x06 and 0x15. A colon cannot separate bytes, because Parse has
// already cut the rule there.
std::vector<std::uint8_t> ParseHex(const std::string& s) {
    std::string digits;
    for (char c : s) {
        if (c == ' ' || c == ',') {
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            throw std::invalid_argument("not a hex digit in bytes=: '" + std::string(1, c) + "'");
        }
        digits.push_back(c);
    }
    if (digits.empty() || digits.size() % 2 != 0) {
        throw std::invalid_argument("bytes= needs an even, non-zero number of hex digits");
    }
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// "MS", "T+MS" or "T-MS": milliseconds, or relative to the tool's time-out.
void ParseDelay(const std::string& arg, FaultAction& a) {
    const char* const kUsage = "late= needs MS, T+MS or T-MS with MS from 0 to 60000";
    if (!arg.empty() && (arg[0] == 'T' || arg[0] == 't')) {
        // At least one digit must follow the sign, so "T+" alone is refused.
        if (arg.size() < 3 || (arg[1] != '+' && arg[1] != '-')) {
            throw std::invalid_argument(kUsage);
        }
        const int ms = ParseNumber(arg.substr(2));
        if (ms < 0 || ms > 60000) {
            throw std::invalid_argument(kUsage);
        }
        a.fromTimeout = true;
        // The sign is kept in delayMs: "T-50" gives fromTimeout with -50, which is 50 ms before
        // the time-out. Only this relative form can be negative.
        a.delayMs = arg[1] == '+' ? ms : -ms;
        return;
    }
    a.delayMs = ParseNumber(arg);
    // Also catches the -1 that ParseNumber returns for an empty or malformed argument, so "late="
    // is an error while plain "late" keeps the defaults of FaultAction.
    if (a.delayMs < 0 || a.delayMs > 60000) {
        throw std::invalid_argument(kUsage);
    }
    a.fromTimeout = false;
}

FaultAction ParseAction(const std::string& s) {
    FaultAction a;
    const auto eq = s.find('=');
    // Without "=", eq is npos and substr takes the whole text as the name.
    const std::string name = s.substr(0, eq);
    const std::string arg = eq == std::string::npos ? std::string() : s.substr(eq + 1);
    if (eq != std::string::npos && name != "late" && name != "bytes" && name != "short") {
        throw std::invalid_argument("action '" + name + "' takes no argument");
    }
    if (name == "silent") {
        a.kind = FaultKind::Silent;
    } else if (name == "nak") {
        a.kind = FaultKind::Nak;
    } else if (name == "wrong") {
        a.kind = FaultKind::Wrong;
    } else if (name == "short") {
        a.kind = FaultKind::Short;
        if (eq != std::string::npos) {
            a.shortLength = ParseNumber(arg);
            if (a.shortLength < 0 || a.shortLength > 4096) {
                throw std::invalid_argument("short= needs a byte count from 0 to 4096");
            }
        }
    } else if (name == "hangup") {
        a.kind = FaultKind::HangUp;
    } else if (name == "idle") {
        a.kind = FaultKind::Idle;
    } else if (name == "late") {
        a.kind = FaultKind::Late;
        if (eq != std::string::npos) {
            ParseDelay(arg, a);
        }
    } else if (name == "bytes") {
        a.kind = FaultKind::Bytes;
        // The argument is mandatory here: plain "bytes" passes an empty string, which ParseHex
        // rejects.
        a.bytes = ParseHex(arg);
    } else {
        throw std::invalid_argument(
            "unknown action '" + name +
            "' (silent, nak, wrong, short[=N], late[=MS|T+MS|T-MS], bytes=HEX, "
            "hangup, idle)");
    }
    return a;
}

} // namespace

const std::vector<std::string>& FaultRules::StepNames() {
    static const std::vector<std::string> kSteps = {
        "probe", "syn",   "answer", "data",  "dataack", "rdy",      "count",  "word",
        "stamp", "ready", "number", "block", "erase",   "eraseend", "packet", "end"};
    return kSteps;
}

const std::vector<std::string>& FaultRules::PartNames() {
    static const std::vector<std::string> kParts = {"ui",  "dsp", "gps", "sound", "db",
                                                    "swv", "vdf", "vsf", "vbd",   "vvr"};
    return kParts;
}

FaultRule FaultRules::Parse(const std::string& text) {
    const std::vector<std::string> fields = Split(text, ':');
    if (fields.size() < 2 || fields.size() > 3) {
        throw std::invalid_argument("fault rule '" + text + "': expected STEP:ACTION[:COUNT]");
    }
    FaultRule rule;
    // The text is kept as typed, before lower-casing, since Fire hands it back with the action.
    rule.text = text;

    std::string where = fields[0];
    std::transform(where.begin(), where.end(), where.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto dot = where.find('.');
    if (dot != std::string::npos) {
        rule.part = where.substr(0, dot);
        where = where.substr(dot + 1);
        if (!Contains(PartNames(), rule.part)) {
            throw std::invalid_argument("fault rule '" + text + "': unknown part '" + rule.part +
                                        "'");
        }
    }
    // Splits trailing digits off the step: "ui.block12" has lost its part by now, and "block12"
    // becomes step "block" with index 12. Without digits the index keeps its default.
    std::size_t digits = where.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(where[digits - 1]))) {
        --digits;
    }
    rule.step = where.substr(0, digits);
    if (digits < where.size()) {
        rule.index = ParseNumber(where.substr(digits));
        if (rule.index < 0) {
            throw std::invalid_argument("fault rule '" + text + "': bad index");
        }
        if (rule.step != "block" && rule.step != "number" && rule.step != "packet") {
            throw std::invalid_argument("fault rule '" + text +
                                        "': only block, number and packet take an index");
        }
    }
    if (!Contains(StepNames(), rule.step)) {
        throw std::invalid_argument("fault rule '" + text + "': unknown step '" + rule.step + "'");
    }
    // The action parsers do not know the whole rule, so their message is wrapped here with its
    // text.
    try {
        rule.action = ParseAction(fields[1]);
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument("fault rule '" + text + "': " + e.what());
    }
    if (fields.size() == 3) {
        if (fields[2] == "*") {
            // A negative count never runs out, because Fire decrements only positive ones. Zero is
            // refused below, as Fire takes it for a spent rule.
            rule.remaining = -1;
        } else {
            rule.remaining = ParseNumber(fields[2]);
            if (rule.remaining < 1) {
                throw std::invalid_argument("fault rule '" + text +
                                            "': COUNT must be a number from 1 or *");
            }
        }
    }
    return rule;
}

std::optional<FaultRules::Fired> FaultRules::Fire(std::string_view part, std::string_view step,
                                                  int index) {
    for (FaultRule& r : m_rules) {
        // Spent rules stay in the list and are passed over. An empty part or a negative index
        // matches everything. Comparison is exact, and Parse has lower-cased the rule's side, so
        // callers must pass lower-case names.
        if (r.remaining == 0 || r.step != step || (!r.part.empty() && r.part != part) ||
            (r.index >= 0 && r.index != index)) {
            continue;
        }
        if (r.remaining > 0) {
            --r.remaining;
        }
        // Stops at the first match, so later rules for the same step keep their counts. With
        // "block:nak:1" ahead of "block:silent:1", the first block gets the NAK and the second the
        // silence.
        return Fired{r.action, r.text};
    }
    return std::nullopt;
}

} // namespace kendral::devsim
