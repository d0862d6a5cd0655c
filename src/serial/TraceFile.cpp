/*
 * Turns the text of a wire trace back into a list of events. ReadTrace takes the stream line by
 * line: SplitStamp separates the time from the text, the first line must name the format and
 * version, and the first word of each later line decides the kind of event, with ParseBytes
 * decoding the hex of sent and received data. The parsing mirrors what TracingLink writes, so a
 * change to the wording of a line there has to be matched here. On failure the event list is empty
 * and the error holds a sentence for the user.
 */
#include "serial/TraceFile.h"

#include <cctype>
#include <charconv>

namespace kendral {

namespace {

constexpr std::size_t kMaxLine = 64 * 1024; // the longest line TracingLink writes is ~13 kB

bool StartsWith(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

// "   12.345 text": the milliseconds and the text; false when the line has no stamp.
bool SplitStamp(const std::string& line, std::uint32_t& ms, std::string& text) {
    std::size_t i = 0;
    while (i < line.size() && line[i] == ' ') {
        ++i;
    }
    const std::size_t secFrom = i;
    while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) {
        ++i;
    }
    // Seven digits hold the longest time a 32-bit millisecond count can give, 4294967.295 s. The
    // length test makes sure that the point, three digits and the blank can be indexed below.
    if (i == secFrom || i - secFrom > 7 || i + 5 > line.size() || line[i] != '.') {
        return false;
    }
    std::uint32_t sec = 0;
    std::from_chars(line.data() + secFrom, line.data() + i, sec);
    std::uint32_t milli = 0;
    for (int k = 1; k <= 3; ++k) {
        const char c = line[i + k];
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
        milli = milli * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (line[i + 4] != ' ') {
        return false;
    }
    // "12.345 text" gives 12 * 1000 + 345 = 12345 ms.
    ms = sec * 1000 + milli;
    text = line.substr(i + 5);
    return !text.empty();
}

// Takes upper case only, the form in which TracingLink writes its bytes; -1 for any other
// character.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The bytes of "tx"/"rx" lines: two-digit hex numbers separated by blanks, then what
// TracingLink adds (a token as text, a count, how many were asked). False when there
// are none, or when a count of bytes does not match.
bool ParseBytes(const std::string& text, std::vector<std::uint8_t>& bytes, bool& failed) {
    std::size_t i = 0;
    bytes.clear();
    // A pair counts only when the end, a blank or a colon follows it, so the loop stops at a
    // quoted token or a count in brackets. The colon is for "FE: failed (N)", where it follows the
    // last byte directly.
    while (i + 2 <= text.size() && HexDigit(text[i]) >= 0 && HexDigit(text[i + 1]) >= 0 &&
           (i + 2 == text.size() || text[i + 2] == ' ' || text[i + 2] == ':')) {
        bytes.push_back(static_cast<std::uint8_t>(HexDigit(text[i]) * 16 + HexDigit(text[i + 1])));
        i += 2;
        if (i < text.size() && text[i] == ' ') {
            ++i;
        }
    }
    if (bytes.empty()) {
        return false;
    }
    const std::string rest = text.substr(i);
    failed = rest.find(": failed") != std::string::npos;
    // For "(10 bytes)" the number must equal the bytes decoded, which catches a line that was cut
    // or edited. Remarks such as "(9 asked)" lack the word and are not checked.
    if (StartsWith(rest, "(") && rest.find(" bytes)") != std::string::npos) {
        std::size_t count = 0;
        const auto [end, ec] = std::from_chars(rest.data() + 1, rest.data() + rest.size(), count);
        if (ec != std::errc() || count != bytes.size()) {
            return false;
        }
    }
    return true;
}

} // namespace

bool ReadTrace(std::istream& in, std::vector<TraceEvent>& events, std::string& error) {
    events.clear();
    std::string line;
    int number = 0;
    // Clears the events read so far, so that a caller is never left with half a trace. The
    // failures on the first line return directly, as no event is stored by then.
    const auto fail = [&](const std::string& why) {
        error = "line " + std::to_string(number) + " of the trace " + why;
        events.clear();
        return false;
    };
    const std::string format = kTraceFormatName;
    const std::string current = std::to_string(kTraceFormatVersion);
    while (std::getline(in, line)) {
        ++number;
        if (line.size() > kMaxLine) {
            return fail("is too long to be a line of a trace");
        }
        // std::getline leaves the carriage return of a CRLF file on the line.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        TraceEvent e;
        e.line = number;
        if (!SplitStamp(line, e.ms, e.text)) {
            if (number == 1) {
                error = "this is not a wire trace of kendral (its first line names no format)";
                return false;
            }
            if (line.empty()) {
                continue;
            }
            return fail("has no time stamp: \"" + line.substr(0, 60) + "\"");
        }
        if (number == 1) {
            // The blank is part of the comparison, so a longer name that merely starts with the
            // format's name does not match.
            if (!StartsWith(e.text, (format + " ").c_str())) {
                error = "the trace is from before its format had a version (its first line "
                        "does not begin with \"" +
                        format +
                        "\"); record it again with this "
                        "version of kendral-cli (--trace FILE)";
                return false;
            }
            // The name has 18 characters, so in "kendral-wire-trace 1 kendral-cli" the version
            // starts at 19 and the next blank is at 20: 20 - 18 - 1 = 1 character. With no further
            // blank the length becomes huge and substr stops at the end of the text.
            const std::string version = e.text.substr(
                format.size() + 1, e.text.find(' ', format.size() + 1) - format.size() - 1);
            if (version != current) {
                error = "the trace is in format " + format + " " + version.substr(0, 20) +
                        "; this version reads format " + current +
                        " only: record it again with this version of kendral-cli "
                        "(--trace FILE)";
                return false;
            }
            e.kind = TraceEvent::Kind::kNote;
            events.push_back(std::move(e));
            continue;
        }
        // Refers into e, so it must not be used after e is moved into the list at the end of the
        // loop.
        const std::string& t = e.text;
        if (StartsWith(t, "open ")) {
            // "open PORT at BAUD baud" or "...: failed (N)"; the port name may hold blanks.
            const std::size_t at = t.rfind(" at ");
            // The search starts at the last " at ", so a port name that itself contains " baud"
            // does not end the speed early. In "open pts/4 at 4800 baud" that is position 10: the
            // port is the 5 characters from 5, the speed starts at 14.
            const std::size_t unit = t.find(" baud", at == std::string::npos ? 0 : at);
            if (at == std::string::npos || unit == std::string::npos || at < 5) {
                return fail("is not an open of a port: \"" + t.substr(0, 60) + "\"");
            }
            std::uint32_t baud = 0;
            const auto [end, ec] = std::from_chars(t.data() + at + 4, t.data() + unit, baud);
            // The digits must reach right up to " baud": "48x0" stops at the x and is refused, as
            // is a number too large for 32 bits.
            if (ec != std::errc() || end != t.data() + unit) {
                return fail("has no line speed: \"" + t.substr(0, 60) + "\"");
            }
            if (t.find(": failed", unit) != std::string::npos) {
                e.kind = TraceEvent::Kind::kNote;
            } else {
                e.kind = TraceEvent::Kind::kOpen;
                e.port = t.substr(5, at - 5);
                e.baud = baud;
            }
        } else if (t == "close") {
            e.kind = TraceEvent::Kind::kClose;
        } else if (t == "purge") {
            e.kind = TraceEvent::Kind::kPurge;
        } else if (StartsWith(t, "tx ") || StartsWith(t, "rx ")) {
            bool failed = false;
            if (!ParseBytes(t.substr(3), e.bytes, failed)) {
                return fail("has no bytes it could read: \"" + t.substr(0, 60) + "\"");
            }
            // A write that failed sent nothing.
            e.kind = failed ? TraceEvent::Kind::kNote
                            : (t[0] == 't' ? TraceEvent::Kind::kTx : TraceEvent::Kind::kRx);
            // The text still shows the bytes, but the event carries none, so nobody takes them for
            // data that was on the line.
            if (failed) {
                e.bytes.clear();
            }
        } else {
            e.kind = TraceEvent::Kind::kNote;
        }
        events.push_back(std::move(e));
    }
    // Reached only when not even one line could be read; a file with a single blank line fails on
    // its first line instead.
    if (number == 0) {
        error = "the trace is empty";
        return false;
    }
    return true;
}

} // namespace kendral
