// What Windows tells about a serial port: its COM name and whether it can be opened
// for exclusive use as the tool does.
#include "cli/ports/PortInfo.h"

#include <windows.h>

namespace kendral::cli {

namespace {

// FormatMessageA allocates the buffer itself and stores its address in text, which is why a
// pointer to the pointer is cast to LPSTR. The text is copied before LocalFree releases it. A code
// the system has no words for becomes its number, such as "error 1234".
std::string SystemMessage(DWORD error) {
    char* text = nullptr;
    const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, error, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    std::string message = n && text ? std::string(text, n) : "error " + std::to_string(error);
    if (text) {
        ::LocalFree(text);
    }
    // System messages end in a full stop and a line break, which would sit badly at the end of
    // "cannot open: ...": "Access is denied.\r\n" becomes "Access is denied".
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    return message;
}

} // namespace

PortInfo DescribePort(const std::string& name, const std::string& sysClassTty) {
    PortInfo info = IdentifyPort(name, sysClassTty);
    // The share mode of 0 makes the open exclusive, so it fails while another program holds the
    // port.
    const HANDLE h = ::CreateFileA(info.path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // Read before any other system call, which could overwrite it.
        const DWORD err = ::GetLastError();
        switch (err) {
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            info.problem = "busy: another program holds the port (a terminal program, another "
                           "copy of this tool); close that program";
            info.problemCode = "busy";
            break;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            info.problem = "no such port: " + name + " does not exist (unplugged?)";
            info.problemCode = "no_such_port";
            break;
        default:
            info.problem = "cannot open: " + SystemMessage(err);
            info.problemCode = "cannot_open";
            break;
        }
        return info;
    }
    // GetCommState fails on a handle that is not a communications device, which tells a path that
    // merely opens from a serial port.
    DCB dcb{};
    dcb.DCBlength = sizeof(dcb);
    if (!::GetCommState(h, &dcb)) {
        info.problem = name + " is not a serial port";
        info.problemCode = "not_a_serial_port";
    } else {
        info.canOpen = true;
    }
    ::CloseHandle(h);
    return info;
}

} // namespace kendral::cli
