// CSerialPort on a Win32 COM port: synchronous handle I/O, the line set through the
// DCB and the read and write time-outs left to the driver (COMMTIMEOUTS).
#include "serial/CSerialPort.h"

#include <algorithm>
#include <string>
#include <windows.h>

namespace kendral {

namespace {

constexpr DWORD kQueueSize = 4096;
// The purge of Open and Purge(): received input dropped, as Close does. Writes wait
// until their bytes have left (WriteAndDrain), so the transmit queue is always empty
// and PURGE_TXABORT | PURGE_TXCLEAR would have nothing to abort or clear on Windows.
// They are left out because where the port is a pseudo-terminal behind Wine, either
// flag becomes an output flush that also discards bytes the far end has not read yet
// (the probe answer, an ACK).
constexpr DWORD kPurgeInput = PURGE_RXABORT | PURGE_RXCLEAR;

HANDLE ToHandle(PortHandle h) {
    return reinterpret_cast<HANDLE>(h);
}

PortHandle FromHandle(HANDLE h) {
    return h == INVALID_HANDLE_VALUE ? kInvalidPortHandle : reinterpret_cast<PortHandle>(h);
}

// Exclusive (share mode 0), synchronous access to the device.
HANDLE OpenDevice(const std::string& path) {
    return ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                         nullptr);
}

// One synchronous write; returns once the bytes have left the driver.
DWORD WriteAndDrain(HANDLE h, const void* buf, DWORD n) {
    DWORD written = 0;
    ::WriteFile(h, buf, n, &written, nullptr);
    if (written != 0) {
        ::FlushFileBuffers(h);
    }
    return written;
}

// Errors of a read or write that say the device left (a USB serial adapter pulled out).
bool DeviceRemoved(DWORD error) {
    return error == ERROR_DEVICE_REMOVED || error == ERROR_BAD_COMMAND ||
           error == ERROR_GEN_FAILURE || error == ERROR_OPERATION_ABORTED ||
           error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_HANDLE ||
           error == ERROR_DEVICE_NOT_CONNECTED;
}

} // namespace

int CSerialPort::Open(const char* portName, std::uint32_t baudRate) {
    // The device namespace prefix lets COM10 and above open as well.
    const std::string path = std::string("\\\\.\\") + (portName ? portName : "");
    Close();
    m_deviceLeft = false;
    m_hComm = FromHandle(OpenDevice(path));
    const DWORD openError = m_hComm == kInvalidPortHandle ? ::GetLastError() : 0;
    if (baudRate == 0) {
        return PORT_BAUD_ZERO; // a port opened above stays open until Close or Open
    }
    if (m_hComm == kInvalidPortHandle) {
        // The driver keeps a port for one handle: another program has it.
        const bool held = openError == ERROR_ACCESS_DENIED || openError == ERROR_SHARING_VIOLATION;
        return held ? PORT_IN_USE : PORT_NOT_OPEN;
    }

    // 8N1 at the requested speed; flow control, DTR and RTS stay as the driver has them.
    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    const bool haveFound = ::GetCommState(ToHandle(m_hComm), &dcb) != 0;
    const DCB found = dcb; // put back by CloseAndRestore
    dcb.BaudRate = baudRate;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    ::SetCommState(ToHandle(m_hComm), &dcb);

    // Reopen: the line settings stay in effect in the driver.
    Close();
    m_hComm = FromHandle(OpenDevice(path));
    if (m_hComm == kInvalidPortHandle) {
        // The device went away between the two opens: report it here rather than
        // letting the caller find out through failing reads.
        return PORT_NOT_OPEN;
    }
    if (haveFound) {
        m_restoreLine = [this, saved = found]() mutable {
            ::SetCommState(ToHandle(m_hComm), &saved);
        };
    }
    m_baudRate = baudRate;

    m_timeouts = kDriverTimeouts;
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = m_timeouts.ReadInterval;
    t.ReadTotalTimeoutMultiplier = m_timeouts.ReadTotalMultiplier;
    t.ReadTotalTimeoutConstant = m_timeouts.ReadTotalConstant;
    t.WriteTotalTimeoutMultiplier = m_timeouts.WriteTotalMultiplier;
    t.WriteTotalTimeoutConstant = m_timeouts.WriteTotalConstant;
    ::SetCommTimeouts(ToHandle(m_hComm), &t);
    ::SetupComm(ToHandle(m_hComm), kQueueSize, kQueueSize);
    ::PurgeComm(ToHandle(m_hComm), kPurgeInput);
    return PORT_OK;
}

void CSerialPort::Close() {
    if (m_hComm != kInvalidPortHandle) {
        // Received data is dropped; what is still being sent is left to go out.
        ::PurgeComm(ToHandle(m_hComm), kPurgeInput);
        ::CloseHandle(ToHandle(m_hComm));
    }
    m_hComm = kInvalidPortHandle;
    m_restoreLine = nullptr;
}

int CSerialPort::ReadByte(std::uint8_t& b) {
    if (m_hComm == kInvalidPortHandle) {
        return PORT_NOT_OPEN;
    }
    std::uint8_t one = 0;
    DWORD got = 0;
    if (!::ReadFile(ToHandle(m_hComm), &one, 1, &got, nullptr) || got != 1) {
        if (got == 0 && DeviceRemoved(::GetLastError())) {
            m_deviceLeft = true;
            return PORT_DEVICE_LEFT;
        }
        return PORT_READ_ERROR;
    }
    b = one;
    return PORT_OK;
}

int CSerialPort::ReadBlock(std::uint8_t* buf, int n) {
    if (m_hComm == kInvalidPortHandle) {
        return PORT_NOT_OPEN;
    }
    if (n <= 0) {
        return PORT_READ_ERROR;
    }
    n = std::min(n, kMaxBlock);
    std::uint8_t staging[kMaxBlock];
    DWORD got = 0;
    // Only the count matters: a failed read that still delivered bytes counts as read.
    if (!::ReadFile(ToHandle(m_hComm), staging, static_cast<DWORD>(n), &got, nullptr) && got == 0 &&
        DeviceRemoved(::GetLastError())) {
        m_deviceLeft = true;
        return PORT_DEVICE_LEFT;
    }
    if (got == 0) {
        return PORT_READ_ERROR;
    }
    const DWORD delivered = std::min<DWORD>(got, static_cast<DWORD>(n));
    std::copy(staging, staging + delivered, buf);
    m_lastReadCount = static_cast<int>(delivered);
    return PORT_OK;
}

int CSerialPort::WriteByte(int value) {
    if (m_hComm == kInvalidPortHandle) {
        return PORT_NOT_OPEN;
    }
    const std::uint8_t b = static_cast<std::uint8_t>(value & 0xFF);
    return WriteAndDrain(ToHandle(m_hComm), &b, 1) == 1 ? PORT_OK : PORT_WRITE_ERROR;
}

int CSerialPort::WriteBlock(const std::uint8_t* buf, int n) {
    if (m_hComm == kInvalidPortHandle) {
        return PORT_NOT_OPEN;
    }
    if (n <= 0) {
        return PORT_WRITE_ERROR;
    }
    const DWORD written = WriteAndDrain(ToHandle(m_hComm), buf, static_cast<DWORD>(n));
    return written != 0 ? static_cast<int>(written) : PORT_WRITE_ERROR;
}

void CSerialPort::Purge() {
    if (m_hComm != kInvalidPortHandle) {
        ::PurgeComm(ToHandle(m_hComm), kPurgeInput);
    }
}

// A second handle on a COM port cannot be had (share mode 0): nothing is held, and only
// the hang-up of the open port says that the device left.
void CSerialPort::HoldPort(const std::string& name) {
    m_heldName = name;
}

void CSerialPort::ReleasePort() {
    m_heldName.clear();
}

bool CSerialPort::HeldDeviceLeft() const {
    return false;
}

} // namespace kendral
