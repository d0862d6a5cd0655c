#pragma once
// The few POSIX calls that the portable core tests use for temporary files, on the
// Windows C library. Included ahead of every source of those test programs.
#ifdef _WIN32
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <direct.h>
#include <io.h>

// Replaces the trailing XXXXXX of tmpl and creates that directory; tmpl on success,
// nullptr otherwise.
inline char* mkdtemp(char* tmpl) {
    const std::size_t len = std::strlen(tmpl);
    if (len < 6 || std::strcmp(tmpl + len - 6, "XXXXXX") != 0) {
        errno = EINVAL;
        return nullptr;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::memcpy(tmpl + len - 6, "XXXXXX", 6);
        if (::_mktemp_s(tmpl, len + 1) != 0) {
            return nullptr;
        }
        if (::_mkdir(tmpl) == 0) {
            return tmpl;
        }
        if (errno != EEXIST) {
            return nullptr;
        }
    }
    return nullptr;
}
#endif
