/*
 * Finds out whether a serial port can be used and, if not, says why in words the user can act on.
 * DescribePort starts from the port's identity, looks for a holder, then tries an open, a terminal
 * check and a lock, and stops at the first obstacle. Each way out sets either problem with
 * problemCode or canOpen. The descriptor is closed before returning, so the answer is a snapshot
 * and reserves nothing for the caller.
 */
#include "cli/ports/PortInfo.h"

#include "UdevRuleTemplate.h"
#include "serial/LowLatency.h"
#include "serial/PortHolder.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace kendral::cli {

namespace {

// Used after an open was refused. If the node cannot be examined either, mode 0 makes
// NoPermissionAdvice leave out the group advice; a group id without a name is given as its number.
std::string NoPermission(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return NoPermissionAdvice(path, 0, 0, "root");
    }
    const group* g = ::getgrgid(st.st_gid);
    return NoPermissionAdvice(path, st.st_mode, st.st_gid,
                              g != nullptr ? g->gr_name : std::to_string(st.st_gid));
}

std::string Busy() {
    return "busy: another program holds the port (a terminal program, another copy of this "
           "tool, or a modem manager probing it); close that program or tell it to leave the "
           "port alone";
}

std::string Busy(const kendral::PortHolder& holder) {
    const std::string how = holder.evidence == "open" ? " has the port open"
                                                      : " holds the port (" + holder.evidence + ")";
    return "busy: " + kendral::DescribeHolder(holder) + how +
           "; close that program or tell it to leave the port alone";
}

} // namespace

std::string InstalledRuleFile() {
    // Beside the running program: its folder, then the way from the programs' folder to
    // the data folder of the same install.
    std::error_code ec;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    // Without a readable link the program is taken to be in /usr/bin.
    const std::filesystem::path from =
        ec ? std::filesystem::path("/usr/bin") : program.parent_path();
    // The path is normalised as text only, without a look at the disk, so the file it names need
    // not exist.
    return (from / udev::kRulesDirFromProgram / udev::kRuleFile).lexically_normal().string();
}

std::string NoPermissionAdvice(const std::string& path, unsigned mode, unsigned gid,
                               const std::string& group) {
    const std::string rule = std::string("install the udev rule that gives the device to the "
                                         "user at the screen: kendral-cli ports --udev-rule "
                                         "prints it (its template is ") +
                             InstalledRuleFile() + ")";
    // Both group bits are needed because the port is opened for reading and writing: mode 0660
    // with group dialout leads to the usermod advice, 0640 or 0600 to the udev rule alone. Joining
    // the group root is never suggested.
    const bool groupMayUse = (mode & S_IRGRP) != 0 && (mode & S_IWGRP) != 0;
    if (groupMayUse && gid != 0 && group != "root" && !group.empty()) {
        return "no permission: your user may not use " + path + ". Add yourself to the group " +
               group + " (sudo usermod -aG " + group + " $USER, then log out and in again), or " +
               rule;
    }
    return "no permission: your user may not use " + path +
           ", and no group you could join may either; " + rule;
}

namespace {

// False for a node that is not a terminal: not a character device, or one that opens
// and is no terminal. True when that cannot be told (it does not open).
bool IsTerminal(const std::string& path) {
    struct stat st {};
    // A doubt counts as a terminal, so that DescribePort goes on to report the holder instead of
    // claiming that the node is no serial port.
    if (::stat(path.c_str(), &st) != 0) {
        return true;
    }
    if (!S_ISCHR(st.st_mode)) {
        return false;
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return true;
    }
    const bool tty = ::isatty(fd) != 0;
    ::close(fd);
    return tty;
}

} // namespace

PortInfo DescribePort(const std::string& name, const std::string& sysClassTty) {
    PortInfo info = IdentifyPort(name, sysClassTty);

    // Another program's hold, seen without touching the port; a node that is no
    // terminal (/dev/null, which every program may hold) is no serial port, held or not.
    const auto holder = kendral::FindPortHolder(info.path);
    if (holder && !IsTerminal(info.path)) {
        info.problem = info.path + " is not a serial port";
        info.problemCode = "not_a_serial_port";
        return info;
    }
    if (holder) {
        info.problem = Busy(*holder);
        info.problemCode = "busy";
        info.holderPid = holder->pid;
        info.holderProgram = holder->program;
        info.holderEvidence = holder->evidence;
        return info;
    }

    // O_NONBLOCK keeps the open from waiting for a carrier signal, and O_NOCTTY keeps the port
    // from becoming the controlling terminal of this process.
    const int fd = ::open(info.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Saved at once, because the calls made while wording the problem can change errno.
        const int err = errno;
        switch (err) {
        case EACCES:
        case EPERM:
            info.problem = NoPermission(info.path);
            info.problemCode = "no_permission";
            break;
        case EBUSY:
            // The search above found no holder to name, so the general sentence is used and the
            // holder fields are not filled.
            info.problem = Busy();
            info.problemCode = "busy";
            break;
        case ENOENT:
            info.problem = "no such port: " + info.path + " does not exist";
            info.problemCode = "no_such_port";
            break;
        case ENXIO:
        case ENODEV:
        case EIO:
            info.problem = "nothing behind the port: the adapter was unplugged, or the "
                           "system lists a serial slot without hardware";
            info.problemCode = "nothing_behind";
            break;
        default:
            info.problem = std::string("cannot open: ") + std::strerror(err);
            info.problemCode = "cannot_open";
            break;
        }
        return info;
    }
    // The lock is tried without waiting, and a failure is reported as busy. It is advisory: it
    // meets only programs that take the same kind of lock. Closing the descriptor releases it, so
    // the probe leaves the port free.
    if (!::isatty(fd)) {
        info.problem = info.path + " is not a serial port";
        info.problemCode = "not_a_serial_port";
    } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        info.problem = Busy();
        info.problemCode = "busy";
    } else {
        info.canOpen = true;
    }
    ::close(fd);
    return info;
}

} // namespace kendral::cli
