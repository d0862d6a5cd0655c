#include "platform/CFile.h"

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>
#include <sys/types.h>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kendral::platform {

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

#ifdef _WIN32
// Opens a regular file; anything else (a directory, a device, a pipe) is refused as a
// file that cannot be opened. Create mode makes a missing file and truncates an
// existing one unless asked not to; write access never truncates by itself.
std::FILE* OpenRegular(const std::string& path, bool write, bool create, bool noTruncate) {
    std::error_code ec;
    if (create && !std::filesystem::exists(path, ec)) {
        if (std::FILE* c = std::fopen(path.c_str(), "ab")) {
            std::fclose(c);
        }
    }
    if (!std::filesystem::is_regular_file(path, ec)) {
        return nullptr;
    }
    if (create && !noTruncate) {
        if (std::FILE* c = std::fopen(path.c_str(), "wb")) {
            std::fclose(c);
        }
    }
    return std::fopen(path.c_str(), write ? "r+b" : "rb");
}
#else
// Opens a regular file; anything else (a directory, a device, a FIFO) is refused as a
// file that cannot be opened. The open itself never blocks: a FIFO without a writer
// would hold open() for ever, so it is opened non-blocking and then refused. Create
// mode makes a missing file and truncates an existing one unless asked not to; write
// access never truncates by itself. The descriptor is not handed to child processes.
std::FILE* OpenRegular(const std::string& path, bool write, bool create, bool noTruncate) {
    int oflags = (write ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    if (create) {
        oflags = O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    }
    int fd = ::open(path.c_str(), oflags, 0666);
    if (fd < 0 && create && !write) {
        // Create mode for reading in a read-only place: an existing file still opens.
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    }
    if (fd < 0) {
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) {
        ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    }
    if (create && !noTruncate && ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return nullptr;
    }
    const bool readWrite = fl >= 0 && (fl & O_ACCMODE) == O_RDWR;
    std::FILE* fp = ::fdopen(fd, readWrite ? "r+b" : "rb");
    if (!fp) {
        ::close(fd);
    }
    return fp;
}
#endif

} // namespace

CFile::~CFile() {
    Close();
}

bool CFile::Open(const std::string& path, unsigned flags) {
    Close();
    if (path.empty()) {
        return false;
    }
    const bool write = (flags & (modeWrite | modeReadWrite)) != 0;
    m_fp = OpenRegular(path, write, (flags & modeCreate) != 0, (flags & modeNoTruncate) != 0);
    if (!m_fp) {
        return false;
    }
    m_path = path;
    CurrentIdentity(m_opened);
    return true;
}

bool CFile::CurrentIdentity(Identity& id) const {
    if (!m_fp) {
        return false;
    }
#ifdef _WIN32
    struct _stat64 st {};
    if (::_fstat64(::_fileno(m_fp), &st) != 0) {
        return false;
    }
    id = Identity{static_cast<std::uint64_t>(st.st_dev), 0, static_cast<std::uint64_t>(st.st_size),
                  static_cast<std::int64_t>(st.st_mtime) * 1000000000, 0};
#else
    struct stat st {};
    if (::fstat(::fileno(m_fp), &st) != 0) {
        return false;
    }
    id = Identity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                  static_cast<std::uint64_t>(st.st_size),
                  static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                  static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
#endif
    return true;
}

bool CFile::Unchanged() const {
    Identity now;
    return CurrentIdentity(now) && now == m_opened;
}

bool CFile::ReadWholeAt(std::uint64_t offset, std::uint8_t* buf, std::size_t count,
                        std::uint8_t fill) {
    if (!m_fp || !Unchanged() || Seek(static_cast<std::int64_t>(offset), begin) < 0) {
        return false;
    }
    std::size_t done = 0;
    while (done < count) {
        const std::size_t chunk = std::min<std::size_t>(count - done, 1u << 30);
        const std::size_t got = std::fread(buf + done, 1, chunk, m_fp);
        done += got;
        if (got < chunk) {
            break;
        }
    }
    std::fill(buf + done, buf + count, fill);
    // Checked after the read: a change while it ran shows here.
    return Unchanged() && (done == count || offset + done == m_opened.size);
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

} // namespace kendral::platform
