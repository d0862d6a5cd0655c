// Another program's hold on a port: the lock files of serial programs, other
// processes' open descriptors, and the process at the far end of a pseudo-terminal,
// which does not count. The holders are real child processes.
#include "serial/PortHolder.h"
#include "ChildProcess.h"
#include "PtyPeer.h"
#include "serial/CSerialPort.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using kendral::CSerialPort;

namespace fs = std::filesystem;

namespace {

// The kernel cuts this name to 15 characters, so the expected value is read from the same place as
// a process's short name and not taken from the path of the test program.
std::string OwnProgram() {
    std::ifstream in("/proc/self/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// The structure starts zeroed, so a failed query gives speed 0 rather than a random one.
speed_t SpeedOf(int fd) {
    termios tio{};
    ::tcgetattr(fd, &tio);
    return ::cfgetospeed(&tio);
}

TEST(PortHolder, AProcessWithThePortOpenHoldsItUntilItCloses) {
    PtyPeer peer;
    const std::string path = "/dev/" + peer.Name();
    // Taken before anyone opens the port, to show later that a refused Open has not changed the
    // line.
    const speed_t before = SpeedOf(peer.MasterFd());
    {
        // The block sets how long the port is held: at its end the child is let go and waited for,
        // so the search after it must find nobody.
        ChildProcess child = ChildProcess::Opening(path);
        ASSERT_EQ(child.Report(), "open");
        const auto holder = kendral::FindPortHolder(path);
        ASSERT_TRUE(holder);
        EXPECT_EQ(holder->pid, child.Pid());
        EXPECT_EQ(holder->program, OwnProgram());
        EXPECT_EQ(holder->evidence, "open");

        CSerialPort port;
        EXPECT_EQ(port.Open(peer.Name().c_str(), 115200), PORT_IN_USE);
        EXPECT_FALSE(port.IsOpen());
        EXPECT_EQ(SpeedOf(peer.MasterFd()), before) << "the held port was touched";
    }
    EXPECT_FALSE(kendral::FindPortHolder(path));
    CSerialPort port;
    EXPECT_EQ(port.Open(peer.Name().c_str(), 115200), PORT_OK);
}

TEST(PortHolder, TheProcessAtTheFarEndOfAPseudoTerminalDoesNotHoldIt) {
    // It holds the master and, as the virtual device does, the slave as well.
    ChildProcess device([](int report) {
        // Both descriptors stay open when this function returns, so the child holds the two ends
        // at once. If openpty fails nothing is reported, and the check of the report's beginning
        // fails the test.
        int master = -1;
        int slave = -1;
        char name[64] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
            return;
        }
        const std::string line = std::string(name) + "\n";
        [[maybe_unused]] const ssize_t n = ::write(report, line.data(), line.size());
    });
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // report begins with the prefix.
    ASSERT_EQ(device.Report().rfind("/dev/pts/", 0), 0u) << device.Report();
    EXPECT_FALSE(kendral::FindPortHolder(device.Report()));
    CSerialPort port;
    // Open takes names below /dev, so the five characters of "/dev/" are cut off: "/dev/pts/4"
    // becomes "pts/4".
    EXPECT_EQ(port.Open(device.Report().substr(5).c_str(), 4800), PORT_OK);

    // Another process with the same slave open does hold it.
    port.Close();
    // The port had to be closed first, as its exclusive hold would refuse the child. Two processes
    // now have the slave open, and the search must name this one and not the one that also has the
    // master.
    ChildProcess other = ChildProcess::Opening(device.Report());
    const auto holder = kendral::FindPortHolder(device.Report());
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->pid, other.Pid());
}

// The port object searches again at most once a second, and then only where the
// descriptors changed: a program that opens the port is seen by the next search.
TEST(PortHolder, ARepeatedSearchSeesAProgramThatOpenedThePortSince) {
    PtyPeer peer;
    const std::string path = "/dev/" + peer.Name();
    kendral::PortHolderFinder finder;
    // This first search finds nobody and starts the second during which that result is kept.
    EXPECT_FALSE(finder.Find(path));
    ChildProcess child = ChildProcess::Opening(path);
    ASSERT_EQ(child.Report(), "open");
    EXPECT_FALSE(finder.Find(path)) << "a search that found nobody stands for a second";
    // Waits for as long as the finder's own constant says, so the test follows if the interval is
    // changed.
    std::this_thread::sleep_for(kendral::PortHolderFinder::kSearchEvery);
    const auto holder = finder.Find(path);
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->pid, child.Pid());
    child.Release();
    EXPECT_FALSE(finder.Find(path)) << "a holder found is searched for again at once";
}

// Lock files are written to a directory of the test's own, which replaces the usual lock
// directories in the search. So locks of real programs on the machine play no part, and none are
// made where those programs would see them.
class LockFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "kendral-lock-XXXXXX").string();
        // mkdtemp writes the chosen name over the X's in the string itself, so dir may be set only
        // after this call.
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        search.lockDirs = {dir.string()};
    }
    void TearDown() override { fs::remove_all(dir); }

    void Write(const std::string& name, const std::string& bytes) const {
        std::ofstream(dir / name, std::ios::binary) << bytes;
    }
    static std::string Ascii(long pid) {
        char text[16];
        // Right-aligned in ten places: 1234 becomes six spaces, the four digits and a line feed.
        // With the closing zero that takes 12 of the 16 bytes.
        std::snprintf(text, sizeof text, "%10ld\n", pid);
        return text;
    }
    // The number's four bytes as they lie in memory, in the machine's own byte order.
    static std::string Binary(int pid) { return std::string(reinterpret_cast<char*>(&pid), 4); }
    static pid_t DeadPid() {
        // Gives the number of a process that has surely ended. The child leaves through _exit, so
        // that it runs none of the test program's exit handlers, and the parent waits for it,
        // because a child not waited for would still be in the process table.
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::_exit(0);
        }
        ::waitpid(pid, nullptr, 0);
        return pid;
    }

    fs::path dir;
    kendral::PortHolderSearch search;
    PtyPeer peer;
};

TEST_F(LockFiles, ALockFileWithALiveProcessHoldsThePort) {
    // For "pts/4" this gives "LCK..pts_4", with the slash replaced because a file name cannot hold
    // one; the base form below is "LCK..4". The fixed positions rely on a name that begins with
    // "pts/".
    const std::string flat = "LCK.." + peer.Name().substr(0, 3) + "_" + peer.Name().substr(4);
    const std::string base = "LCK.." + peer.Name().substr(4);
    // The parent serves as the other program: it is alive while the test runs and is not this
    // process, whose own lock must not count.
    const long parent = ::getppid();
    struct Case {
        const char* what;
        std::string file;
        std::string bytes;
        bool held;
    } cases[] = {
        {"ten digits of a live pid", flat, Ascii(parent), true},
        {"a binary pid", flat, Binary(static_cast<int>(parent)), true},
        {"the last part of the name", base, Ascii(parent), true},
        {"a process that has ended", flat, Ascii(DeadPid()), false},
        {"this process's own pid", flat, Ascii(::getpid()), false},
        {"no pid at all", flat, "garbage\n", false},
        {"another port's lock", "LCK..ttyUSB9", Ascii(parent), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Write(c.file, c.bytes);
        // Each case is checked twice with the same search settings, directly and through Open, so
        // that the port object is shown to act on what the search finds.
        const auto holder = kendral::FindPortHolder("/dev/" + peer.Name(), search);
        CSerialPort port;
        port.SetHolderSearch(search);
        const int opened = port.Open(peer.Name().c_str(), 4800);
        if (c.held) {
            ASSERT_TRUE(holder);
            EXPECT_EQ(holder->pid, parent);
            EXPECT_EQ(holder->evidence, "lock file " + (dir / c.file).string());
            EXPECT_EQ(opened, PORT_IN_USE);
            EXPECT_FALSE(port.IsOpen());
        } else {
            // The message is built only when the check fails, that is when there is a holder, so
            // the dereference never meets an empty one.
            EXPECT_FALSE(holder) << holder->pid;
            EXPECT_EQ(opened, PORT_OK);
        }
        // The next case must see its own file only. If an ASSERT leaves the loop earlier, TearDown
        // removes the file with the directory.
        fs::remove(dir / c.file);
    }
}

TEST(PortHolder, NamedForPeople) {
    // The text falls back step by step: the program with its pid, the pid alone when the name is
    // empty, and a general phrase when neither is known.
    EXPECT_EQ(kendral::DescribeHolder({1234, "minicom", "open"}), "minicom (pid 1234)");
    EXPECT_EQ(kendral::DescribeHolder({1234, "", "open"}), "pid 1234");
    EXPECT_EQ(kendral::DescribeHolder({}), "another program");
}

} // namespace
