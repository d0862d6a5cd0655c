#include "download/TransferLog.h"

#include <cstdarg>
#include <cstdio>

using kendral::platform::CFile;

TransferLog::TransferLog(bool enabled, const std::string& path) {
    if (!enabled) {
        return;
    }
    if (m_file.Open(path, CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite)) {
        // modeNoTruncate keeps the old content, and without this move the first line would
        // overwrite its start.
        m_file.SeekToEnd();
    }
}

void TransferLog::Line(const char* format, ...) {
    if (!m_file.IsOpen()) {
        return;
    }
    char buf[1024];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    if (n > 0) {
        // vsnprintf returns the length the whole text needs: for 1500 characters the buffer holds
        // 1023 and the zero, so 1023 are written.
        m_file.Write(buf, static_cast<std::uint32_t>(n < static_cast<int>(sizeof buf)
                                                         ? n
                                                         : static_cast<int>(sizeof buf) - 1));
    }
}

void TransferLog::StartDbWriting() {
    Line("--- Start DB writing...\r\n");
}

void TransferLog::NakOrOther(int byte, int packet) {
    Line("NAK or other = %d at packetcnt=%d\r\n", byte, packet);
}

void TransferLog::RetryTimeout() {
    Line("Retry Timeout \r\n");
}

void TransferLog::NoResponse(int packet) {
    Line("No response at packetcnt=%d\r\n", packet);
}

void TransferLog::NoResponseAfterEnd() {
    Line("No response after send 'END' \r\n");
}

void TransferLog::NakAfterEnd(int byte) {
    Line("NAK of other char received, char = %d \r\n", byte);
}
