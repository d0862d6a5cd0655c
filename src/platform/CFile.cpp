#include "platform/CFile.h"

#include <filesystem>
#include <system_error>

namespace {

// 64-bit positions on both C libraries.
int Seek64(std::FILE* fp, std::int64_t pos, int origin) {
#ifdef _WIN32
    return ::_fseeki64(fp, pos, origin);
#else
    return ::fseeko(fp, static_cast<off_t>(pos), origin);
#endif
}

std::int64_t Tell64(std::FILE* fp) {
#ifdef _WIN32
    return ::_ftelli64(fp);
#else
    return static_cast<std::int64_t>(::ftello(fp));
#endif
}

// fopen that does not hand the file to child processes (Windows programs here never
// start processes that inherit handles).
std::FILE* OpenStream(const std::string& path, const char* mode) {
#ifdef _WIN32
    return std::fopen(path.c_str(), mode);
#else
    return std::fopen(path.c_str(), (std::string(mode) + "e").c_str());
#endif
}

} // namespace

CFile::~CFile() {
    Close();
}

bool CFile::Open(const std::string& path, unsigned flags) {
    Close();
    std::error_code ec;
    if (path.empty() || std::filesystem::is_directory(path, ec)) {
        return false;
    }
    if (flags & modeCreate) {
        // Create a missing file; truncate an existing one unless asked not to. When
        // this fails (read-only place) the open below tells whether the file is there.
        if (std::FILE* c = OpenStream(path, (flags & modeNoTruncate) ? "ab" : "wb")) {
            std::fclose(c);
        }
    }
    // Write access never truncates by itself: it needs an existing file.
    const bool write = (flags & (modeWrite | modeReadWrite)) != 0;
    m_fp = OpenStream(path, write ? "r+b" : "rb");
    if (!m_fp) {
        return false;
    }
    m_path = path;
    return true;
}

void CFile::Close() {
    if (m_fp) {
        std::fclose(m_fp);
        m_fp = nullptr;
    }
}

std::int64_t CFile::Seek(std::int64_t offset, SeekPosition from) {
    if (!m_fp) {
        return -1;
    }
    std::int64_t base = 0;
    if (from == current) {
        base = static_cast<std::int64_t>(GetPosition());
    } else if (from == end) {
        base = static_cast<std::int64_t>(GetLength());
    }
    const std::int64_t target = base + offset;
    if (target < 0 || Seek64(m_fp, target, SEEK_SET) != 0) {
        return -1;
    }
    return target;
}

std::uint32_t CFile::Read(void* buf, std::uint32_t count) {
    if (!m_fp || count == 0) {
        return 0;
    }
    return static_cast<std::uint32_t>(std::fread(buf, 1, count, m_fp));
}

bool CFile::Write(const void* buf, std::uint32_t count) {
    if (!m_fp) {
        return false;
    }
    if (count == 0) {
        return true;
    }
    const bool ok = std::fwrite(buf, 1, count, m_fp) == count;
    return std::fflush(m_fp) == 0 && ok;
}

std::uint64_t CFile::GetLength() const {
    if (!m_fp) {
        return 0;
    }
    // The end of the stream as written so far, the position left where it was.
    const std::int64_t pos = Tell64(m_fp);
    if (pos < 0 || Seek64(m_fp, 0, SEEK_END) != 0) {
        return 0;
    }
    const std::int64_t len = Tell64(m_fp);
    Seek64(m_fp, pos, SEEK_SET);
    return len < 0 ? 0 : static_cast<std::uint64_t>(len);
}

std::uint64_t CFile::GetPosition() const {
    if (!m_fp) {
        return 0;
    }
    const std::int64_t p = Tell64(m_fp);
    return p < 0 ? 0 : static_cast<std::uint64_t>(p);
}
