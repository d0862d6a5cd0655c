#pragma once
// The fuzzer's input as a file that CFile can open: an anonymous memory file,
// rewritten for every input.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

class FuzzFile {
  public:
    FuzzFile() {
        m_fd = ::memfd_create("kendral-fuzz", MFD_CLOEXEC);
        if (m_fd < 0) {
            std::abort();
        }
        m_path = "/proc/self/fd/" + std::to_string(m_fd);
    }
    const std::string& Write(const std::uint8_t* data, std::size_t size) {
        if (::ftruncate(m_fd, 0) != 0 ||
            ::pwrite(m_fd, data, size, 0) != static_cast<ssize_t>(size)) {
            std::abort();
        }
        return m_path;
    }

  private:
    int m_fd = -1;
    std::string m_path;
};
