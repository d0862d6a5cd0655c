// The kendral-devsim program: its first line, its control lines, its flags.
#include "KendralVersion.h"
#include "serial/CSerialPort.h"
#include "serial/PortLister.h"
#include "support/ToolSide.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using kendral::CSerialPort;

namespace toolside = kendral::test::toolside;

namespace {

const std::string kProgram = std::string(KENDRAL_BINARY_DIR) + "/tools/devsim/kendral-devsim";

// The program with pipes on its standard input and output.
class Program {
  public:
    explicit Program(const std::vector<std::string>& args) {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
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
        m_in = in[1];
        m_out = out[0];
    }
    ~Program() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            Wait();
        }
        if (m_in >= 0) {
            ::close(m_in);
        }
        ::close(m_out);
    }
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
        m_in = -1;
    }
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
    EXPECT_EQ(r.data, (std::vector<std::uint8_t>{33, 8 << 2}));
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
    for (const char* bad : {"--fault=x", "--model", "--ui", "--frobnicate", "--state",
                            "--latency=-1", "--after=ui", "-m=9"}) {
        std::vector<std::string> args{bad};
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
    EXPECT_EQ(prog.Line(), "model=8 ui=33 dsp=44 gps=103 db=20240115 sound=3");
}

TEST(DevsimProgram, KeepsServingWhenStandardInputCloses) {
    Program prog({});
    const std::string port = prog.Line();
    prog.Send("state");
    EXPECT_EQ(prog.Line(), "model=7 ui=101 dsp=102 gps=103 db=20240115 sound=3");
    // Standard input at its end: the program goes on until it is signalled.
    prog.CloseInput();
    CSerialPort serial;
    serial.SetPortLister(std::make_shared<FixedPortLister>(std::vector<std::string>{port}));
    EXPECT_TRUE(toolside::Query(serial, "VSF", 2).completed);
}

} // namespace
