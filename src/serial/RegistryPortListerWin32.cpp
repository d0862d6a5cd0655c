#include "serial/RegistryPortLister.h"

#include <vector>
#include <windows.h>

namespace {

// One RegEnumValueA with fresh sizes. Returns its result; on success `data` holds
// the value's data as a string without trailing NULs.
LONG EnumValue(HKEY key, DWORD index, std::vector<char>& name, std::vector<char>& data,
               std::string& text) {
    DWORD nameSize = static_cast<DWORD>(name.size());
    DWORD dataSize = static_cast<DWORD>(data.size());
    DWORD type = 0;
    const LONG r = ::RegEnumValueA(key, index, name.data(), &nameSize, nullptr, &type,
                                   reinterpret_cast<BYTE*>(data.data()), &dataSize);
    text.clear();
    if (r == ERROR_SUCCESS) {
        // Registry strings need not be terminated: the size is what counts.
        text.assign(data.data(), std::min<DWORD>(dataSize, static_cast<DWORD>(data.size())));
        while (!text.empty() && text.back() == '\0') {
            text.pop_back();
        }
        const auto nul = text.find('\0');
        if (nul != std::string::npos) {
            text.resize(nul);
        }
    }
    return r;
}

} // namespace

std::vector<std::string> RegistryPortLister::ListPorts() {
    std::vector<std::string> ports;
    HKEY root = m_root == Root::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    HKEY key = nullptr;
    if (::RegOpenKeyExA(root, m_subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return ports; // a key that cannot be opened lists nothing
    }
    std::vector<char> name(kBufferSize);
    std::vector<char> data(kBufferSize);
    std::string text;

    // Counting pass: up to the first index that does not enumerate (the end, or a
    // value whose name or data does not fit the buffers).
    DWORD count = 0;
    while (EnumValue(key, count, name, data, text) == ERROR_SUCCESS) {
        ++count;
    }
    // Listing pass: the data of each counted value, in registry order.
    for (DWORD k = 0; k < count; ++k) {
        if (EnumValue(key, k, name, data, text) == ERROR_SUCCESS && !text.empty()) {
            ports.push_back(text);
        }
    }
    ::RegCloseKey(key);
    return ports;
}
