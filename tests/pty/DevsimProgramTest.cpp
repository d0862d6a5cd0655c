// The kendral-devsim program: its first line, its control lines, its flags.
#include "KendralVersion.h"
#include "serial/CSerialPort.h"
#include "serial/PortLister.h"
#include "support/ToolSide.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <ostream>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using kendral::CSerialPort;

namespace toolside = kendral::test::toolside;

namespace {

// Runs the built binary as a child process and judges it from outside, by its output lines, its
// exit code and the port it names. The first line read from a serving program is its pts name; a
// CSerialPort given that name through a FixedPortLister then queries the device, while control
// lines go down the input pipe. A test reads the reply to one control line before it sends the
// next, which keeps commands and replies in step. Program covers input from a pipe; TerminalJob
// covers input from a terminal, where job control and the interrupt key come into play.
const std::string kProgram = std::string(KENDRAL_BINARY_DIR) + "/tools/devsim/kendral-devsim";

// The program with pipes on its standard input and output.
class Program {
  public:
    // Both pipes are close-on-exec, so the program keeps just the copies that dup2 puts on 0 and
    // 1. If it inherited the write end of its own input, CloseInput could never give it an end of
    // file.
    explicit Program(const std::vector<std::string>& args) {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
            return;
        }
        // A child whose exec fails leaves with 127, a code no test expects, and through _exit, so
        // that it does not run the test runner's exit handlers.
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            // exec copies the strings into the new image, so pointers into `args` are enough; the
            // array must end with a null pointer.
            std::vector<char*> argv{const_cast<char*>(kProgram.c_str())};
            for (const std::string& a : args) {
                argv.push_back(const_cast<char*>(a.c_str()));
            }
            argv.push_back(nullptr);
            ::execv(kProgram.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        // With the child's ends closed here, a program that has ended gives an end of file on
        // m_out, and Line returns without sitting out its 5 s.
        m_in = in[1];
        m_out = out[0];
    }
    ~Program() {
        // After Wait the pid is -1 and nothing is signalled: the number of a reaped process may
        // already belong to another one.
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            Wait();
        }
        if (m_in >= 0) {
            ::close(m_in);
        }
        ::close(m_out);
    }
    // The result of the write is dropped; a line that did not arrive shows up as a missing reply
    // in the next Line.
    void Send(const std::string& line) {
        const std::string l = line + "\n";
        [[maybe_unused]] const ssize_t n = ::write(m_in, l.data(), l.size());
    }
    // One line of standard output, empty after 5 s without one.
    std::string Line() {
        std::string line;
        for (;;) {
            pollfd p{m_out, POLLIN, 0};
            char c = 0;
            // Reading byte by byte leaves what follows the newline in the pipe for the next call.
            // The 5 s run anew for every byte, and a timeout or end of file returns what has come
            // so far.
            if (::poll(&p, 1, 5000) != 1 || ::read(m_out, &c, 1) != 1) {
                return line;
            }
            if (c == '\n') {
                return line;
            }
            line.push_back(c);
        }
    }
    void CloseInput() {
        ::close(m_in);
        // Keeps the destructor from closing the same descriptor number a second time.
        m_in = -1;
    }
    // Blocks without a limit, so something must already be ending the program. Death by a signal
    // gives -1, distinct from the exit codes.
    int Wait() {
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
};

TEST(DevsimProgram, PrintsThePortAndObeysItsStandardInput) {
    Program prog({"--model", "8", "--ui", "33", "--fault", "vdf.answer:nak"});
    const std::string port = prog.Line();
    ASSERT_EQ(port.rfind("pts/", 0), 0u) << port;

    CSerialPort serial;
    serial.SetPortLister(std::make_shared<FixedPortLister>(std::vector<std::string>{port}));
    toolside::Result r = toolside::Query(serial, "SWV", 2);
    ASSERT_TRUE(r.completed);
    // The second byte carries the model shifted left by two: model 8 arrives as 32, and after "set
    // model 1" it arrives as 4.
    EXPECT_EQ(r.data, (std::vector<std::uint8_t>{33, 8 << 2}));
    // The fault is bound to VDF: the SWV query just before it completes, and this one fails at its
    // answer.
    EXPECT_EQ(toolside::Query(serial, "VDF", 2).failed, toolside::Step::Answer);

    prog.Send("set model 1");
    EXPECT_EQ(prog.Line(), "ok");
    prog.Send("unplug");
    EXPECT_EQ(prog.Line(), "ok");
    EXPECT_EQ(serial.FindPort(253, 4800, 1), PORT_NOT_OPEN);
    prog.Send("plug");
    EXPECT_EQ(prog.Line(), "ok");
    r = toolside::Query(serial, "SWV", 2);
    ASSERT_TRUE(r.completed);
    EXPECT_EQ(r.data, (std::vector<std::uint8_t>{33, 1 << 2}));
    prog.Send("served SWV");
    // The two completed SWV queries, one before the unplugging and one after; the count survives
    // both the unplugging and the change of model.
    EXPECT_EQ(prog.Line(), "2");
    prog.Send("bogus");
    EXPECT_EQ(prog.Line().rfind("error: ", 0), 0u);
    prog.Send("quit");
    EXPECT_EQ(prog.Wait(), 0);
}

TEST(DevsimProgram, HelpAndBadFlags) {
    {
        Program prog({"--help"});
        EXPECT_EQ(prog.Line().rfind("Usage: kendral-devsim", 0), 0u);
        EXPECT_EQ(prog.Wait(), 0);
    }
    // Exit code 2 is a refusal by the program itself; a binary that could not be started would
    // give 127.
    for (const char* bad : {"--fault=x", "--model", "--ui", "--frobnicate", "--state",
                            "--latency=-1", "--after=ui", "-m=9", "--state=/", "--replay=/"}) {
        std::vector<std::string> args{bad};
        // These two get a value that must be refused, a number or a path in a directory that does
        // not exist, while "--model" stays alone to test a missing value.
        if (std::string(bad) == "--ui") {
            args.push_back("5000");
        } else if (std::string(bad) == "--state") {
            args.push_back("/nonexistent/devsim.state");
        }
        Program prog(args);
        EXPECT_EQ(prog.Wait(), 2) << bad;
    }
}

TEST(DevsimProgram, VersionAndTheFormsOfAnOption) {
    {
        Program prog({"--version"});
        EXPECT_EQ(prog.Line(), std::string("kendral-devsim ") + kendral::kVersion);
        EXPECT_EQ(prog.Wait(), 0);
    }
    // A short option, "--opt=value", "--opt value", and the adapter's latency.
    // A repeatable option keeps every value.
    Program prog({"-m", "8", "--ui=33", "--dsp", "44", "--latency=16", "-f", "vdf.answer:nak",
                  "--fault=vsf.answer:nak"});
    const std::string port = prog.Line();
    ASSERT_EQ(port.rfind("pts/", 0), 0u) << port;
    CSerialPort serial;
    serial.SetPortLister(std::make_shared<FixedPortLister>(std::vector<std::string>{port}));
    const toolside::Result r = toolside::Query(serial, "SWV", 2);
    ASSERT_TRUE(r.completed);
    EXPECT_EQ(r.data, (std::vector<std::uint8_t>{33, 8 << 2}));
    EXPECT_EQ(toolside::Query(serial, "VDF", 2).failed, toolside::Step::Answer);
    EXPECT_EQ(toolside::Query(serial, "VSF", 2).failed, toolside::Step::Answer);
    prog.Send("state");
    // Model, ui and dsp come from the three option forms; gps, db and sound keep the values they
    // have without flags.
    EXPECT_EQ(prog.Line(), "model=8 ui=33 dsp=44 gps=103 db=20240115 sound=3");
}

TEST(DevsimProgram, KeepsServingWhenStandardInputCloses) {
    Program prog({});
    const std::string port = prog.Line();
    prog.Send("state");
    // The reply shows that the program is already reading its input before that input is closed.
    EXPECT_EQ(prog.Line(), "model=7 ui=101 dsp=102 gps=103 db=20240115 sound=3");
    // Standard input at its end: the program goes on until it is signalled.
    prog.CloseInput();
    CSerialPort serial;
    serial.SetPortLister(std::make_shared<FixedPortLister>(std::vector<std::string>{port}));
    EXPECT_TRUE(toolside::Query(serial, "VSF", 2).completed);
}

// The program on a terminal it is in the background or the foreground of, as a shell's
// job: a session of its own whose leader holds the terminal and waits for the program
// (reporting 'S' when it was stopped, 'E' and the exit code when it ended).
class TerminalJob {
  public:
    // Builds three generations: the test, a session leader, and the program as the leader's job.
    // The test cannot wait for a grandchild, so the leader passes on what happens to it through
    // the report pipe.
    explicit TerminalJob(bool foreground) {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
            return;
        }
        const std::string slave = ::ptsname(m_master);
        int report[2];
        int out[2];
        if (::pipe2(report, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
            return;
        }
        m_leader = ::fork();
        if (m_leader == 0) {
            ::setsid();
            // setsid has to come first: a process can take a controlling terminal only as the
            // leader of a session that has none.
            const int tty = ::open(slave.c_str(), O_RDWR);
            ::ioctl(tty, TIOCSCTTY, 0);
            ::signal(SIGTTOU, SIG_IGN);
            // An ignored signal stays ignored across fork and exec, so the job inherits this
            // setting for SIGTTOU too.
            const pid_t job = ::fork();
            // Parent and child both set the job's group, so it exists before tcsetpgrp whichever
            // of them runs first.
            if (job == 0) {
                ::setpgid(0, 0);
                ::dup2(tty, 0);
                ::dup2(out[1], 1);
                ::execl(kProgram.c_str(), kProgram.c_str(), "--model", "9", nullptr);
                ::_exit(127);
            }
            ::setpgid(job, job);
            // Without this call the leader's own group keeps the foreground, and the job is in the
            // background.
            if (foreground) {
                ::tcsetpgrp(tty, job);
            }
            for (;;) {
                int status = 0;
                // WUNTRACED makes waitpid return for a stop as well as for an end.
                if (::waitpid(job, &status, WUNTRACED) != job) {
                    ::_exit(1);
                }
                if (WIFSTOPPED(status)) {
                    [[maybe_unused]] auto n = ::write(report[1], "S", 1);
                    ::kill(job, SIGKILL);
                    // The next turn reaps the killed job, so a stop is reported as "S" followed by
                    // "E" and 99.
                    continue;
                }
                // 99 stands for death by a signal, so a program that does not turn SIGTERM or
                // Ctrl-C into a normal exit fails the test.
                const char code = static_cast<char>(WIFEXITED(status) ? WEXITSTATUS(status) : 99);
                const char text[2] = {'E', code};
                [[maybe_unused]] auto n = ::write(report[1], text, 2);
                ::_exit(0);
            }
        }
        ::close(report[1]);
        ::close(out[1]);
        m_report = report[0];
        m_out = out[0];
    }
    ~TerminalJob() {
        if (m_leader > 0) {
            ::kill(m_leader, SIGKILL);
            ::waitpid(m_leader, nullptr, 0);
        }
        // Descriptors still at -1 belong to a constructor that gave up early.
        for (const int fd : {m_master, m_report, m_out}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    // The program's first line, its port name.
    std::string FirstLine() const {
        // The program's output goes to a pipe, not the terminal, so the echo of typed keys cannot
        // mix into this line.
        std::string line;
        for (char c = 0;;) {
            pollfd p{m_out, POLLIN, 0};
            if (::poll(&p, 1, 5000) != 1 || ::read(m_out, &c, 1) != 1 || c == '\n') {
                return line;
            }
            line.push_back(c);
        }
    }
    // Bytes written to the master pass through the terminal's line handling like real keys: 0x03
    // becomes SIGINT for the foreground group.
    void Type(const std::string& keys) const {
        [[maybe_unused]] const ssize_t n = ::write(m_master, keys.data(), keys.size());
    }
    // What the leader reported within `ms`: "S", "E" and the exit code, or nothing.
    std::string Report(int ms) const {
        std::string text;
        pollfd p{m_report, POLLIN, 0};
        char buf[2];
        if (::poll(&p, 1, ms) == 1) {
            // The leader writes "E" and the code in one write, so a single read of two bytes gets
            // both.
            const ssize_t n = ::read(m_report, buf, sizeof buf);
            if (n > 0) {
                text.assign(buf, static_cast<std::size_t>(n));
            }
        }
        return text;
    }
    // The job's process (the leader's only child), to signal it.
    pid_t Job() const {
        // The job's pid is known just to the leader, so it is looked up in /proc; -1 means that no
        // child was found.
        const std::string path =
            "/proc/" + std::to_string(m_leader) + "/task/" + std::to_string(m_leader) + "/children";
        std::FILE* f = std::fopen(path.c_str(), "r");
        int pid = -1;
        if (f != nullptr) {
            if (std::fscanf(f, "%d", &pid) != 1) {
                pid = -1;
            }
            std::fclose(f);
        }
        return pid;
    }

  private:
    int m_master = -1;
    int m_report = -1;
    int m_out = -1;
    pid_t m_leader = -1;
};

struct TerminalCase {
    const char* name;
    bool foreground;
    const char* typed; // keys typed on the terminal while it serves
    bool terminate;    // then SIGTERM is sent to it
};

// GoogleTest finds this by the argument's type and shows the name instead of the bytes of the
// struct.
void PrintTo(const TerminalCase& c, std::ostream* os) {
    *os << c.name;
}

class DevsimOnATerminal : public testing::TestWithParam<TerminalCase> {};

// Never stopped for reading its terminal from the background; a signal ends it at once,
// whether or not a line was typed.
TEST_P(DevsimOnATerminal, IsNeverStoppedAndEndsOnASignal) {
    const TerminalCase& c = GetParam();
    TerminalJob job(c.foreground);
    ASSERT_EQ(job.FirstLine().rfind("pts/", 0), 0u);
    job.Type(c.typed);
    if (c.terminate) {
        // A stop would come as soon as the typed line is read.
        EXPECT_EQ(job.Report(1000), "");
        const pid_t pid = job.Job();
        // kill with 0 or -1 would signal a whole group of processes or more.
        ASSERT_GT(pid, 0);
        ::kill(pid, SIGTERM);
    }
    // The zero is appended as a character because a C string would end before it; a clean exit is
    // thus exactly two bytes.
    EXPECT_EQ(job.Report(5000), std::string("E") + '\0');
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, DevsimOnATerminal,
    testing::Values(
        TerminalCase{"a line typed while in the background, then SIGTERM", false, "state\n", true},
        TerminalCase{"Ctrl-C typed in the foreground with no line", true, "\x03", false},
        TerminalCase{"quit typed in the foreground", true, "quit\n", false}));

} // namespace
