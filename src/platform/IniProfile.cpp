// Line-level reading and editing of an INI text.
#include "platform/IniProfile.h"

#include <algorithm>
#include <cctype>

namespace {

// Strips spaces and tabs only. A string of nothing but blanks gives an empty one, since both loops
// stop where b meets e.
std::string Trim(const std::string& s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && blank(s[b])) {
        ++b;
    }
    while (e > b && blank(s[e - 1])) {
        --e;
    }
    return s.substr(b, e - b);
}

bool EqualsNoCase(const std::string& a, const std::string& b) {
    // The size test comes first because std::equal reads as many characters from b as a has. The
    // casts are needed since std::tolower is undefined for negative char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool HasLineBreak(const std::string& s) {
    return s.find_first_of("\r\n") != std::string::npos;
}

// The section name of a header line "[name]", if the line is one.
std::optional<std::string> SectionOf(const std::string& line) {
    const std::string t = Trim(line);
    if (t.empty() || t.front() != '[') {
        return std::nullopt;
    }
    const std::size_t close = t.find(']');
    // Without a closing bracket the rest of the line is the name. Text after the bracket is
    // ignored, so "[ Net ] x" gives "Net".
    return Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
}

struct KeyValue {
    std::string key;
    std::string value;
};

std::optional<KeyValue> KeyValueOf(const std::string& line) {
    const std::string t = Trim(line);
    if (t.empty() || t.front() == ';' || t.front() == '[') {
        return std::nullopt;
    }
    // Splits at the first '=', so "a = b=c" has the key "a" and the value "b=c".
    const std::size_t eq = t.find('=');
    if (eq == std::string::npos) {
        return std::nullopt;
    }
    std::string value = Trim(t.substr(eq + 1));
    // Removes one pair of matching quotes, after trimming, so blanks inside them survive. The size
    // test keeps a lone quote character from counting as a pair.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return KeyValue{Trim(t.substr(0, eq)), value};
}

// The counterpart of KeyValueOf: quotes a value whose edge blanks or quotes would be lost on
// reading. A value "a" that includes its quotes is stored as ""a"" and loses just the outer pair
// when read.
std::string StoredValue(const std::string& value) {
    if (value.empty()) {
        return value;
    }
    const auto special = [](char c) { return c == ' ' || c == '\t' || c == '"' || c == '\''; };
    if (special(value.front()) || special(value.back())) {
        return "\"" + value + "\"";
    }
    return value;
}

} // namespace

// Each line keeps its own ending apart from its text, so Text() can restore mixed endings. A final
// line break adds no empty line after it.
IniProfile::IniProfile(const std::string& text) {
    std::size_t pos = 0;
    // A UTF-8 byte order mark at the start is not part of the first line.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) {
        pos = 3;
    }
    while (pos < text.size()) {
        const std::size_t nl = text.find('\n', pos);
        Line line;
        if (nl == std::string::npos) {
            line.text = text.substr(pos);
            pos = text.size();
        } else {
            line.text = text.substr(pos, nl - pos);
            line.end = "\n";
            pos = nl + 1;
        }
        // The search splits at '\n' only, so the '\r' of a "\r\n" pair is still on the text here
        // and has to move to the ending, or it would become part of a value.
        if (!line.text.empty() && line.text.back() == '\r') {
            line.text.pop_back();
            line.end = line.end.empty() ? "\r" : "\r\n";
        }
        m_lines.push_back(std::move(line));
    }
}

// Gives the index of the first match, searching all sections of that name. Keys before the first
// header are never found, as inSection starts false.
std::optional<std::size_t> IniProfile::FindKey(const std::string& section,
                                               const std::string& key) const {
    bool inSection = false;
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        if (const auto name = SectionOf(m_lines[i].text)) {
            inSection = EqualsNoCase(*name, section);
            continue;
        }
        if (!inSection) {
            continue;
        }
        if (const auto kv = KeyValueOf(m_lines[i].text); kv && EqualsNoCase(kv->key, key)) {
            return i;
        }
    }
    return std::nullopt;
}

std::optional<std::string> IniProfile::Get(const std::string& section,
                                           const std::string& key) const {
    const auto i = FindKey(section, key);
    if (!i) {
        return std::nullopt;
    }
    // Dereferencing is fine here because FindKey returns only lines that KeyValueOf could parse.
    return KeyValueOf(m_lines[*i].text)->value;
}

std::string IniProfile::NewLineEnd() const {
    for (const Line& l : m_lines) {
        if (!l.end.empty()) {
            return l.end;
        }
    }
    return "\n";
}

bool IniProfile::Set(const std::string& section, const std::string& key, const std::string& value) {
    // Refuses what could not be read back as given: a line break would split the entry, '=' would
    // end the key early and ']' the section name. Nothing has been changed at this point.
    if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value) || Trim(key).empty() ||
        key.find('=') != std::string::npos || section.find(']') != std::string::npos) {
        return false;
    }
    const std::string stored = StoredValue(value);
    if (const auto i = FindKey(section, key)) {
        // Keep the key as it is spelled in the file.
        const std::string& text = m_lines[*i].text;
        // Replaces everything after the first '=', blanks included: "Port = 1" set to 2 becomes
        // "Port =2". The line ending stays.
        m_lines[*i].text = text.substr(0, text.find('=') + 1) + stored;
        return true;
    }

    const std::string end = NewLineEnd();
    // A last line without an ending would otherwise run together with a line added after it.
    if (!m_lines.empty() && m_lines.back().end.empty()) {
        m_lines.back().end = end;
    }
    // After the last key of the first section of that name.
    std::optional<std::size_t> insertAfter;
    bool inSection = false;
    bool seen = false;
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        if (const auto name = SectionOf(m_lines[i].text)) {
            if (seen) {
                break;
            }
            inSection = EqualsNoCase(*name, section);
            if (inSection) {
                seen = true;
                insertAfter = i;
            }
            continue;
        }
        // Blank lines do not move the insertion point, so a new key goes above the gap before the
        // next header. With "[A]", "x=1", "", "[B]" it lands right after "x=1"; in an empty
        // section it follows the header.
        if (inSection && !Trim(m_lines[i].text).empty()) {
            insertAfter = i;
        }
    }
    const Line keyLine{key + "=" + stored, end};
    if (insertAfter) {
        m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(*insertAfter + 1), keyLine);
    } else {
        // No section of that name exists, so the header and its first key are added at the end.
        m_lines.push_back(Line{"[" + section + "]", end});
        m_lines.push_back(keyLine);
    }
    return true;
}

std::string IniProfile::Text() const {
    std::string out;
    for (const Line& l : m_lines) {
        out += l.text;
        out += l.end;
    }
    return out;
}
