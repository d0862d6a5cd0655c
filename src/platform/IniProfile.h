#pragma once
#include <optional>
#include <string>
#include <vector>

// The text of an INI file, read and edited line by line with the rules of the
// settings file:
// - section and key names compare case-insensitively (ASCII);
// - blanks and tabs around names and values are dropped; a value enclosed in a
//   matching pair of double or single quotes loses the pair;
// - a line that begins with ';' is a comment; there are no comments after a value;
// - the first occurrence of a key in the sections of that name wins;
// - lines of any length; CR LF or LF line ends, kept as they are on editing.
class IniProfile {
  public:
    explicit IniProfile(const std::string& text = {});

    std::optional<std::string> Get(const std::string& section, const std::string& key) const;
    // Replaces the value of the key that Get reads, or adds the key at the end of the
    // first section of that name, or adds the section at the end. Every other line
    // stays as it was. Values are stored so that Get returns them unchanged (quoted
    // when they begin or end with a blank or a quote). Returns false, changing
    // nothing, for a value or name that contains a line break.
    bool Set(const std::string& section, const std::string& key, const std::string& value);

    std::string Text() const;

  private:
    struct Line {
        std::string text; // without the line end
        std::string end;  // "\r\n", "\n" or "" (last line without one)
    };
    // Index of the line holding the key, if any.
    std::optional<std::size_t> FindKey(const std::string& section, const std::string& key) const;
    std::string NewLineEnd() const;

    std::vector<Line> m_lines;
};
