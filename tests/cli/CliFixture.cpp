/*
 * Runs the command-line programs through the shell inside a temporary directory made for each
 * test, and gathers their exit code, stdout and stderr. Cli, Pkg and Devsim wait for the end and
 * read stdout from a pipe; Start leaves the program running with stdout in a file, which Output
 * reads at any moment and Finish reads once the process is reaped. Both ways share one command
 * line and one stderr file, so a later run overwrites the stderr of an earlier one. JSON printed
 * by kendral-cli is checked against the schema without the test asking. The rest builds devices,
 * images and packages with predictable content.
 */
#include "CliFixture.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
namespace devsim = kendral::devsim;

namespace {

// A file that does not exist yet reads as an empty string, so Output can be polled before the
// program has written anything.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace

void CliTest::SetUp() {
    // mkdtemp replaces the X's in place, so it needs a writable buffer rather than a temporary's
    // c_str().
    std::string tmpl = (fs::temp_directory_path() / "kendral-cli-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
}

void CliTest::TearDown() {
    // A program a failed assertion left running would hold its ports (and take ports
    // that later tests' devices get under the same name): it ends with the test.
    for (const pid_t pid : started_) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    started_.clear();
    // The error_code overload keeps a failed removal from throwing out of the tear-down.
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

namespace {

// `exec` makes the program take over the shell's process, so the pid that Start returns is the
// program's own and a signal sent to it does not stop at a shell. KENDRAL_PORT is unset before
// `env` applies the caller's assignments, so a test can still set it. `args` stays unquoted for
// the shell to split into words.
std::string Command(const std::string& dir, const std::string& args, const std::string& env,
                    const std::string& program = "src/cli/kendral-cli") {
    return "cd '" + dir + "' && unset KENDRAL_PORT && exec env " + env + " '" +
           std::string(KENDRAL_BINARY_DIR) + "/" + program + "' " + args + " 2>'" + dir +
           "/.stderr'";
}

} // namespace

CliRun CliTest::Cli(const std::string& args, const std::string& env) const {
    return Run("src/cli/kendral-cli", args, env);
}

CliRun CliTest::Pkg(const std::string& args) const {
    return Run("tools/pkg/kendral-pkg", args, "");
}

CliRun CliTest::Devsim(const std::string& args) const {
    return Run("tools/devsim/kendral-devsim", args, "");
}

CliRun CliTest::Run(const std::string& program, const std::string& args,
                    const std::string& env) const {
    CliRun run;
    // Only stdout comes through the pipe. Stderr goes to a file, so the program cannot block on a
    // full stderr pipe while this loop reads stdout.
    FILE* p = ::popen(Command(dir_, args, env, program).c_str(), "r");
    if (p == nullptr) {
        return run;
    }
    std::array<char, 4096> buf{};
    std::size_t n = 0;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) {
        run.out.append(buf.data(), n);
    }
    const int status = ::pclose(p);
    // -1 stands for a program ended by a signal, and also, from CliRun's default, for one that
    // popen could not start.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = ReadAll(dir_ + "/.stderr");
    if (program == "src/cli/kendral-cli" && AsksForJson(args) && !run.out.empty()) {
        ExpectMatchesSchema(run.out);
    }
    return run;
}

// Goes through the words up to "--", after which they are operands. A group of short options
// counts only if all its letters are in the listed set: "-aj" asks for JSON, while "-p/dev/j" does
// not, its j being part of a value.
bool AsksForJson(const std::string& args) {
    std::istringstream words(args);
    std::string w;
    while (words >> w) {
        if (w == "--") {
            break;
        }
        if (w == "--json" ||
            (w.size() > 1 && w[0] == '-' && w[1] != '-' && w.find('j') != std::string::npos &&
             w.find_first_not_of("-anrqvj") == std::string::npos)) {
            return true;
        }
    }
    return false;
}

void ExpectMatchesSchema(const std::string& text) {
    char name[] = "/tmp/kendral-json-XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // mkstemp only reserves the name; the text is written by reopening it. The temporary stream
    // closes at the end of this statement, so the file is complete before the checker reads it.
    std::ofstream(name, std::ios::binary) << text;
    const std::string source = KENDRAL_SOURCE_DIR;
    const std::string command = std::string(KENDRAL_PYTHON) + " '" + source +
                                "/tests/cli/check-json.py' '" + source +
                                "/docs/console.schema.json' < '" + name + "' 2>&1";
    std::string said;
    FILE* p = ::popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::array<char, 4096> buf{};
    std::size_t n = 0;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) {
        said.append(buf.data(), n);
    }
    const int status = ::pclose(p);
    ::unlink(name);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said << "in:\n" << text;
}

pid_t CliTest::Start(const std::string& args, const std::string& env) {
    const std::string command = Command(dir_, args, env) + " >'" + dir_ + "/.stdout'";
    // Taken before the fork, so the child can tell whether its parent is still there.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Ends with the test program, should that be killed before its tear-down.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Had the parent died before prctl took effect, no death signal would ever come; the
        // changed parent pid shows it and the child leaves at once.
        if (::getppid() != parent) {
            ::_exit(127);
        }
        // The stop signals as a shell started from a terminal would leave them.
        for (const int s : {SIGINT, SIGTERM, SIGHUP}) {
            // Ignored signals and the signal mask are both inherited through exec, so without
            // these resets a test run started in the background could leave the program deaf to
            // SIGINT.
            std::signal(s, SIG_DFL);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid > 0) {
        started_.push_back(pid);
        if (AsksForJson(args)) {
            startedJson_.push_back(pid);
        }
    }
    return pid;
}

// The exit code stays at -1 here, as the program may still be running; Finish returns the real
// one.
CliRun CliTest::Output() const {
    CliRun run;
    run.out = ReadAll(dir_ + "/.stdout");
    run.err = ReadAll(dir_ + "/.stderr");
    return run;
}

int CliTest::Finish(pid_t pid) {
    // Forgotten before it is reaped: the pid may be reused afterwards, and the tear-down must not
    // kill a stranger.
    std::erase(started_, pid);
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the program runs. The call that returns the pid also
    // reaps it and fills in `status`.
    const bool ended = WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "kendral-cli did not end";
        return -1;
    }
    // The check waits for the end because output read earlier could stop in the middle of a
    // document.
    if (std::erase(startedJson_, pid) > 0) {
        const std::string out = Output().out;
        if (!out.empty()) {
            ExpectMatchesSchema(out);
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string CliTest::WriteFile(const std::string& name,
                               const std::vector<std::uint8_t>& bytes) const {
    const std::string path = dir_ + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::string CliTest::WriteText(const std::string& name, const std::string& text) const {
    return WriteFile(name, std::vector<std::uint8_t>(text.begin(), text.end()));
}

void CliTest::SettingsWithExtraPorts(const std::vector<std::string>& ports) const {
    std::string list;
    for (const std::string& p : ports) {
        list += (list.empty() ? "" : ",") + p;
    }
    WriteText("QuorinTessel(IL)Toolv00.ini", "[serial]\nextra ports=" + list + "\n");
}

devsim::VirtualDevice::Options DeviceWith(std::uint8_t model, std::uint16_t ui) {
    devsim::VirtualDevice::Options o;
    o.state.model = model;
    o.state.ui = ui;
    o.state.dsp = 12;
    o.state.gps = 345;
    o.state.dbStamp = 20240630;
    return o;
}

std::vector<std::uint8_t> UiImage(std::size_t bytes) {
    std::vector<std::uint8_t> image(bytes);
    for (std::size_t i = 0; i < bytes; ++i) {
        // 512 * 31 is a multiple of 256, so the first term alone would repeat in every block.
        // Adding the block number shifts each one: block 0 starts with 0, block 1 with 1. A block
        // stored in the wrong place therefore shows, up to 256 blocks, where the pattern comes
        // round again.
        image[i] = static_cast<std::uint8_t>((i * 31 + i / 512) & 0xFF);
    }
    return image;
}

std::vector<std::uint8_t> UiPackage(const std::vector<std::uint8_t>& image, std::uint8_t model,
                                    std::uint16_t ui) {
    PackageParts parts;
    ImagePart part;
    part.data = image;
    part.version = ui;
    part.model = model;
    parts.ui = part;
    const BuildResult r = BuildImagePackage(parts);
    // A fatal assertion needs a void function, so a failed build is recorded here and the caller
    // goes on with whatever bytes there are.
    EXPECT_TRUE(r.ok) << r.error;
    return r.bytes;
}

std::vector<std::uint8_t> UiAndSoundPackage(std::size_t uiBlocks, std::size_t soundBlocks,
                                            std::uint8_t model) {
    PackageParts parts;
    ImagePart ui;
    // UI blocks are 512 bytes and sound blocks 1024, so 4 and 3 give 2048 and 3072 bytes.
    ui.data = UiImage(uiBlocks * 512);
    ui.version = 12;
    ui.model = model;
    parts.ui = ui;
    SoundPart sound;
    sound.data = UiImage(soundBlocks * 1024);
    sound.version = 9;
    parts.sound = sound;
    const BuildResult r = BuildImagePackage(parts);
    EXPECT_TRUE(r.ok) << r.error;
    return r.bytes;
}

int LastBlock(const devsim::VirtualDevice& device) {
    static const std::regex block(R"(rx block (\d+) checksum ok)");
    int last = -1;
    for (const std::string& line : device.Transcript()) {
        std::smatch m;
        if (std::regex_search(line, m, block)) {
            // The maximum rather than the latest match, so a second transfer starting again at
            // block 0 does not lower the result.
            last = std::max(last, std::stoi(m[1].str()));
        }
    }
    return last;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    // The condition is tried before the clock, so it is tested at least once even with a bound of
    // zero. The steady clock keeps the bound right when the system time is changed.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

int Count(const std::string& text, const std::string& needle) {
    int n = 0;
    // The search resumes one character further on, so overlapping matches count: "aa" occurs twice
    // in "aaa".
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++n;
    }
    return n;
}
