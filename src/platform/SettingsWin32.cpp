// The settings file on Windows: the system's private-profile functions on the same
// file, sections and keys as everywhere else.
#include "platform/Settings.h"

#include <vector>
#include <windows.h>

namespace kendral::platform {

namespace {

// The private-profile functions look for a bare file name in the Windows directory;
// a name without a directory means the current one here, as on every platform.
std::string ProfilePath(const std::string& path) {
    if (path.find_first_of("\\/") == std::string::npos) {
        return ".\\" + path;
    }
    return path;
}

bool HasLineBreak(const std::string& s) {
    return s.find_first_of("\r\n") != std::string::npos;
}

} // namespace

Settings::Settings(std::string path) : m_path(std::move(path)) {}

std::string Settings::PathIn(const std::string& directory) {
    std::string dir = directory;
    if (dir.empty()) {
        const DWORD need = ::GetCurrentDirectoryA(0, nullptr);
        if (need == 0) {
            return kFileName;
        }
        std::vector<char> buf(need + 1);
        const DWORD got = ::GetCurrentDirectoryA(static_cast<DWORD>(buf.size()), buf.data());
        if (got == 0 || got >= buf.size()) {
            return kFileName;
        }
        dir.assign(buf.data(), got);
    }
    if (!dir.empty() && dir.back() != '\\' && dir.back() != '/') {
        dir += '\\';
    }
    return dir + kFileName;
}

bool Settings::EnsureExists() const {
    if (m_path.empty()) {
        return false;
    }
    // Read access, no sharing, created when missing, never truncated.
    const HANDLE h = ::CreateFileA(m_path.c_str(), GENERIC_READ, 0, nullptr, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    ::CloseHandle(h);
    return true;
}

bool Settings::Load(std::string& text) const {
    text.clear();
    return false; // the private-profile functions read the file themselves
}

std::string Settings::ReadString(const std::string& section, const std::string& key,
                                 const std::string& def, std::size_t bufferSize) const {
    if (bufferSize == 0) {
        return {};
    }
    std::string value = def;
    if (!m_path.empty()) {
        const std::string path = ProfilePath(m_path);
        // A bounded read gets its buffer; an unbounded one grows until the value fits.
        std::size_t size = bufferSize == kUnlimited ? 512 : bufferSize;
        for (;;) {
            std::vector<char> buf(size);
            const DWORD got =
                ::GetPrivateProfileStringA(section.c_str(), key.c_str(), def.c_str(), buf.data(),
                                           static_cast<DWORD>(size), path.c_str());
            if (bufferSize != kUnlimited || got + 1 < size || size >= (1u << 24)) {
                value.assign(buf.data(), got);
                break;
            }
            size *= 4;
        }
    }
    if (value.size() > bufferSize - 1) {
        value.resize(bufferSize - 1);
    }
    return value;
}

int Settings::ReadInt(const std::string& section, const std::string& key, int def) const {
    if (m_path.empty()) {
        return def;
    }
    return static_cast<int>(
        ::GetPrivateProfileIntA(section.c_str(), key.c_str(), def, ProfilePath(m_path).c_str()));
}

bool Settings::WriteString(const std::string& section, const std::string& key,
                           const std::string& value) const {
    if (m_path.empty() || HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value)) {
        return false;
    }
    return ::WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(),
                                        ProfilePath(m_path).c_str()) != FALSE;
}

} // namespace kendral::platform
