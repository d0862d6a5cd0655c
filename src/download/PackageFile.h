#pragma once
#include "platform/CFile.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kendral::download {

// The package's bytes, read once and shared: several runs that write the same package
// into several devices read it from here, and the bytes they send are not copied.
using PackageBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// Reads a whole file into memory; null when it cannot be read.
PackageBytes ReadPackageBytes(const std::string& path);

// The package as a run reads it: the file on disk (held open, its identity checked
// before each part is sent), or bytes read before the run began.
class PackageFile {
  public:
    bool Open(const std::string& path, const PackageBytes& bytes);
    void Close();

    std::uint64_t GetLength() const;
    // As CFile::Seek: the new position, or -1 (nothing moved) before the start.
    std::int64_t Seek(std::int64_t offset, kendral::platform::CFile::SeekPosition from);
    void SeekToBegin() { Seek(0, kendral::platform::CFile::begin); }
    std::uint32_t Read(void* buf, std::uint32_t count);
    // False when the file on disk is no longer the one opened, as it was then.
    bool Unchanged() const;

    // `count` bytes from `offset`, past the end of the package filled with `fill`:
    // where they lie whole in shared bytes, a pointer into them; else a copy read whole
    // (null when the file changed, cannot be read, or memory ran out).
    class Span {
      public:
        const std::uint8_t* data() const { return m_data; }
        explicit operator bool() const { return m_data != nullptr; }

      private:
        friend class PackageFile;
        std::vector<std::uint8_t> m_own;
        const std::uint8_t* m_data = nullptr;
    };
    Span Bytes(std::uint64_t offset, std::size_t count, std::uint8_t fill);

  private:
    kendral::platform::CFile m_file;
    PackageBytes m_bytes;
    std::uint64_t m_pos = 0;
};

} // namespace kendral::download
