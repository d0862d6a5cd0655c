#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace kendral::platform {

// A binary file with an explicit position, closed when the object ends.
// Open in read mode holds the file for reading; write mode with create/noTruncate
// creates a missing file and keeps an existing one.
class CFile {
  public:
    enum OpenFlags : unsigned {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        modeCreate = 0x1000,
        modeNoTruncate = 0x2000,
        typeBinary = 0x8000,
    };
    enum SeekPosition { begin = 0, current = 1, end = 2 };

    CFile() = default;
    ~CFile();
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    bool Open(const std::string& path, unsigned flags);
    void Close();
    bool IsOpen() const { return m_fp != nullptr; }

    // Returns the new position, or -1 (nothing moved) when the target would lie
    // before the start of the file or the file is not open.
    std::int64_t Seek(std::int64_t offset, SeekPosition from);
    void SeekToBegin() { Seek(0, begin); }
    std::int64_t SeekToEnd() { return Seek(0, end); }

    // Reads up to count bytes; returns the number read (short at the end of the file).
    std::uint32_t Read(void* buf, std::uint32_t count);
    // Writes count bytes; returns false when not all of them were written.
    bool Write(const void* buf, std::uint32_t count);

    std::uint64_t GetLength() const;
    std::uint64_t GetPosition() const;
    const std::string& GetFilePath() const { return m_path; }

    // True while the open file is the one that was opened, as it was then: same size,
    // not written to since (its modification and change times). A file rewritten in
    // place or truncated by another program is no longer unchanged; one replaced under
    // its name is (the open file keeps the old content).
    bool Unchanged() const;
    // Reads count bytes from offset whole: false when the file is not open, the
    // offset cannot be reached, or the file has changed since it was opened. Bytes
    // past the end of the file are filled with `fill`.
    bool ReadWholeAt(std::uint64_t offset, std::uint8_t* buf, std::size_t count, std::uint8_t fill);

  private:
    // What tells a file's content apart without reading it.
    struct Identity {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::uint64_t size = 0;
        std::int64_t modified = 0; // nanoseconds
        std::int64_t changed = 0;  // nanoseconds (status change; 0 where unknown)
        bool operator==(const Identity&) const = default;
    };
    bool CurrentIdentity(Identity& id) const;

    std::FILE* m_fp = nullptr;
    std::string m_path;
    Identity m_opened;
};

} // namespace kendral::platform
