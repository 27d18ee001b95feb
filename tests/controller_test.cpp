// The controller link against real sockets. Every address used here lies in
// 127.0.0.0/8, which the system routes to this machine, so each test takes an
// address of its own, and each run a block of its own: the controller's port
// is fixed.
#include "gui_support.h"
#include "loopback.h"

#include "common/ids.h"

#include <wx/evtloop.h>
#include <wx/fileconf.h>
#include <wx/socket.h>
#include <wx/timer.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#ifndef SIM_PATH
#error "SIM_PATH must name the built simulator executable"
#endif

namespace {

const int kPort = 5007;

// A TCP socket of the test bound to address:5007. Without Listen it holds
// the port so that nothing can listen there and every attempt is refused.
class TestSocket
{
public:
    explicit TestSocket(const std::string& address)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in sa = Address(address);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
            m_error = "cannot bind " + address + ":5007: " + std::strerror(errno);
    }
    ~TestSocket()
    {
        for (int fd : m_accepted)
            ::close(fd);
        ::close(m_fd);
    }
    TestSocket(const TestSocket&) = delete;
    TestSocket& operator=(const TestSocket&) = delete;

    // Empty when the socket holds its address.
    const std::string& error() const { return m_error; }

    bool Listen(int backlog = 16) { return ::listen(m_fd, backlog) == 0; }

    // Takes the next established connection, waiting at most timeoutMs.
    bool Accept(int timeoutMs = 30000)
    {
        pollfd p = {m_fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1)
            return false;
        const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return false;
        m_accepted.push_back(fd);
        return true;
    }

    static sockaddr_in Address(const std::string& address)
    {
        sockaddr_in sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sin_family = AF_INET;
        sa.sin_port = htons(kPort);
        ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
        return sa;
    }

private:
    int m_fd = -1;
    std::string m_error;
    std::vector<int> m_accepted;
};

class ControllerTest : public FrameFixture
{
protected:
    // The address as the user enters it in VELDO240 > Properties.
    void EnterAddress(const wxString& text)
    {
        wxTEST_DIALOG(Command(ID_CTRLPROPERTIES), ExpectTextEntry(text, wxID_OK));
    }

    // Chooses Connect from inside a running event loop, as the menu does:
    // the wait for the connection dispatches events only from there.
    void ConnectInLoop()
    {
        wxGUIEventLoop loop;
        wxTimer guard;
        guard.Bind(wxEVT_TIMER, [&loop](wxTimerEvent&) {
            ADD_FAILURE() << "the connection attempt never returned";
            loop.Exit();
        });
        guard.StartOnce(30000);
        wxTheApp->CallAfter([this, &loop] {
            Command(ID_CTRLCONNECT);
            loop.Exit();
        });
        loop.Run();
    }

    void WriteConfig(const std::string& text)
    {
        WriteBytes(ConfigFile(), text);
        StartFrame();
    }

    // The program's end of its link, as the simulator names it.
    std::string OurEnd() const
    {
        wxIPV4address local;
        if (!m_frame->m_socket || !m_frame->m_socket->GetLocal(local))
            return "<no socket>";
        return (local.IPAddress() + ":" + wxString::Format("%u", local.Service())).ToStdString();
    }

    wxString ConfigValue(const wxString& key)
    {
        wxFileConfig config(wxString(), wxString(), wxString::FromUTF8(ConfigFile().string()),
                            wxString(), wxCONFIG_USE_LOCAL_FILE);
        config.SetExpandEnvVars(false);
        return config.Read(key, "<absent>");
    }
};

TEST_F(ControllerTest, ConnectsToAListenerAnywhereOnLoopbackAndLocksTheAddress)
{
    const std::string address = loopback::Address(loopback::kListener);
    TestSocket controller(address);
    ASSERT_EQ("", controller.error());
    ASSERT_TRUE(controller.Listen());

    EnterAddress(address);
    ConnectInLoop();
    EXPECT_EQ("Connected to VELDO240", Status(1));
    EXPECT_TRUE(m_frame->m_connected);
    EXPECT_TRUE(controller.Accept()) << "no connection reached " << address << ":5007";
    ASSERT_NE(nullptr, m_frame->m_socket);
    EXPECT_TRUE(m_frame->m_socket->IsConnected());

    wxTEST_DIALOG(Command(ID_CTRLPROPERTIES),
                  ExpectMessage("Not available while connected. Disconnect first",
                                "VELDO240 Properties", wxID_OK));
    EXPECT_EQ(address, m_frame->m_ipAddress.ToStdString());
}

// Numeric forms that the address parser accepts besides the dotted quad.
TEST_F(ControllerTest, OddNumericFormsOfALoopbackAddressConnect)
{
    const std::uint32_t whole = loopback::Value(loopback::kWholeNumber);
    const std::uint32_t shortForm = loopback::Value(loopback::kShortForm);
    const struct
    {
        std::string entered;
        std::string listener;
    } cases[] = {
        // the whole address as one number
        {std::to_string(whole), loopback::Address(loopback::kWholeNumber)},
        // the last part holds the low 16 bits
        {"127." + std::to_string((shortForm >> 16) & 0xFF) + "." + std::to_string(shortForm & 0xFFFF),
         loopback::Address(loopback::kShortForm)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entered);
        TestSocket controller(c.listener);
        ASSERT_EQ("", controller.error());
        ASSERT_TRUE(controller.Listen());
        StartFrame();
        EnterAddress(c.entered);
        ConnectInLoop();
        EXPECT_EQ("Connected to VELDO240", Status(1));
        EXPECT_TRUE(controller.Accept()) << "nothing arrived at " << c.listener;
    }
}

TEST_F(ControllerTest, RefusedAttemptClosesItsSocketAndTheNextConnectTriesAgain)
{
    // Bound but not listening: the port is ours and every attempt is refused.
    const std::string address = loopback::Address(loopback::kRefused);
    TestSocket controller(address);
    ASSERT_EQ("", controller.error());

    EnterAddress(address);
    ConnectInLoop();
    EXPECT_EQ("Not Connected to VELDO240", Status(1));
    EXPECT_FALSE(m_frame->m_connected);
    ASSERT_NE(nullptr, m_frame->m_socket);
    EXPECT_TRUE(m_frame->m_socket->IsClosed());
    EXPECT_FALSE(m_frame->m_socket->IsConnected());
    EXPECT_LT(m_frame->m_socket->GetSocket(), 0) << "the failed attempt still holds a descriptor";

    m_frame->SetStatusText("before the second attempt", 1);
    ConnectInLoop();
    EXPECT_EQ("Not Connected to VELDO240", Status(1));

    // Once the controller is up, the very next Connect reaches it.
    ASSERT_TRUE(controller.Listen());
    ConnectInLoop();
    EXPECT_EQ("Connected to VELDO240", Status(1));
    EXPECT_TRUE(m_frame->m_connected);
    EXPECT_TRUE(controller.Accept());
}

TEST_F(ControllerTest, AddressesThatCannotBeUsedCreateNoSocket)
{
    const struct
    {
        const char* name;
        std::string config;
    } cases[] = {
        {"no address stored", ""},
        {"no configuration file at all", "<none>"},
        // Six characters that do make an address (127.0.0.1): too short all
        // the same.
        {"six characters", "ip_address=127.01\n"},
        // A blank is in no host name: the resolver refuses it without asking
        // any name server.
        {"not resolvable", "ip_address=no such host\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove(ConfigFile(), ignored);
        if (c.config != "<none>")
            WriteBytes(ConfigFile(), c.config);
        StartFrame();

        Command(ID_CTRLCONNECT);
        EXPECT_EQ("invalid address", Status(2));
        EXPECT_EQ("", Status(1));
        EXPECT_EQ(nullptr, m_frame->m_socket);
        EXPECT_FALSE(m_frame->m_connected);
    }
}

TEST_F(ControllerTest, TimerTickReplacesTheAddressErrorWithTimerz)
{
    ASSERT_NE(nullptr, m_frame->m_timer);
    EXPECT_TRUE(m_frame->m_timer->IsRunning());
    EXPECT_EQ(1000, m_frame->m_timer->GetInterval());
    EXPECT_FALSE(m_frame->m_timer->IsOneShot());

    Command(ID_CTRLCONNECT);
    ASSERT_EQ("invalid address", Status(2));

    wxTimerEvent tick(*m_frame->m_timer);
    m_frame->ProcessWindowEvent(tick);
    EXPECT_EQ("Timerz", Status(2));
    EXPECT_EQ("Welcome to VELDO240", Status(0));
    EXPECT_EQ("", Status(1));
}

TEST_F(ControllerTest, PropertiesStoreOnlyAddressesOfSevenToFifteenCharacters)
{
    const std::string before =
        "filename=part.ngc\n"
        "dir=/home/op/parts\n"
        "path=/home/op/parts/part.ngc\n"
        "ip_address=127.0.0.99\n";
    const struct
    {
        const char* text;
        bool stored;
    } cases[] = {
        {"1.2.3.", false},
        {"1.2.3.4", true},
        {"123.123.123.123", true},
        {"123.123.123.1234", false},
        // Only the length is checked: this is stored, and Connect later
        // finds it no address.
        {"no such host", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        WriteConfig(before);
        ASSERT_EQ("127.0.0.99", m_frame->m_ipAddress);

        if (c.stored) {
            EnterAddress(c.text);
        } else {
            wxTEST_DIALOG(Command(ID_CTRLPROPERTIES), ExpectTextEntry(c.text, wxID_OK),
                          ExpectMessage("Invalid address.    \nExample of a valid address: "
                                        "192.168.1.100   ",
                                        " Error ", wxID_OK));
        }

        if (c.stored) {
            EXPECT_EQ(c.text, m_frame->m_ipAddress);
            EXPECT_EQ(c.text, ConfigValue("ip_address"));
            EXPECT_EQ("part.ngc", ConfigValue("filename"));
            EXPECT_EQ("/home/op/parts", ConfigValue("dir"));
            EXPECT_EQ("/home/op/parts/part.ngc", ConfigValue("path"));
            // Read back by the next start, too.
            StartFrame();
            EXPECT_EQ(c.text, m_frame->m_ipAddress);
        } else {
            EXPECT_EQ("127.0.0.99", m_frame->m_ipAddress);
            EXPECT_EQ(before, ReadBytes(ConfigFile()));
        }
    }

    // The stored text that is no address.
    Command(ID_CTRLCONNECT);
    EXPECT_EQ("invalid address", Status(2));
    EXPECT_EQ(nullptr, m_frame->m_socket);
}

TEST_F(ControllerTest, CancelledPropertiesChangeNothing)
{
    const std::string before = "path=/tmp/x.ngc\nip_address=127.0.0.99\n";
    WriteConfig(before);
    wxTEST_DIALOG(Command(ID_CTRLPROPERTIES), ExpectTextEntry("127.0.0.10", wxID_CANCEL));
    EXPECT_EQ("127.0.0.99", m_frame->m_ipAddress);
    EXPECT_EQ(before, ReadBytes(ConfigFile()));
}

// A second Connect while the first attempt still waits must not replace the
// socket under it. The listener's queue is kept full so that the system
// drops the program's first SYN and the attempt waits for the retry.
TEST_F(ControllerTest, ConnectWhileAnAttemptWaitsIsIgnored)
{
    const std::string address = loopback::Address(loopback::kBusy);
    TestSocket controller(address);
    ASSERT_EQ("", controller.error());
    ASSERT_TRUE(controller.Listen(0));
    const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa = TestSocket::Address(address);
    ASSERT_EQ(0, ::connect(filler, reinterpret_cast<sockaddr*>(&sa), sizeof sa));

    EnterAddress(address);

    bool fired = false;
    wxString statusDuringWait;
    wxSocketClient* socketBefore = nullptr;
    wxSocketClient* socketAfter = nullptr;
    wxTimer during;
    during.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        fired = true;
        statusDuringWait = Status(1);
        socketBefore = m_frame->m_socket;
        Command(ID_CTRLCONNECT);
        socketAfter = m_frame->m_socket;
        // Room in the queue again: the retried SYN gets through.
        EXPECT_TRUE(controller.Accept());
    });
    during.StartOnce(100);

    const auto start = std::chrono::steady_clock::now();
    ConnectInLoop();
    const auto waited = std::chrono::steady_clock::now() - start;

    ASSERT_TRUE(fired) << "the attempt did not wait; the queue trick failed";
    EXPECT_EQ("trying " + address, statusDuringWait.ToStdString());
    EXPECT_NE(nullptr, socketBefore);
    EXPECT_EQ(socketBefore, socketAfter);
    EXPECT_EQ("Connected to VELDO240", Status(1));
    EXPECT_TRUE(m_frame->m_connected);
    EXPECT_TRUE(controller.Accept()) << "the program's connection never arrived";
    EXPECT_LT(waited, std::chrono::seconds(9));
    ::close(filler);
}

// The controller simulator as a child, followed through its output pipe.
class Simulator
{
public:
    explicit Simulator(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv{SIM_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        m_pid = StartChild(argv, nullptr, &m_out, nullptr);
    }
    ~Simulator()
    {
        if (m_pid > 0 && !m_reaped) {
            ::kill(m_pid, SIGKILL);
            int status;
            ::waitpid(m_pid, &status, 0);
        }
        if (m_out >= 0)
            ::close(m_out);
    }

    bool started() const { return m_pid > 0; }

    // The next line of output; empty when none came within the time.
    std::string ReadLine(int timeoutMs = 30000)
    {
        std::string line;
        if (!::ReadLine(m_out, m_buffer, line, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs)))
            line.clear();
        return line;
    }

    void Signal(int sig) { ::kill(m_pid, sig); }

    // The exit status after SIGINT, or -1.
    int Interrupt()
    {
        ::kill(m_pid, SIGINT);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid) {
                m_reaped = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            ::poll(nullptr, 0, 10);
        }
        return -1;
    }

    // Ends the process at once, as a controller that loses its power; the
    // system closes its connections.
    void Kill()
    {
        ::kill(m_pid, SIGKILL);
        int status;
        if (::waitpid(m_pid, &status, 0) == m_pid)
            m_reaped = true;
    }

private:
    pid_t m_pid = -1;
    bool m_reaped = false;
    int m_out = -1;
    std::string m_buffer;
};

TEST_F(ControllerTest, SimulatorAcceptsTheProgramsConnection)
{
    const std::string address = loopback::Address(loopback::kSimulator);
    Simulator sim({"--address", address, "--port", "5007"});
    ASSERT_TRUE(sim.started());
    ASSERT_EQ("listening on " + address + ":5007", sim.ReadLine());

    EnterAddress(address);
    ConnectInLoop();
    EXPECT_EQ("Connected to VELDO240", Status(1));
    ASSERT_NE(nullptr, m_frame->m_socket);
    const std::string ours = OurEnd();
    EXPECT_EQ("connection opened from " + ours, sim.ReadLine());

    EXPECT_EQ(0, sim.Interrupt());
    EXPECT_EQ("connection closed from " + ours, sim.ReadLine());
    EXPECT_EQ("stopping on SIGINT", sim.ReadLine());
}

// The controller ends the link (it is reset, or it goes away): the program
// notices without any command, frees the address and connects anew.
TEST_F(ControllerTest, ALinkTheControllerEndsIsNoticedAndConnectTriesAgain)
{
    const std::string address = loopback::Address(loopback::kDropped);
    Simulator sim({"--address", address, "--port", "5007"});
    ASSERT_TRUE(sim.started());
    ASSERT_EQ("listening on " + address + ":5007", sim.ReadLine());
    EnterAddress(address);

    ConnectInLoop();
    ASSERT_EQ("Connected to VELDO240", Status(1));
    const std::string first = OurEnd();
    ASSERT_EQ("connection opened from " + first, sim.ReadLine());

    // The controller closes the connection and goes on listening.
    sim.Signal(SIGUSR1);
    ASSERT_EQ("connection dropped from " + first, sim.ReadLine());
    EXPECT_TRUE(PumpUntil([&] { return !m_frame->m_connected; })) << "the closed link went unnoticed";
    EXPECT_EQ("Not Connected to VELDO240", Status(1));
    EXPECT_EQ(nullptr, m_frame->m_socket);
    // The address is free again.
    wxTEST_DIALOG(Command(ID_CTRLPROPERTIES), ExpectTextEntry("", wxID_CANCEL));

    ConnectInLoop();
    ASSERT_EQ("Connected to VELDO240", Status(1));
    const std::string second = OurEnd();
    EXPECT_EQ("connection opened from " + second, sim.ReadLine());

    // The controller goes away altogether.
    sim.Kill();
    EXPECT_TRUE(PumpUntil([&] { return !m_frame->m_connected; })) << "the lost controller went unnoticed";
    EXPECT_EQ("Not Connected to VELDO240", Status(1));
    EXPECT_EQ(nullptr, m_frame->m_socket);

    // Nothing listens there now: the next Connect tries and is refused.
    m_frame->SetStatusText("before the next attempt", 1);
    ConnectInLoop();
    EXPECT_EQ("Not Connected to VELDO240", Status(1));
    EXPECT_FALSE(m_frame->m_connected);
}

// Connect while connected is Disconnect: the connection really closes (the
// controller sees it go), and the next Connect makes a new one.
TEST_F(ControllerTest, ConnectWhileConnectedDisconnects)
{
    const std::string address = loopback::Address(loopback::kDisconnect);
    Simulator sim({"--address", address, "--port", "5007"});
    ASSERT_TRUE(sim.started());
    ASSERT_EQ("listening on " + address + ":5007", sim.ReadLine());
    EnterAddress(address);

    ConnectInLoop();
    ASSERT_EQ("Connected to VELDO240", Status(1));
    const std::string first = OurEnd();
    ASSERT_EQ("connection opened from " + first, sim.ReadLine());

    Command(ID_CTRLCONNECT);
    EXPECT_EQ("Not Connected to VELDO240", Status(1));
    EXPECT_FALSE(m_frame->m_connected);
    EXPECT_EQ(nullptr, m_frame->m_socket);
    EXPECT_EQ("connection closed from " + first, sim.ReadLine());
    wxTEST_DIALOG(Command(ID_CTRLPROPERTIES), ExpectTextEntry("", wxID_CANCEL));

    ConnectInLoop();
    EXPECT_EQ("Connected to VELDO240", Status(1));
    EXPECT_TRUE(m_frame->m_connected);
    EXPECT_EQ("connection opened from " + OurEnd(), sim.ReadLine());

    // A link ended by the program leaves no notice behind that could end
    // the new one.
    PumpPending();
    EXPECT_TRUE(m_frame->m_connected);
    EXPECT_EQ(0, sim.Interrupt());
}

}  // namespace
