// Runs the controller simulator as a child process and follows its event
// lines through a pipe. Every wait is bounded by a deadline and ends as soon
// as the awaited line or event arrives.

#include "loopback.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifndef SIM_PATH
#error "SIM_PATH must name the built simulator executable"
#endif

namespace {

using Clock = std::chrono::steady_clock;
const std::chrono::milliseconds kTimeout(30000);

int MsLeft(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

class SimProcess
{
public:
    explicit SimProcess(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv{SIM_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        m_pid = StartChild(argv, nullptr, &m_out, &m_err);
    }

    ~SimProcess()
    {
        if (m_pid > 0 && !m_reaped)
        {
            ::kill(m_pid, SIGKILL);
            int st;
            ::waitpid(m_pid, &st, 0);
        }
        if (m_out >= 0)
            ::close(m_out);
        if (m_err >= 0)
            ::close(m_err);
    }

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }

    // Next complete stdout line; false on timeout or EOF.
    bool ReadLine(std::string& line, std::chrono::milliseconds timeout = kTimeout)
    {
        return ::ReadLine(m_out, m_outBuf, line, Clock::now() + timeout);
    }

    // Collects what is left on stdout and stderr until the child closes
    // them, then reaps it. Returns the raw wait status, or -1 on timeout.
    int WaitExit(std::chrono::milliseconds timeout = kTimeout)
    {
        Clock::time_point deadline = Clock::now() + timeout;
        while (ReadSome(m_out, m_outBuf, deadline))
        {
        }
        while (ReadSome(m_err, m_errBuf, deadline))
        {
        }
        if (MsLeft(deadline) == 0)
            return -1;
        int st = 0;
        if (::waitpid(m_pid, &st, 0) != m_pid)
            return -1;
        m_reaped = true;
        return st;
    }

    const std::string& restOfStdout() const { return m_outBuf; }
    const std::string& stderrText() const { return m_errBuf; }

private:
    pid_t m_pid = -1;
    bool m_reaped = false;
    int m_out = -1;
    int m_err = -1;
    std::string m_outBuf;
    std::string m_errBuf;
};

std::string Endpoint(const sockaddr_in& sa)
{
    char text[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(sa.sin_port));
}

// Connects to addr:port and returns the socket, with the local end filled in.
int Connect(const std::string& addr, int port, std::string& localEnd)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, addr.c_str(), &sa.sin_addr);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
    {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    sockaddr_in local;
    socklen_t len = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
    localEnd = Endpoint(local);
    return fd;
}

// Starts the simulator on a port the system picks and returns that port.
int StartListening(SimProcess& sim, const std::string& addr)
{
    std::string line;
    if (!sim.started() || !sim.ReadLine(line))
        return -1;
    const std::string prefix = "listening on " + addr + ":";
    if (line.compare(0, prefix.size(), prefix) != 0)
    {
        ADD_FAILURE() << "unexpected first line: " << line;
        return -1;
    }
    return std::stoi(line.substr(prefix.size()));
}

// An address of this run: another run of the suite may test its own
// simulator at the same moment.
const std::string kAddr = loopback::Address(1);

TEST(SimulatorTest, ReportsOpenAndCloseSendsNothingAndStopsOnSigint)
{
    SimProcess sim({"--address", kAddr, "--port", "0"});
    int port = StartListening(sim, kAddr);
    ASSERT_GT(port, 0);

    std::string local;
    int fd = Connect(kAddr, port, local);
    ASSERT_GE(fd, 0) << std::strerror(errno);

    std::string line;
    ASSERT_TRUE(sim.ReadLine(line));
    EXPECT_EQ("connection opened from " + local, line);

    // Data from the client is swallowed. After our half-close the simulator
    // sees end of stream and closes too; the first thing we then receive
    // must be that end of stream, not any reply.
    const char cmd[] = "G0 X10 Y20\n";
    ASSERT_EQ(static_cast<ssize_t>(sizeof cmd - 1), ::send(fd, cmd, sizeof cmd - 1, 0));
    ASSERT_EQ(0, ::shutdown(fd, SHUT_WR));
    pollfd p = {fd, POLLIN, 0};
    ASSERT_EQ(1, ::poll(&p, 1, static_cast<int>(kTimeout.count())));
    char reply[64];
    EXPECT_EQ(0, ::recv(fd, reply, sizeof reply, 0)) << "simulator sent data";
    ::close(fd);

    ASSERT_TRUE(sim.ReadLine(line));
    EXPECT_EQ("connection closed from " + local, line);

    ASSERT_EQ(0, ::kill(sim.pid(), SIGINT));
    int st = sim.WaitExit();
    ASSERT_NE(-1, st) << "simulator did not stop";
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(0, WEXITSTATUS(st));
    EXPECT_NE(std::string::npos, sim.restOfStdout().find("SIGINT"));
}

TEST(SimulatorTest, TracksSeveralClientsAndClosesThemOnSigterm)
{
    SimProcess sim({"--address=" + kAddr, "--port=0"});
    int port = StartListening(sim, kAddr);
    ASSERT_GT(port, 0);

    std::string localA, localB, line;
    int a = Connect(kAddr, port, localA);
    ASSERT_GE(a, 0);
    ASSERT_TRUE(sim.ReadLine(line));
    EXPECT_EQ("connection opened from " + localA, line);
    int b = Connect(kAddr, port, localB);
    ASSERT_GE(b, 0);
    ASSERT_TRUE(sim.ReadLine(line));
    EXPECT_EQ("connection opened from " + localB, line);

    // Closing the second client must be attributed to it, not to the first.
    ::close(b);
    ASSERT_TRUE(sim.ReadLine(line));
    EXPECT_EQ("connection closed from " + localB, line);

    // Stopping with a client still connected reports that client closed
    // and still ends with status 0.
    ASSERT_EQ(0, ::kill(sim.pid(), SIGTERM));
    ASSERT_TRUE(sim.ReadLine(line));
    EXPECT_EQ("connection closed from " + localA, line);
    int st = sim.WaitExit();
    ::close(a);
    ASSERT_NE(-1, st);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(0, WEXITSTATUS(st));
}

// SIGUSR1 plays a controller that drops its clients: every connection is
// closed and reported, and the simulator stays up for the next one.
TEST(SimulatorTest, SigusrDropsEveryConnectionAndKeepsListening)
{
    SimProcess sim({"--address", kAddr, "--port", "0"});
    int port = StartListening(sim, kAddr);
    ASSERT_GT(port, 0);

    std::string localA, localB, line;
    int a = Connect(kAddr, port, localA);
    ASSERT_GE(a, 0);
    ASSERT_TRUE(sim.ReadLine(line));
    EXPECT_EQ("connection opened from " + localA, line);
    int b = Connect(kAddr, port, localB);
    ASSERT_GE(b, 0);
    ASSERT_TRUE(sim.ReadLine(line));
    EXPECT_EQ("connection opened from " + localB, line);

    ASSERT_EQ(0, ::kill(sim.pid(), SIGUSR1));
    ASSERT_TRUE(sim.ReadLine(line));
    EXPECT_EQ("connection dropped from " + localB, line);
    ASSERT_TRUE(sim.ReadLine(line));
    EXPECT_EQ("connection dropped from " + localA, line);
    // Both clients see the end of the stream.
    for (int fd : {a, b}) {
        pollfd p = {fd, POLLIN, 0};
        ASSERT_EQ(1, ::poll(&p, 1, static_cast<int>(kTimeout.count())));
        char byte;
        EXPECT_EQ(0, ::recv(fd, &byte, 1, 0));
        ::close(fd);
    }

    std::string localC;
    int c = Connect(kAddr, port, localC);
    ASSERT_GE(c, 0);
    ASSERT_TRUE(sim.ReadLine(line));
    EXPECT_EQ("connection opened from " + localC, line);
    ::close(c);
    ASSERT_TRUE(sim.ReadLine(line));
    EXPECT_EQ("connection closed from " + localC, line);

    ASSERT_EQ(0, ::kill(sim.pid(), SIGTERM));
    int st = sim.WaitExit();
    ASSERT_NE(-1, st);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(0, WEXITSTATUS(st));
}

TEST(SimulatorTest, HelpExitsZeroWithUsageOnStdout)
{
    SimProcess sim({"--help"});
    int st = sim.WaitExit();
    ASSERT_NE(-1, st);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(0, WEXITSTATUS(st));
    EXPECT_NE(std::string::npos, sim.restOfStdout().find("--port"));
    EXPECT_EQ(std::string::npos, sim.restOfStdout().find("listening on 127."));
}

TEST(SimulatorTest, BadArgumentsExitTwoWithUsageOnStderr)
{
    const std::vector<std::vector<std::string>> cases = {
        {"--port", "70000"},
        {"--port", "-1"},
        {"--port", "50o7"},
        {"--port"},
        {"--address", "localhost"}, // names are never resolved
        {"--address", "::1"},
        {"--address", "127.0.0.256"},
        {"--verbose"},
    };
    for (const auto& args : cases)
    {
        std::string shown;
        for (const std::string& a : args)
            shown += a + " ";
        SimProcess sim(args);
        int st = sim.WaitExit();
        ASSERT_NE(-1, st) << shown;
        ASSERT_TRUE(WIFEXITED(st)) << shown;
        EXPECT_EQ(2, WEXITSTATUS(st)) << shown;
        EXPECT_NE(std::string::npos, sim.stderrText().find("Usage")) << shown;
        EXPECT_TRUE(sim.restOfStdout().empty()) << shown;
    }
}

TEST(SimulatorTest, PortAlreadyListeningIsARuntimeFailureNotAUsageError)
{
    int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    ::inet_pton(AF_INET, kAddr.c_str(), &sa.sin_addr);
    ASSERT_EQ(0, ::bind(holder, reinterpret_cast<sockaddr*>(&sa), sizeof sa));
    ASSERT_EQ(0, ::listen(holder, 1));
    socklen_t len = sizeof sa;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&sa), &len);

    SimProcess sim({"--address", kAddr, "--port", std::to_string(ntohs(sa.sin_port))});
    int st = sim.WaitExit();
    ::close(holder);
    ASSERT_NE(-1, st);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(1, WEXITSTATUS(st));
    EXPECT_FALSE(sim.stderrText().empty());
}

} // namespace
