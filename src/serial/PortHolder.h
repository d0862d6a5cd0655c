#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace kendral {

// Another program that holds a serial port, as far as this process can see it.
struct PortHolder {
    long pid = 0;         // 0 when not known
    std::string program;  // its command name ("minicom"); empty when not known
    std::string evidence; // how it shows: "lock file /run/lock/LCK..ttyUSB0", "open"
};

// Where the search looks; tests point it elsewhere.
struct PortHolderSearch {
    // The lock directories of serial programs (UUCP lock files LCK..<name> holding the
    // locker's pid); a directory that is a link to another one is searched once.
    std::vector<std::string> lockDirs{"/run/lock", "/var/lock", "/run/lock/lockdev",
                                      "/var/lock/lockdev"};
    std::string procDir = "/proc";
};

// The first holder of the device (its path, /dev/ttyUSB0) other than this process:
// a lock file with the pid of a live process, or a process with the device open
// (where /proc lets this process see its descriptors). The process at the far end of
// a pseudo-terminal, the one that holds its master, does not count: the line is its
// own. None on platforms without /proc.
std::optional<PortHolder> FindPortHolder(const std::string& devicePath,
                                         const PortHolderSearch& search = {});

// The same search for several devices at once, with a single look at the processes:
// for each path, in order, its holder as FindPortHolder finds it (the search of a
// port for the device listens on many ports together, and the processes are many).
std::vector<std::optional<PortHolder>> FindPortHolders(const std::vector<std::string>& devicePaths,
                                                       const PortHolderSearch& search = {});

// The same search, made again and again for the same ports (the connection watcher
// opens them every pass) at a fraction of the cost: lock files are read every time;
// the processes are looked at no more than once in kSearchEvery (a search that found
// nobody stands until then), and then only those whose number of open descriptors has
// changed since they were last seen without the port, all of them every
// kFullSearchEvery.
class PortHolderFinder {
  public:
    static constexpr std::chrono::seconds kSearchEvery{1};
    static constexpr std::chrono::seconds kFullSearchEvery{30};

    std::optional<PortHolder> Find(const std::string& devicePath,
                                   const PortHolderSearch& search = {});
    // FindPortHolders, made again and again for the same ports (a watch searches them
    // every pass): lock files are read every time; the processes are looked at no more
    // than once in kSearchEvery while the last look found nobody holding any of them.
    std::vector<std::optional<PortHolder>> FindAll(const std::vector<std::string>& devicePaths,
                                                   const PortHolderSearch& search = {});

  private:
    struct Seen {
        std::string target;                         // the device's real path
        std::unordered_map<long, long> descriptors; // pid -> count, seen without the port
        std::chrono::steady_clock::time_point fullSearch;
        std::chrono::steady_clock::time_point lastSearch;
    };
    std::unordered_map<std::string, Seen> m_seen; // by the device's path and /proc
    // The ports (and /proc) of the last look by FindAll that found nobody, and when.
    std::string m_allFree;
    std::chrono::steady_clock::time_point m_allFreeAt;
};

// "minicom (pid 1234)", "pid 1234" or "another program".
inline std::string DescribeHolder(const PortHolder& holder) {
    const std::string pid = holder.pid ? "pid " + std::to_string(holder.pid) : std::string();
    if (!holder.program.empty()) {
        return holder.program + (pid.empty() ? "" : " (" + pid + ")");
    }
    return pid.empty() ? "another program" : pid;
}

} // namespace kendral
