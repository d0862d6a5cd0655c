/*
 * Lays out small packages in memory and puts them on disk for tests that read files by path. The
 * byte helpers write at a given offset and lengthen the vector when needed, so a test can compose
 * a package piece by piece and leave the gaps zero. The object that owns the file cleans up in its
 * destructor, so it has to outlive every use of its path.
 */
#pragma once
// Temporary package files for the package tests.
#include "package/PackageFormat.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// A file in a private temporary directory, removed with the object.
class TempPackage {
  public:
    explicit TempPackage(const Bytes& bytes, const std::string& name = "package.bin") {
        char dirTemplate[] = "/tmp/kendral-pkg-XXXXXX";
        const char* dir = ::mkdtemp(dirTemplate);
        m_dir = dir ? dir : "/tmp";
        m_path = m_dir + "/" + name;
        Write(bytes);
    }
    ~TempPackage() {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    TempPackage(const TempPackage&) = delete;
    TempPackage& operator=(const TempPackage&) = delete;

    void Write(const Bytes& bytes) const {
        std::ofstream out(m_path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    const std::string& Path() const { return m_path; }
    const std::string& Dir() const { return m_dir; }

  private:
    std::string m_dir;
    std::string m_path;
};

// A 12-byte package header.
inline Bytes Header(std::uint32_t ui, std::uint8_t soundFlag, std::uint32_t dsp,
                    std::uint32_t gps) {
    Bytes b(12);
    kendral::package::format::PutLe24(b.data(), ui);
    b[3] = soundFlag;
    kendral::package::format::PutLe32(b.data() + 4, dsp);
    kendral::package::format::PutLe32(b.data() + 8, gps);
    return b;
}

// Grows b just far enough for the text and adds no terminating zero, so after an append b.size()
// is the next free offset.
inline void Put(Bytes& b, std::size_t at, const std::string& text) {
    if (b.size() < at + text.size()) {
        b.resize(at + text.size());
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        b[at + i] = static_cast<std::uint8_t>(text[i]);
    }
}

inline void PutLe32At(Bytes& b, std::size_t at, std::uint32_t v) {
    if (b.size() < at + 4) {
        b.resize(at + 4);
    }
    kendral::package::format::PutLe32(b.data() + at, v);
}

// A 9-byte image trailer at offset at.
inline void PutTrailer(Bytes& b, std::size_t at, std::uint16_t version, std::uint8_t model,
                       const std::string& tag, const std::string& magic = "DRSW") {
    if (b.size() < at + 9) {
        b.resize(at + 9);
    }
    // The version takes the low 10 bits and the model the 6 above them: version 12 with model 7
    // gives 12 + 7 * 1024 = 7180.
    kendral::package::format::PutLe16(b.data() + at,
                                      static_cast<std::uint32_t>(version) | model << 10);
    Put(b, at + 2, magic);
    Put(b, at + 6, tag);
}
