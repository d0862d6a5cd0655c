#include "platform/CFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

CFile::~CFile() { Close(); }

bool CFile::Open(const std::string& path, unsigned flags) {
    Close();
    int oflags = O_CLOEXEC;
    const char* mode = "rb";
    if (flags & modeReadWrite) {
        oflags |= O_RDWR;
        mode = "r+b";
    } else if (flags & modeWrite) {
        oflags |= O_WRONLY;
        mode = "wb";
    } else {
        oflags |= O_RDONLY;
    }
    if (flags & modeCreate) {
        oflags |= O_CREAT;
        if (!(flags & modeNoTruncate)) {
            oflags |= O_TRUNC;
        }
    }
    const int fd = ::open(path.c_str(), oflags, 0644);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return false;
    }
    m_fp = ::fdopen(fd, mode);
    if (!m_fp) {
        ::close(fd);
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
    if (target < 0 || ::fseeko(m_fp, static_cast<off_t>(target), SEEK_SET) != 0) {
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
    struct stat st {};
    std::fflush(m_fp);
    if (::fstat(::fileno(m_fp), &st) != 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(st.st_size);
}

std::uint64_t CFile::GetPosition() const {
    if (!m_fp) {
        return 0;
    }
    const off_t p = ::ftello(m_fp);
    return p < 0 ? 0 : static_cast<std::uint64_t>(p);
}
