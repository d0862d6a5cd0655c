// Reading a file the programs take on their command line, with the system's reason.
#include "platform/WholeFile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace kendral::platform {

bool ReadWholeFile(const std::string& path, std::string& text, std::string& why) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        why = std::strerror(EISDIR);
        return false;
    }
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        why = std::strerror(errno != 0 ? errno : ENOENT);
        return false;
    }
    try {
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        why = std::strerror(errno != 0 ? errno : EIO);
        return false;
    }
    if (in.bad()) {
        why = std::strerror(EIO);
        return false;
    }
    return true;
}

} // namespace kendral::platform
