#pragma once
// What the benchmarks that run the virtual device as a process share.
#include "package/PackageBuilder.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kendral::bench {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kKiB = 1024;
// The device's erase: busy bytes and the pause between them.
constexpr int kEraseBusyBytes = 2;
constexpr int kEraseIntervalMs = 5;

// Bytes that differ from block to block.
inline std::vector<std::uint8_t> Pattern(std::size_t n, std::uint32_t seed) {
    std::vector<std::uint8_t> v(n);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x);
    }
    return v;
}

// The benches' package: every part for model 9 in version 2 (the devices have 1), the
// GPS DB of kind 2 stamped 2025-03-01, with contents that differ from block to block.
struct PackageSizes {
    std::size_t ui, dsp, gps, sound, db;
};
inline BuildResult ReferencePackage(const PackageSizes& sizes) {
    PackageParts parts;
    parts.ui = ImagePart{Pattern(sizes.ui, 1), 2, 9, "", "DRSW"};
    parts.dsp = ImagePart{Pattern(sizes.dsp, 2), 2, 9, "", "DRSW"};
    parts.gps = ImagePart{Pattern(sizes.gps, 3), 2, 9, "", "DRSW"};
    parts.sound = SoundPart{Pattern(sizes.sound, 4), 2, true};
    GpsDbPart db;
    db.data = Pattern(sizes.db, 5);
    db.kind = 2;
    db.stamp = 20250301;
    db.controlWord = 0x1234;
    parts.gpsDb = db;
    return BuildImagePackage(parts);
}

// Bytes on the line for each dialogue of the run, both ways, and its prescribed pauses.
struct Floor {
    double bytes115200 = 0;
    double bytes4800 = 0;
    double pausesMs = 0;

    void Discovery() {
        pausesMs += 100;    // before the probe is listened for
        bytes4800 += 1 + 3; // the probe byte and its three answers
    }
    void Image(std::uint64_t blocks, bool gps) {
        Discovery();
        bytes115200 += 3 + 3 + (gps ? 6 : 3) + 1 + 3 + 4 + 4 + 1 + 1; // SYN, command, RDY, count
        bytes115200 += static_cast<double>(blocks) * (2 + 1 + 513 + 1);
        bytes115200 += 3 + 1; // END, ACK
    }
    void Sound(std::uint64_t blocks) {
        Discovery();
        bytes115200 += 3 + 3 + 3 + 3 + 3 + 3 + 2 + 2 + 1 + 1; // SYN, VWU, SYN, RDY, count
        bytes115200 += static_cast<double>(blocks) * (1025 + 1);
        bytes115200 += 3 + 1;
    }
    void Query(int dataBytes) {
        Discovery();
        bytes115200 += 3 + 3 + 3 + 3 + 1 + 2.0 * dataBytes + 1 + 3 + 1;
    }
    void Db(std::uint64_t packets) {
        pausesMs += 500;
        Discovery();
        bytes115200 += 3 + 3 + 3 + 3;                           // SYN, DBW, RDY
        bytes115200 += (2 + 2 + 1) + (4 + 4 + 1) + (2 + 2 + 1); // word, stamp, count
        bytes115200 += 3 + kEraseBusyBytes + 1 + 3 + 3;         // CLR, erase, END, RDY
        pausesMs += kEraseBusyBytes * kEraseIntervalMs;
        bytes115200 += static_cast<double>(packets) * (129 + 1);
        bytes115200 += 3 + 1;
    }
    double Seconds() const {
        return bytes115200 * 10 / 115200 + bytes4800 * 10 / 4800 + pausesMs / 1000;
    }
};

// The virtual device as a child process; its first output line is the port.
struct Devsim {
    pid_t pid = -1;
    std::string port;

    // Starts the program as a device of model 9, every version 1, with the erase as the
    // benches count it, and lineOptions. With `control`, its standard input stays open
    // for Command (plug, unplug, set ...).
    bool Start(const std::string& program, const std::vector<std::string>& lineOptions,
               bool control = false) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) {
            return false;
        }
        int in[2] = {-1, -1};
        if (control && ::pipe2(in, O_CLOEXEC) != 0) {
            ::close(out[0]);
            ::close(out[1]);
            return false;
        }
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
        if (control) {
            posix_spawn_file_actions_adddup2(&fa, in[0], STDIN_FILENO);
        } else {
            posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        }
        const std::string busy = std::to_string(kEraseBusyBytes);
        const std::string interval = std::to_string(kEraseIntervalMs);
        std::vector<std::string> args = {
            program, "--model", "9", "--ui", "1",        "--dsp",        "1",  "--gps",
            "1",     "--sound", "1", "--db", "20240115", "--erase-busy", busy, "--erase-interval",
            interval};
        args.insert(args.end(), lineOptions.begin(), lineOptions.end());
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        const int r = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        if (control) {
            ::close(in[0]);
            m_commands = in[1];
        }
        if (r != 0) {
            ::close(out[0]);
            pid = -1;
            return false;
        }
        m_answers = out[0];
        port = ReadLine();
        if (!control) {
            ::close(m_answers);
            m_answers = -1;
        }
        return !port.empty();
    }

    // One line of the device's standard input, and its one-line answer ("ok", ...).
    std::string Command(const std::string& line) {
        const std::string text = line + "\n";
        if (m_commands < 0 ||
            ::write(m_commands, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            return {};
        }
        return ReadLine();
    }

    ~Devsim() {
        if (m_commands >= 0) {
            ::close(m_commands);
        }
        if (m_answers >= 0) {
            ::close(m_answers);
        }
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }

  private:
    std::string ReadLine() {
        std::string line;
        char c = 0;
        while (::read(m_answers, &c, 1) == 1 && c != '\n') {
            line += c;
        }
        return line;
    }

    int m_commands = -1;
    int m_answers = -1;
};

// A program of this build tree: bin/../RELATIVE, or the environment variable's value.
inline std::string BuildProgram(const char* variable, const char* relative) {
    if (const char* env = std::getenv(variable)) {
        return env;
    }
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    return (self.parent_path().parent_path() / relative).string();
}

inline double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// The virtual device's program: KENDRAL_DEVSIM, or the one of this build tree.
inline std::string DevsimProgram() {
    return BuildProgram("KENDRAL_DEVSIM", "tools/devsim/kendral-devsim");
}

} // namespace kendral::bench
