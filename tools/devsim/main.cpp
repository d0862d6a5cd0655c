// kendral-devsim: a virtual device on a pseudo-terminal. Prints the port name (as the
// tool's Open takes it) as its first line, then serves until it is told to quit on its
// standard input or receives SIGINT or SIGTERM.
#include "ControlCommand.h"
#include "FaultRules.h"
#include "StateFile.h"
#include "VirtualDevice.h"
#include "cmdline/CommandLine.h"
#include "platform/WholeFile.h"
#include "serial/TraceFile.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace devsim = kendral::devsim;
namespace cmdline = kendral::cmdline;

namespace {

// Becomes the footer of the help text, so the commands, exit codes and replay rules told here have
// to be kept in step with ParseArgs and main by hand.
const char* const kAbout =
    R"(A virtual device on a pseudo-terminal. The first line on standard output is
the port name, e.g. pts/4 (the path without /dev/). It sends the probe byte 0xFD
every 20 ms at rest and serves one dialogue after each FE FE FE.

Standard input takes one command a line and answers each with one line: unplug,
plug, set KEY VALUE, after PART VERSION, fault RULE, clear-faults, state,
served COMMAND, hangup or quit.

Exit codes: 0 after quit or SIGINT/SIGTERM/SIGHUP, 1 no pseudo-terminal could be
opened, 2 a mistake on the command line.

With --replay TRACE the device plays the device's side of a wire trace written by
kendral-cli --trace: what the recorded device sent, each time the tool has sent
what the record says it sent, after the recorded delay. Where the tool departs
from the record, the first divergence is reported on standard error and in the log
and the device goes silent (--replay-loose: it waits for the tool's next search
for it and goes on from there).

Fault rules, the state file, the device's behaviour and the trace: docs/devsim.md.)";

// The options go to the device's constructor as they are; the version rules are kept apart because
// main hands them over with SetVersionOnWrite once the device exists.
struct Args {
    devsim::VirtualDevice::Options options;
    std::vector<std::pair<std::string, int>> after;
};

// Base 0 lets the prefix choose the base: "16", "0x10" and "020" all give 16. stol throws when
// there is no number or it does not fit a long.
int ParseInt(const std::string& text) {
    std::size_t used = 0;
    const long v = std::stol(text, &used, 0);
    // stol stops at the first character it cannot use, so "12x" would pass as 12 without this
    // test.
    if (used != text.size()) {
        throw std::invalid_argument(text);
    }
    return static_cast<int>(v);
}

// Returns the exit code when the program is not to run (help, version, a bad command
// line), -1 when it is.
int ParseArgs(int argc, char** argv, Args& args) {
    CLI::App app("", "kendral-devsim");
    cmdline::Configure(app);
    app.footer(kAbout);
    devsim::VirtualDevice::Options& o = args.options;

    std::string statePath;
    app.add_option("-s,--state", statePath,
                   "read model, versions, DB stamp and sound version from FILE\n"
                   "(KEY=VALUE lines: model, ui, dsp, gps, db, sound)")
        ->type_name("FILE");
    // State values are checked by the state file's own rules, after the file is read.
    std::map<std::string, std::string> values;
    const auto stateValue = [&](const std::string& names, const std::string& key,
                                const std::string& help) {
        return app
            .add_option_function<std::string>(
                names, [&values, key](const std::string& v) { values[key] = v; }, help)
            ->type_name("N");
    };
    stateValue("-m,--model", "model", "model code, 0..63 (default 7)");
    stateValue("--ui", "ui", "UI version, 0..1023 (default 101)");
    stateValue("--dsp", "dsp", "DSP version, 0..1023 (default 102)");
    stateValue("--gps", "gps", "GPS version, 0..1023 (default 103)");
    stateValue("--db,--db-stamp", "db", "DB stamp, 32 bits (default 20240115)");
    stateValue("--sound", "sound", "sound data version, 0..255 (default 3)");

    std::vector<std::string> after;
    app.add_option("--after", after,
                   "after a completed write of PART (ui, dsp, gps, sound) its\n"
                   "version becomes N; repeatable")
        ->type_name("PART=N")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->check([](const std::string& v) -> std::string {
            const auto eq = v.find('=');
            if (eq == std::string::npos) {
                return "needs PART=VERSION";
            }
            try {
                ParseInt(v.substr(eq + 1));
            } catch (const std::exception&) {
                return "VERSION in " + v + " is not a number";
            }
            return {};
        });
    app.add_option("-f,--fault", o.faults,
                   "[PART.]STEP[INDEX]:ACTION[:COUNT], repeatable\n(see docs/devsim.md)")
        ->type_name("RULE")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->check([](const std::string& rule) -> std::string {
            try {
                devsim::FaultRules::Parse(rule);
            } catch (const std::invalid_argument& e) {
                return e.what();
            }
            return {};
        });
    app.add_flag("--keep-versions", o.keepVersions,
                 "play a device that does not take the update: a completed\n"
                 "write leaves the versions and the DB stamp as they were");
    app.add_flag("--pace", o.pace,
                 "send each byte in 10 bit times at the line speed\nset by the tool");
    app.add_option("--latency", o.latencyMs,
                   "hold the bytes sent back for up to MS (0..10000), as the\n"
                   "latency timer of a USB serial adapter does (default 0)")
        ->type_name("MS")
        ->check(CLI::Range(0, 10000).description(""));
    app.add_option("--store", o.storeDir, "store every completed write as DIR/<part>.bin")
        ->type_name("DIR");
    app.add_option("-l,--log", o.logPath, "append a readable log of the line to FILE")
        ->type_name("FILE");
    std::string replayPath;
    bool replayLoose = false;
    app.add_option("--replay", replayPath,
                   "play the device's side of a wire trace written by\n"
                   "kendral-cli --trace (state and fault rules do not apply)")
        ->type_name("TRACE");
    app.add_flag("--replay-loose", replayLoose,
                 "with --replay: after a divergence, go on with the tool's\n"
                 "next dialogue instead of going silent");
    app.add_option("--erase-busy", o.eraseBusyBytes,
                   "bytes other than ACK sent while erasing (default 2)")
        ->type_name("N")
        ->check(CLI::Range(0, 1000000).description(""));
    app.add_option("--erase-interval", o.eraseIntervalMs, "pause between two of them (default 5)")
        ->type_name("MS")
        ->check(CLI::Range(0, 60000).description(""));
    app.add_option("--syn-wait", o.synWaitMs,
                   "after the probe answer, wait MS (0..60000) longer than the\n"
                   "80 ms turnaround for \"SYN\" before probing again (default 0)")
        ->type_name("MS")
        ->check(CLI::Range(0, 60000).description(""));

    if (const int code = cmdline::Parse(app, argc, argv); code >= 0) {
        return code;
    }
    try {
        if (!statePath.empty()) {
            o.state = devsim::LoadStateFile(statePath, o.state);
        }
        for (const auto& [key, value] : values) {
            std::string error;
            if (!devsim::SetStateValue(o.state, key, value, error)) {
                throw std::invalid_argument("--" + key + ": " + error);
            }
        }
        for (const std::string& a : after) {
            const auto eq = a.find('=');
            args.after.emplace_back(a.substr(0, eq), ParseInt(a.substr(eq + 1)));
        }
        if (replayLoose && replayPath.empty()) {
            throw std::invalid_argument("--replay-loose needs --replay TRACE");
        }
        if (!replayPath.empty()) {
            // With the system's reason ("No such file or directory", "Is a directory").
            std::string text;
            std::string why;
            if (!kendral::platform::ReadWholeFile(replayPath, text, why)) {
                throw std::invalid_argument("cannot read the trace " + replayPath + ": " + why);
            }
            o.replayTrace = text;
            o.replayLoose = replayLoose;
            o.onReplayReport = [](const std::string& report) {
                std::cerr << "kendral-devsim: " << report << std::endl;
            };
            // A trace that cannot be replayed is a mistake on the command line.
            std::istringstream check(*o.replayTrace);
            std::vector<kendral::TraceEvent> events;
            std::string error;
            if (!kendral::ReadTrace(check, events, error)) {
                throw std::invalid_argument(replayPath + ": " + error);
            }
        }
    } catch (const std::exception& e) {
        std::cerr << "kendral-devsim: " << e.what() << '\n';
        return cmdline::kExitUsage;
    }
    return -1;
}

// How often a terminal the program is in the background of is looked at again.
constexpr int kBackgroundLookMs = 250;

// Whether standard input may be read now: it is no terminal, not this program's
// controlling terminal, or one whose foreground process group this program is in.
bool CommandsMayBeRead() {
    if (::isatty(0) == 0) {
        return true;
    }
    const pid_t foreground = ::tcgetpgrp(0);
    return foreground < 0 || foreground == ::getpgrp();
}

} // namespace

int main(int argc, char** argv) {
    Args args;
    if (const int code = ParseArgs(argc, argv, args); code >= 0) {
        return code;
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
    // Started in the background of a terminal, it is never stopped for reading or
    // writing it: a read there fails (EIO) and is left for later.
    std::signal(SIGTTIN, SIG_IGN);
    std::signal(SIGTTOU, SIG_IGN);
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
            // Commands are read from a terminal only while it is in the foreground; in
            // the background the terminal is looked at again now and then.
            const bool readable = stdinOpen && CommandsMayBeRead();
            const int waitMs = stdinOpen && !readable ? kBackgroundLookMs : -1;
            pollfd fds[2] = {{sigFd, POLLIN, 0}, {readable ? 0 : -1, POLLIN, 0}};
            if (::poll(fds, 2, waitMs) < 0) {
                continue;
            }
            if (fds[0].revents & POLLIN) {
                break;
            }
            if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
                char buf[512];
                const ssize_t n = ::read(0, buf, sizeof buf);
                if (n < 0 && (errno == EIO || errno == EINTR || errno == EAGAIN)) {
                    continue; // put in the background meanwhile: no commands now
                }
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
