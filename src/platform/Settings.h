#pragma once
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

namespace kendral::platform {

// The settings file "QuorinTessel(IL)Toolv00.ini": read at start-up, written when
// "auto connect" is switched and after a package file was opened and accepted.
// docs/settings.md describes the file.
//
// Reads never fail: a missing file, section or key gives the default. Writes replace
// the file as a whole by a renamed temporary file, so that the file's other keys
// survive even when the program ends in the middle of a write; a write that cannot be
// made (read-only directory) returns false and leaves the file as it was.
class Settings {
  public:
    static constexpr const char* kFileName = "QuorinTessel(IL)Toolv00.ini";

    static constexpr const char* kSectionAutoConnect = "Auto Connect Check Box";
    static constexpr const char* kKeyAutoConnectState = "Auto Connect State";
    static constexpr const char* kCheckOn = "Check On";
    static constexpr const char* kCheckOff = "Check Off";
    static constexpr std::size_t kAutoConnectBuffer = 10;

    static constexpr const char* kSectionLatestFile = "latest_file";
    static constexpr const char* kKeyFilePath = "FILE_PATH";
    static constexpr std::size_t kFilePathBuffer = 260;
    static constexpr const char* kKeyFileName = "FILE_NAME";
    static constexpr std::size_t kFileNameBuffer = 255;

    static constexpr const char* kSectionLogging = "logging";
    static constexpr const char* kKeyLogEnabled = "log enabled";

    // Extra serial ports that discovery probes after the system's own (Linux).
    static constexpr const char* kSectionSerial = "serial";
    static constexpr const char* kKeyExtraPorts = "extra ports";

    // The environment variable that names the window's wire trace file.
    static constexpr const char* kTraceVariable = "KENDRAL_TRACE";

    // Default of the string keys: one blank.
    static constexpr const char* kDefaultString = " ";
    static constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();

    // The settings file at path; an empty path stands for no file at all.
    explicit Settings(std::string path);

    // The settings file in a directory (empty: the current directory). The path is
    // kept whole, whatever its length.
    static std::string PathIn(const std::string& directory);

    const std::string& Path() const { return m_path; }

    // Creates the file empty when it does not exist; an existing file is left as it is.
    bool EnsureExists() const;

    // The value of the key, or def when the file, section or key is missing; cut to
    // bufferSize - 1 characters (a buffer of bufferSize bytes with its terminating NUL).
    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& def, std::size_t bufferSize = kUnlimited) const;
    // The leading decimal number of the value (optional sign); def when the key is
    // missing; 0 when the value does not begin with a number.
    int ReadInt(const std::string& section, const std::string& key, int def) const;
    // Writes one key, keeping every other line of the file. False when the file could
    // not be written or the value holds a line break.
    bool WriteString(const std::string& section, const std::string& key,
                     const std::string& value) const;

    // The "extra ports" key split at commas and blanks (names as the port takes them,
    // or /dev paths).
    std::vector<std::string> ReadExtraPorts() const;

  private:
    bool Load(std::string& text) const;

    std::string m_path;
};

} // namespace kendral::platform
