// The settings file: private-profile reads and atomic writes.
#include "platform/Settings.h"

#include "platform/IniProfile.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace kendral::platform {

Settings::Settings(std::string path) : m_path(std::move(path)) {}

std::string Settings::PathIn(const std::string& directory) {
    std::string dir = directory;
    if (dir.empty()) {
        std::error_code ec;
        dir = std::filesystem::current_path(ec).string();
        if (ec) {
            return kFileName; // relative to whatever the current directory is
        }
    }
    if (!dir.empty() && dir.back() != '/') {
        dir += '/';
    }
    return dir + kFileName;
}

bool Settings::EnsureExists() const {
    if (m_path.empty()) {
        return false;
    }
    // Without O_TRUNC the contents of an existing file survive; the umask narrows 0666 for a new
    // one.
    const int fd = ::open(m_path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

bool Settings::Load(std::string& text) const {
    if (m_path.empty()) {
        return false;
    }
    std::ifstream in(m_path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream ss;
    // An empty file inserts nothing and sets only the failbit of ss, so it still loads, as empty
    // text.
    ss << in.rdbuf();
    text = ss.str();
    return true;
}

std::string Settings::ReadString(const std::string& section, const std::string& key,
                                 const std::string& def, std::size_t bufferSize) const {
    std::string text;
    // Starting from def sends the default through the same cut as a value that was read.
    std::string value = def;
    if (Load(text)) {
        if (auto v = IniProfile(text).Get(section, key)) {
            value = std::move(*v);
        }
    }
    if (bufferSize == 0) {
        return {};
    }
    // A size of 10 keeps 9 characters, just enough for "Check Off". Zero has returned above, as 0
    // - 1 would wrap to the largest size.
    if (value.size() > bufferSize - 1) {
        value.resize(bufferSize - 1);
    }
    return value;
}

int Settings::ReadInt(const std::string& section, const std::string& key, int def) const {
    std::string text;
    if (!Load(text)) {
        return def;
    }
    const auto v = IniProfile(text).Get(section, key);
    if (!v) {
        return def;
    }
    // strtol sets errno on overflow but never clears it, so an old ERANGE would pass for a new
    // one.
    errno = 0;
    char* end = nullptr;
    const long n = std::strtol(v->c_str(), &end, 10);
    // Where long has 64 bits, 3000000000 parses without ERANGE and is caught by the int limits; it
    // gives 0, not def.
    if (errno == ERANGE || n > std::numeric_limits<int>::max() ||
        n < std::numeric_limits<int>::min()) {
        return 0;
    }
    return static_cast<int>(n);
}

bool Settings::WriteString(const std::string& section, const std::string& key,
                           const std::string& value) const {
    if (m_path.empty()) {
        return false;
    }
    std::string text;
    // When there is no file yet, text stays empty and Set adds both section and key.
    Load(text);
    IniProfile profile(text);
    if (!profile.Set(section, key, value)) {
        return false;
    }
    const std::string out = profile.Text();

    // Write a temporary file beside the settings file, then rename it over the file:
    // a reader sees the old file or the new one, never a part of either.
    std::string tmp = m_path + ".XXXXXX";
    // mkstemp fills in the X's within tmp itself, so the rename and unlink below use the real
    // name.
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0) {
        return false;
    }
    // The new file keeps the old one's permissions; a file made afresh gets those that
    // the process's umask gives a new file.
    EnsureExists();
    // mkstemp creates its file for the owner alone, hence the fchmod. EnsureExists has to come
    // before this stat, which needs a file to take the mode from.
    struct stat st {};
    const mode_t mode = ::stat(m_path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    bool ok = ::fchmod(fd, mode) == 0;
    std::size_t done = 0;
    // One write may take only part: if 60 of 100 bytes go, the next starts at offset 60 with 40
    // left. An interrupted call is repeated.
    while (ok && done < out.size()) {
        const ssize_t w = ::write(fd, out.data() + done, out.size() - done);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        ok = w > 0;
        if (ok) {
            done += static_cast<std::size_t>(w);
        }
    }
    // The data must reach the disk before the rename, or a crash could leave the new name on
    // incomplete contents.
    ok = ok && ::fsync(fd) == 0;
    // close stands first so that it runs even after an earlier failure.
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(tmp.c_str(), m_path.c_str()) == 0;
    if (!ok) {
        ::unlink(tmp.c_str());
    }
    return ok;
}

} // namespace kendral::platform
