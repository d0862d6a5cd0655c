// Who else holds a serial port: the lock files of serial programs, and the open
// descriptors of other processes as /proc shows them.
#include "serial/PortHolder.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kendral {

namespace {

// Reads at most `max` bytes of a small file; empty when it cannot be read.
std::string ReadSmall(int dirFd, const char* path, std::size_t max = 256) {
    const int fd = ::openat(dirFd, path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return {};
    }
    std::string out(max, '\0');
    const ssize_t n = ::read(fd, out.data(), max);
    ::close(fd);
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

std::string Trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\0')) {
        s.pop_back();
    }
    return s;
}

std::string ProgramOf(const std::string& procDir, long pid) {
    return Trimmed(ReadSmall(AT_FDCWD, (procDir + "/" + std::to_string(pid) + "/comm").c_str()));
}

bool Alive(long pid) {
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// The pid in a lock file: ten ASCII digits (padded, with a newline), or the four
// bytes of a binary int as older programs write it.
long LockPid(const std::string& text) {
    if (text.size() == sizeof(int) &&
        std::any_of(text.begin(), text.end(), [](char c) { return c < ' '; })) {
        int pid = 0;
        std::memcpy(&pid, text.data(), sizeof pid);
        return pid;
    }
    char* end = nullptr;
    const long pid = std::strtol(text.c_str(), &end, 10);
    return end != text.c_str() ? pid : 0;
}

std::optional<PortHolder> FromLockFiles(const std::string& devicePath,
                                        const PortHolderSearch& search) {
    // ttyUSB0 -> LCK..ttyUSB0; pts/3 -> LCK..pts_3, and LCK..3 as some programs name it.
    std::string name = devicePath.rfind("/dev/", 0) == 0 ? devicePath.substr(5) : devicePath;
    std::vector<std::string> files{"LCK.." + name};
    if (const auto slash = name.rfind('/'); slash != std::string::npos) {
        std::string flat = name;
        std::replace(flat.begin(), flat.end(), '/', '_');
        files = {"LCK.." + flat, "LCK.." + name.substr(slash + 1)};
    }
    // A directory that is a link to another one (/var/lock -> /run/lock) is read once.
    std::vector<std::pair<dev_t, ino_t>> seen;
    for (const std::string& dir : search.lockDirs) {
        struct stat st {};
        if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            continue;
        }
        const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
        if (std::find(seen.begin(), seen.end(), id) != seen.end()) {
            continue;
        }
        seen.push_back(id);
        for (const std::string& file : files) {
            const std::string path = dir + "/" + file;
            const long pid = LockPid(ReadSmall(AT_FDCWD, path.c_str(), 64));
            if (pid != static_cast<long>(::getpid()) && Alive(pid)) {
                return PortHolder{pid, ProgramOf(search.procDir, pid), "lock file " + path};
            }
        }
    }
    return std::nullopt;
}

bool IsPtyMaster(const char* target) {
    return std::strcmp(target, "/dev/ptmx") == 0 || std::strcmp(target, "/dev/pts/ptmx") == 0;
}

// The pseudo-terminal index a master descriptor stands for, from its fdinfo.
long PtyIndexOf(int procPidFd, const char* fd) {
    const std::string info = ReadSmall(procPidFd, (std::string("fdinfo/") + fd).c_str(), 512);
    const auto at = info.find("tty-index:");
    return at == std::string::npos ? -1 : std::strtol(info.c_str() + at + 10, nullptr, 10);
}

// How many descriptors a process has open, as the size of its fd directory (Linux 6.2
// and later: 0 for a kernel thread); -1 where the system does not tell.
long DescriptorCount(int procFd, const char* pid) {
    static const bool told = [] {
        struct stat st {};
        return ::stat("/proc/self/fd", &st) == 0 && st.st_size > 0;
    }();
    struct stat st {};
    const std::string dir = std::string(pid) + "/fd";
    if (!told || ::fstatat(procFd, dir.c_str(), &st, 0) != 0) {
        return -1;
    }
    return static_cast<long>(st.st_size);
}

// How far the descriptors of one process could be read.
enum class Descriptors { hidden, unlisted, listed };

// Calls `each`(pid directory, descriptor name, link target) for every descriptor of the
// process `pid` under the /proc directory `procFd`. Another user's descriptors are not
// visible: its directory does not open (hidden) or its fd directory does not (unlisted).
template <typename Each> Descriptors ForEachDescriptor(int procFd, const char* pid, Each each) {
    const int pidFd = ::openat(procFd, pid, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (pidFd < 0) {
        return Descriptors::hidden;
    }
    const int fdDir = ::openat(pidFd, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* fds = fdDir >= 0 ? ::fdopendir(fdDir) : nullptr;
    if (fds == nullptr) {
        if (fdDir >= 0) {
            ::close(fdDir);
        }
        ::close(pidFd);
        return Descriptors::unlisted;
    }
    while (const dirent* f = ::readdir(fds)) {
        if (f->d_name[0] == '.') {
            continue;
        }
        char link[PATH_MAX];
        const ssize_t n = ::readlinkat(::dirfd(fds), f->d_name, link, sizeof link - 1);
        if (n <= 0) {
            continue;
        }
        link[n] = '\0';
        each(pidFd, f->d_name, link);
    }
    ::closedir(fds);
    ::close(pidFd);
    return Descriptors::listed;
}

// Looks at the descriptors of every visible process but this one for which `look`
// (pid, descriptor count) is true; `seen` learns each process looked at that does not
// hold the port. Returns the first that does.
template <typename Look, typename Seen>
std::optional<PortHolder> FromDescriptors(const std::string& target, const PortHolderSearch& search,
                                          Look look, Seen seen) {
    const bool pty = target.rfind("/dev/pts/", 0) == 0;
    const long ptyIndex = pty ? std::strtol(target.c_str() + 9, nullptr, 10) : -1;
    DIR* proc = ::opendir(search.procDir.c_str());
    if (proc == nullptr) {
        return std::nullopt;
    }
    const long self = ::getpid();
    std::optional<PortHolder> found;
    while (!found) {
        const dirent* e = ::readdir(proc);
        if (e == nullptr) {
            break;
        }
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (*end != '\0' || pid <= 0 || pid == self) {
            continue;
        }
        const long count = DescriptorCount(::dirfd(proc), e->d_name);
        if (count == 0 || !look(pid, count)) {
            continue; // a process without descriptors holds nothing
        }
        bool holdsPort = false;
        bool holdsMaster = false;
        const Descriptors read = ForEachDescriptor(
            ::dirfd(proc), e->d_name, [&](int pidFd, const char* fd, const char* link) {
                if (target == link) {
                    holdsPort = true;
                } else if (pty && IsPtyMaster(link) && PtyIndexOf(pidFd, fd) == ptyIndex) {
                    holdsMaster = true;
                }
            });
        if (read == Descriptors::hidden) {
            continue; // another user's process is passed
        }
        if (read == Descriptors::unlisted) {
            seen(pid, count);
            continue;
        }
        if (holdsPort && !holdsMaster) {
            found = PortHolder{pid, ProgramOf(search.procDir, pid), "open"};
        } else {
            seen(pid, count);
        }
    }
    ::closedir(proc);
    return found;
}

std::string RealPath(const std::string& path) {
    char real[PATH_MAX];
    return ::realpath(path.c_str(), real) ? std::string(real) : std::string();
}

} // namespace

std::optional<PortHolder> FindPortHolder(const std::string& devicePath,
                                         const PortHolderSearch& search) {
    if (auto holder = FromLockFiles(devicePath, search)) {
        return holder;
    }
    const std::string target = RealPath(devicePath);
    if (target.empty()) {
        return std::nullopt;
    }
    return FromDescriptors(
        target, search, [](long, long) { return true; }, [](long, long) {});
}

std::vector<std::optional<PortHolder>> FindPortHolders(const std::vector<std::string>& devicePaths,
                                                       const PortHolderSearch& search) {
    std::vector<std::optional<PortHolder>> holders(devicePaths.size());
    // The devices still without a holder, by their real path; a pseudo-terminal's by
    // its index too, to pass over whoever holds its master.
    std::unordered_map<std::string, std::vector<std::size_t>> byTarget;
    std::unordered_map<long, std::vector<std::size_t>> byPtyIndex;
    std::size_t open = 0;
    for (std::size_t i = 0; i < devicePaths.size(); ++i) {
        holders[i] = FromLockFiles(devicePaths[i], search);
        if (holders[i]) {
            continue;
        }
        const std::string target = RealPath(devicePaths[i]);
        if (target.empty()) {
            continue;
        }
        byTarget[target].push_back(i);
        if (target.rfind("/dev/pts/", 0) == 0) {
            byPtyIndex[std::strtol(target.c_str() + 9, nullptr, 10)].push_back(i);
        }
        ++open;
    }
    if (open == 0) {
        return holders;
    }
    DIR* proc = ::opendir(search.procDir.c_str());
    if (proc == nullptr) {
        return holders;
    }
    const long self = ::getpid();
    while (open > 0) {
        const dirent* e = ::readdir(proc);
        if (e == nullptr) {
            break;
        }
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (*end != '\0' || pid <= 0 || pid == self ||
            DescriptorCount(::dirfd(proc), e->d_name) == 0) {
            continue;
        }
        std::vector<std::size_t> holds;   // devices this process has open
        std::vector<std::size_t> masters; // pseudo-terminals whose master it holds
        const Descriptors read = ForEachDescriptor(
            ::dirfd(proc), e->d_name, [&](int pidFd, const char* fd, const char* link) {
                if (const auto it = byTarget.find(link); it != byTarget.end()) {
                    holds.insert(holds.end(), it->second.begin(), it->second.end());
                } else if (!byPtyIndex.empty() && IsPtyMaster(link)) {
                    if (const auto m = byPtyIndex.find(PtyIndexOf(pidFd, fd));
                        m != byPtyIndex.end()) {
                        masters.insert(masters.end(), m->second.begin(), m->second.end());
                    }
                }
            });
        if (read != Descriptors::listed) {
            continue;
        }
        for (const std::size_t i : holds) {
            if (!holders[i] && std::find(masters.begin(), masters.end(), i) == masters.end()) {
                holders[i] = PortHolder{pid, ProgramOf(search.procDir, pid), "open"};
                --open;
            }
        }
    }
    ::closedir(proc);
    return holders;
}

std::vector<std::optional<PortHolder>>
PortHolderFinder::FindAll(const std::vector<std::string>& devicePaths,
                          const PortHolderSearch& search) {
    std::string key = search.procDir;
    for (const std::string& path : devicePaths) {
        key += "\n" + path;
    }
    const auto now = std::chrono::steady_clock::now();
    if (key == m_allFree && now - m_allFreeAt < kSearchEvery) {
        // Nobody a moment ago: only the lock files are read again.
        std::vector<std::optional<PortHolder>> holders(devicePaths.size());
        for (std::size_t i = 0; i < devicePaths.size(); ++i) {
            holders[i] = FromLockFiles(devicePaths[i], search);
        }
        return holders;
    }
    auto holders = FindPortHolders(devicePaths, search);
    const bool nobody =
        std::none_of(holders.begin(), holders.end(), [](const auto& h) { return h.has_value(); });
    m_allFree = nobody ? key : std::string();
    m_allFreeAt = now;
    return holders;
}

std::optional<PortHolder> PortHolderFinder::Find(const std::string& devicePath,
                                                 const PortHolderSearch& search) {
    if (auto holder = FromLockFiles(devicePath, search)) {
        return holder;
    }
    Seen& seen = m_seen[devicePath + "\n" + search.procDir];
    const auto now = std::chrono::steady_clock::now();
    const bool full = seen.target.empty() || seen.descriptors.empty() ||
                      now - seen.fullSearch >= kFullSearchEvery;
    if (!full && now - seen.lastSearch < kSearchEvery) {
        return std::nullopt; // nobody a moment ago
    }
    seen.lastSearch = now;
    if (full) {
        seen.target = RealPath(devicePath);
    }
    const std::string& target = seen.target;
    if (target.empty()) {
        return std::nullopt;
    }
    std::unordered_map<long, long> next;
    const auto found = FromDescriptors(
        target, search,
        [&](long pid, long count) {
            const auto it = seen.descriptors.find(pid);
            if (!full && count >= 0 && it != seen.descriptors.end() && it->second == count) {
                next.emplace(pid, count); // as it was: still without the port
                return false;
            }
            return true;
        },
        [&](long pid, long count) { next.emplace(pid, count); });
    if (full) {
        seen.fullSearch = now;
    }
    seen.descriptors = found ? std::unordered_map<long, long>{} : std::move(next);
    return found;
}

} // namespace kendral
