#pragma once
#include "platform/CFile.h"

#include <string>

// The transfer log "test_log.txt": plain ASCII lines ending in CR LF, appended to
// whatever earlier downloads left there. A log that is not enabled, or whose file
// cannot be opened, writes nothing and stops nothing. The file is closed when the
// object ends, on every way out of the write that opened it.
class TransferLog {
  public:
    static constexpr const char* kFileName = "test_log.txt";

    // Opens (creating when missing) and moves to the end when enabled.
    TransferLog(bool enabled, const std::string& path = kFileName);
    TransferLog(const TransferLog&) = delete;
    TransferLog& operator=(const TransferLog&) = delete;

    bool IsOpen() const { return m_file.IsOpen(); }

    void StartDbWriting();
    void NakOrOther(int byte, int packet);
    void RetryTimeout();
    void NoResponse(int packet);
    void NoResponseAfterEnd();
    void NakAfterEnd(int byte);

  private:
    // Formats one line into a buffer of 1024 characters and writes it without the
    // terminating zero.
    void Line(const char* format, ...) __attribute__((format(printf, 2, 3)));

    kendral::platform::CFile m_file;
};
