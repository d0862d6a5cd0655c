// kendral-start.exe: what the Start-menu entry of the installer runs. The window keeps
// its settings file and its transfer log in the folder it is started in, and a user
// cannot write into Program Files; so this starts kendral.exe, installed beside it, in
// the user's %APPDATA%\Kendral, creating that folder on the first start. The Linux
// desktop entry's launcher (kendral-desktop) follows the same rule.
#include <windows.h>

#include <shlobj.h>
#include <string>

namespace {

int Fail(const std::wstring& what) {
    const std::wstring text = what + L" (error " + std::to_wstring(GetLastError()) + L")";
    MessageBoxW(nullptr, text.c_str(), L"Kendral", MB_OK | MB_ICONERROR);
    return 1;
}

// The folder of this program, with its trailing backslash.
std::wstring OwnFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) {
            return {};
        }
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    return path.substr(0, path.find_last_of(L"\\/") + 1);
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    wchar_t appData[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr,
                                SHGFP_TYPE_CURRENT, appData))) {
        return Fail(L"The application data folder (%APPDATA%) is not known.");
    }
    const std::wstring folder = std::wstring(appData) + L"\\Kendral";
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        return Fail(L"Cannot create " + folder + L".");
    }

    const std::wstring window = OwnFolder() + L"kendral.exe";
    std::wstring commandLine = L"\"" + window + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(window.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.c_str(), &startup, &process)) {
        return Fail(L"Cannot start " + window + L".");
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 0;
}
