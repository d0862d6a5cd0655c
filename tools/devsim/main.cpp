// kendral-devsim: a virtual device on a pseudo-terminal. Prints the port name (as the
// tool's Open takes it) as its first line, then serves until it is told to quit on its
// standard input or receives SIGINT or SIGTERM.
#include "ControlCommand.h"
#include "StateFile.h"
#include "VirtualDevice.h"

#include <csignal>
#include <cstdio>
#include <iostream>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

const char* const kUsage = R"(usage: kendral-devsim [options]

A virtual device on a pseudo-terminal. The first line on standard output is the port
name, e.g. pts/4 (the path without /dev/). It sends the probe byte 0xFD every 20 ms at
rest and serves one dialogue after each FE FE FE.

options:
  --state FILE          read model, versions, DB stamp and sound version from FILE
                        (KEY=VALUE lines: model, ui, dsp, gps, db, sound)
  --model N             model code, 0..63 (default 7)
  --ui N, --dsp N, --gps N
                        versions, 0..1023 (defaults 101, 102, 103)
  --db N                DB stamp, 32 bits (default 20240115)
  --sound N             sound data version, 0..255 (default 3)
  --after PART=N        after a completed write of PART (ui, dsp, gps, sound) its
                        version becomes N
  --fault RULE          [PART.]STEP[INDEX]:ACTION[:COUNT], repeatable (see docs/devsim.md)
  --pace                send each byte in 10 bit times at the line speed set by the tool
  --store DIR           store every completed write as DIR/<part>.bin
  --log FILE            append a readable log of the line to FILE
  --erase-busy N        bytes other than ACK sent while erasing (default 2)
  --erase-interval MS   pause between two of them (default 5)
  --help                this text

standard input, one command a line (each answered with one line):
  unplug | plug | set KEY VALUE | after PART VERSION | fault RULE | clear-faults |
  state | served COMMAND | hangup | quit
)";

struct Args {
    devsim::VirtualDevice::Options options;
    std::vector<std::pair<std::string, int>> after;
};

int ParseInt(const std::string& text) {
    std::size_t used = 0;
    const long v = std::stol(text, &used, 0);
    if (used != text.size()) {
        throw std::invalid_argument(text);
    }
    return static_cast<int>(v);
}

Args ParseArgs(int argc, char** argv) {
    Args args;
    std::string statePath;
    std::vector<std::pair<std::string, std::string>> values;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                throw std::invalid_argument(flag + " needs a value");
            }
            return argv[++i];
        };
        if (flag == "--help" || flag == "-h") {
            std::cout << kUsage;
            std::exit(0);
        } else if (flag == "--state") {
            statePath = next();
        } else if (flag == "--model" || flag == "--ui" || flag == "--dsp" || flag == "--gps" ||
                   flag == "--db" || flag == "--db-stamp" || flag == "--sound") {
            values.emplace_back(flag.substr(2), next());
        } else if (flag == "--after") {
            const std::string v = next();
            const auto eq = v.find('=');
            if (eq == std::string::npos) {
                throw std::invalid_argument("--after needs PART=VERSION");
            }
            args.after.emplace_back(v.substr(0, eq), ParseInt(v.substr(eq + 1)));
        } else if (flag == "--fault") {
            args.options.faults.push_back(next());
        } else if (flag == "--pace") {
            args.options.pace = true;
        } else if (flag == "--store") {
            args.options.storeDir = next();
        } else if (flag == "--log") {
            args.options.logPath = next();
        } else if (flag == "--erase-busy") {
            args.options.eraseBusyBytes = ParseInt(next());
        } else if (flag == "--erase-interval") {
            args.options.eraseIntervalMs = ParseInt(next());
        } else {
            throw std::invalid_argument("unknown option " + flag + " (try --help)");
        }
    }
    if (!statePath.empty()) {
        args.options.state = devsim::LoadStateFile(statePath, args.options.state);
    }
    for (const auto& [key, value] : values) {
        std::string error;
        if (!devsim::SetStateValue(args.options.state, key, value, error)) {
            throw std::invalid_argument("--" + key + ": " + error);
        }
    }
    return args;
}

} // namespace

int main(int argc, char** argv) {
    Args args;
    try {
        args = ParseArgs(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "kendral-devsim: " << e.what() << '\n';
        return 2;
    }

    // Signals are taken through a descriptor; block them before the device's thread
    // starts, so that it inherits the mask.
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGHUP);
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    const int sigFd = signalfd(-1, &mask, SFD_CLOEXEC);

    try {
        devsim::VirtualDevice device(args.options);
        for (const auto& [part, version] : args.after) {
            device.SetVersionOnWrite(part, version);
        }
        std::cout << device.PortName() << std::endl;

        bool stdinOpen = true;
        std::string pending;
        for (;;) {
            pollfd fds[2] = {{sigFd, POLLIN, 0}, {stdinOpen ? 0 : -1, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                continue;
            }
            if (fds[0].revents & POLLIN) {
                break;
            }
            if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
                char buf[512];
                const ssize_t n = ::read(0, buf, sizeof buf);
                if (n <= 0) {
                    stdinOpen = false; // keep serving until a signal arrives
                    continue;
                }
                pending.append(buf, static_cast<std::size_t>(n));
                bool quit = false;
                for (auto nl = pending.find('\n'); nl != std::string::npos && !quit;
                     nl = pending.find('\n')) {
                    const std::string line = pending.substr(0, nl);
                    pending.erase(0, nl + 1);
                    const devsim::ControlResult r = devsim::ApplyControlLine(device, line);
                    if (!r.reply.empty()) {
                        std::cout << r.reply << std::endl;
                    }
                    quit = r.quit;
                }
                if (quit) {
                    break;
                }
                if (pending.size() > 4096) {
                    pending.clear(); // no line that long is a command
                }
            }
        }
    } catch (const std::exception& e) {
        std::cerr << "kendral-devsim: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
