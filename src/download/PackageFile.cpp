#include "download/PackageFile.h"

#include <algorithm>
#include <new>

using kendral::platform::CFile;

namespace kendral::download {

PackageBytes ReadPackageBytes(const std::string& path) {
    CFile file;
    if (!file.Open(path, CFile::modeRead | CFile::typeBinary)) {
        return nullptr;
    }
    try {
        auto bytes = std::make_shared<std::vector<std::uint8_t>>(file.GetLength());
        if (!file.ReadWholeAt(0, bytes->data(), bytes->size(), 0)) {
            return nullptr;
        }
        return bytes;
    } catch (const std::bad_alloc&) {
        return nullptr;
    } catch (const std::length_error&) {
        return nullptr;
    }
}

bool PackageFile::Open(const std::string& path, const PackageBytes& bytes) {
    // The earlier source goes first: a leftover m_bytes would keep winning over the newly opened
    // file.
    Close();
    if (bytes) {
        m_bytes = bytes;
        m_pos = 0;
        return true;
    }
    return m_file.Open(path, CFile::modeRead | CFile::typeBinary);
}

void PackageFile::Close() {
    m_file.Close();
    m_bytes.reset();
}

std::uint64_t PackageFile::GetLength() const {
    return m_bytes ? m_bytes->size() : m_file.GetLength();
}

std::int64_t PackageFile::Seek(std::int64_t offset, CFile::SeekPosition from) {
    if (!m_bytes) {
        return m_file.Seek(offset, from);
    }
    std::int64_t base = 0;
    if (from == CFile::current) {
        base = static_cast<std::int64_t>(m_pos);
    } else if (from == CFile::end) {
        base = static_cast<std::int64_t>(m_bytes->size());
    }
    const std::int64_t target = base + offset;
    if (target < 0) {
        return -1;
    }
    m_pos = static_cast<std::uint64_t>(target);
    return target;
}

std::uint32_t PackageFile::Read(void* buf, std::uint32_t count) {
    if (!m_bytes) {
        return m_file.Read(buf, count);
    }
    const std::uint64_t size = m_bytes->size();
    // With 10 bytes in memory and m_pos at 8, a request for 4 gives 2. Seek allows positions past
    // the end, so the comparison keeps size - m_pos from wrapping.
    const std::uint64_t n = m_pos < size ? std::min<std::uint64_t>(count, size - m_pos) : 0;
    std::copy_n(m_bytes->data() + m_pos, n, static_cast<std::uint8_t*>(buf));
    m_pos += n;
    return static_cast<std::uint32_t>(n);
}

bool PackageFile::Unchanged() const {
    return m_bytes ? true : m_file.Unchanged();
}

// A span into shared bytes holds no share of them, so it must not be used after the last owner
// lets them go.
PackageFile::Span PackageFile::Bytes(std::uint64_t offset, std::size_t count, std::uint8_t fill) {
    Span span;
    if (m_bytes && offset <= m_bytes->size() && count <= m_bytes->size() - offset) {
        span.m_data = m_bytes->data() + offset;
        return span;
    }
    try {
        // At least one byte is allocated, so that a count of 0 still yields a non-null pointer and
        // is not taken for a failure.
        span.m_own.resize(std::max<std::size_t>(count, 1));
    } catch (const std::bad_alloc&) {
        return span;
    } catch (const std::length_error&) {
        return span;
    }
    if (m_bytes) {
        const std::uint64_t size = m_bytes->size();
        // For 100 bytes, offset 90 and count 16, n is 10 and the last 6 bytes become fill.
        const std::uint64_t n = offset < size ? std::min<std::uint64_t>(count, size - offset) : 0;
        std::copy_n(m_bytes->data() + offset, n, span.m_own.data());
        std::fill(span.m_own.begin() + static_cast<std::ptrdiff_t>(n), span.m_own.end(), fill);
    } else if (!m_file.ReadWholeAt(offset, span.m_own.data(), count, fill)) {
        return span;
    }
    span.m_data = span.m_own.data();
    return span;
}

} // namespace kendral::download
