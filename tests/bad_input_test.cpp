// Bad input from outside: a damaged configuration file, odd command-line
// arguments, addresses that are no address, and a controller that misbehaves.
// Each gets a clear message where the program shows one, and nothing crashes,
// hangs or loses the document.
#include "gui_support.h"
#include "loopback.h"

#include "common/ids.h"
#include "editor/edit.h"

#include <wx/log.h>
#include <wx/socket.h>
#include <wx/timer.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// Collects what the program reports through the log.
class LogCapture : public wxLog
{
public:
    // Installing the capture hands back the earlier target, which the destructor puts back, so
    // captures must end in the reverse order of their creation.
    LogCapture() { m_previous = wxLog::SetActiveTarget(this); }
    ~LogCapture() override { wxLog::SetActiveTarget(m_previous); }

    bool Mentions(const wxString& text) const
    {
        for (const wxString& message : m_errors) {
            if (message.Contains(text))
                return true;
        }
        return false;
    }
    const std::vector<wxString>& errors() const { return m_errors; }

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override
    {
        // In wxWidgets a lower level is a graver one, so this keeps errors and warnings and drops
        // plain messages and debug output.
        if (level <= wxLOG_Warning)
            m_errors.push_back(msg);
    }

private:
    wxLog* m_previous = nullptr;
    std::vector<wxString> m_errors;
};

// Counts the descriptors this process holds by listing its own /proc entry. The listing itself
// needs one open descriptor, which is counted too; that cancels out when two results are compared.
int OpenDescriptors()
{
    int n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

// A socket of the test on a loopback address of this run, port 5007: a
// listener, or (not listening) a holder of the port that makes every attempt
// there refused.
class Listener
{
public:
    explicit Listener(const std::string& address, bool listening = true)
    {
        // Close-on-exec keeps a program started during the test from inheriting the socket and
        // holding the port after the destructor has run.
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        // Allows the bind to succeed while connections of an earlier run on the same address and
        // port still linger in TIME_WAIT.
        setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(5007);
        inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
        // Failures are kept in m_ok rather than reported here, so a test has to assert ok() before
        // it relies on the port. With listening false the port is bound but listen is skipped, and
        // the kernel then answers a connect with a refusal.
        m_ok = bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
               (!listening || listen(m_fd, 8) == 0);
    }
    ~Listener() { close(m_fd); }
    bool ok() const { return m_ok; }
    // Accepts one waiting connection and closes it at once.
    bool AcceptAndClose()
    {
        // The socket is a blocking one, so this waits if no connection is queued; call it once the
        // other side has connected.
        const int c = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            return false;
        close(c);
        return true;
    }

private:
    int m_fd = -1;
    bool m_ok = false;
};

}  // namespace

// ---------------------------------------------------------------- configuration

struct ConfigCase
{
    const char* name;
    // Puts the damaged configuration at cfg; part is an existing program that the configuration
    // may refer to.
    std::function<void(const fs::path& cfg, const fs::path& part)> make;
};

class BadConfigTest : public FrameFixture, public testing::WithParamInterface<ConfigCase>
{
protected:
    void SetUp() override {}
};

TEST_P(BadConfigTest, StartsAndStillOpensAndRemembersFiles)
{
    const fs::path part = m_appDir / "part.ngc";
    // Written before make runs, since one of the cases names this file in its configuration.
    WriteBytes(part, "G01 X1\n");
    GetParam().make(ConfigFile(), part);
    {
        // The capture lives in an inner block, so it is gone and the earlier log target is back
        // before DestroyFrame runs.
        LogCapture log;
        StartFrame();
        ASSERT_NE(nullptr, m_frame->m_edit);
        EXPECT_EQ("Welcome to VELDO240", Status(0));

        // The user's work goes on: a file opens whatever the configuration.
        ScopedFileChooser chooser;
        // The choice is set up first, because the open command asks for a file while it is being
        // handled.
        chooser.Pick(part);
        Command(wxID_OPEN);
        EXPECT_EQ("G01 X1\n", DocText(m_frame->m_edit));
        EXPECT_EQ(wxString::FromUTF8(part.string()) + " - R850", m_frame->GetTitle());
    }
    DestroyFrame();
}

// The cases range from files that can be read but make no sense to names that cannot be read as a
// file at all: a link to itself fails to resolve whatever its permissions, and a directory opens
// but yields no bytes. The case names become part of the test names, so they hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Configs, BadConfigTest,
    testing::Values(
        ConfigCase{"binary_junk",
                   [](const fs::path& cfg, const fs::path&) {
                       // The length is given because the text begins with a NUL: built from the
                       // pointer alone, the string would be empty. The 20 bytes are 8 for the
                       // first line, 4 for the bracketed one and 8 for the path line, whose value
                       // is not valid UTF-8.
                       WriteBytes(cfg, std::string("\x00\x01\xff\xfe\x80=\x81\n[\x00]\npath=\xc3\x28\n", 20));
                   }},
        ConfigCase{"one_megabyte_value",
                   [](const fs::path& cfg, const fs::path&) {
                       // Each value is 1 << 20 = 1048576 repeated characters, far past any usual
                       // path or address length; the path has a leading slash on top.
                       WriteBytes(cfg, "path=/" + std::string(1 << 20, 'a') + "\nip_address=" +
                                           std::string(1 << 20, '9') + "\n");
                   }},
        ConfigCase{"lines_without_equals",
                   [](const fs::path& cfg, const fs::path& part) {
                       // The two lines without an equals sign come first, so reading has to get
                       // past them to reach a well-formed entry.
                       WriteBytes(cfg, "just words\nmore words here\npath=" + part.string() + "\n");
                   }},
        ConfigCase{"unreadable_link_loop",
                   [](const fs::path& cfg, const fs::path&) { fs::create_symlink(cfg, cfg); }},
        ConfigCase{"a_directory", [](const fs::path& cfg, const fs::path&) { fs::create_directory(cfg); }}),
    [](const testing::TestParamInfo<ConfigCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- arguments

struct ArgumentCase
{
    const char* name;
    // Creates what the argument names (in dir) and returns the argument.
    std::function<std::string(const fs::path& dir, std::string* expectText)> make;
    // Checked in both directions: false means that the message must not appear.
    bool expectMessage;  // the user is told the file could not be read
};

class BadArgumentTest : public FrameFixture, public testing::WithParamInterface<ArgumentCase>
{
protected:
    void SetUp() override {}
};

TEST_P(BadArgumentTest, OpensWhatItCanAndSaysWhatItCannot)
{
    // Home becomes the test's own folder, so that "~/home.ngc" and "$HOME/home.ngc" both lead to
    // the file the case creates there.
    ScopedEnv home("HOME", m_appDir.path().string());
    std::string expectText;
    // A case that leaves expectText alone expects an empty document, which covers the folder, the
    // missing file and the empty file.
    const std::string argument = GetParam().make(m_appDir.path(), &expectText);
    LogCapture log;
    StartFrame({wxString::FromUTF8(argument)});
    // A name that is no file (a folder) is not the document's: the title
    // names no file then.
    const bool refused = fs::is_directory(argument);
    // The title is expected to show the argument as it was given, so the home cases keep "~" or
    // "$HOME" in it although the file is found elsewhere. A missing file still gives the document
    // its name; only a folder does not.
    EXPECT_EQ(refused ? wxString("VELDO") : wxString::FromUTF8(argument) + " - VELDO", m_frame->GetTitle());
    // A plain truth check instead of EXPECT_EQ, which would print both texts on failure, ten
    // megabytes each in the long-line case.
    EXPECT_TRUE(DocText(m_frame->m_edit) == expectText) << "document of " << DocText(m_frame->m_edit).size()
                                                        << " bytes";
    // Filling the document from a file, or failing to, must not count as an edit by the user.
    EXPECT_FALSE(m_frame->m_edit->Modified());
    EXPECT_EQ(GetParam().expectMessage, log.Mentions("can't open file"));
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, BadArgumentTest,
    testing::Values(
        ArgumentCase{"a_directory",
                     [](const fs::path& dir, std::string*) { return dir.string(); }, true},
        ArgumentCase{"a_missing_file",
                     [](const fs::path& dir, std::string*) { return (dir / "gone.ngc").string(); }, true},
        ArgumentCase{"an_empty_file",
                     [](const fs::path& dir, std::string*) {
                         WriteBytes(dir / "empty.ngc", "");
                         return (dir / "empty.ngc").string();
                     },
                     false},
        ArgumentCase{"one_ten_megabyte_line",
                     [](const fs::path& dir, std::string* text) {
                         *text = "G01";
                         while (text->size() < (10u << 20))
                             *text += " X1.5 Y2.25";
                         WriteBytes(dir / "long.ngc", *text);
                         return (dir / "long.ngc").string();
                     },
                     false},
        ArgumentCase{"a_path_with_spaces",
                     [](const fs::path& dir, std::string* text) {
                         fs::create_directory(dir / "my programs");
                         *text = "N10 M30\n";
                         WriteBytes(dir / "my programs" / "a part.ngc", *text);
                         return (dir / "my programs" / "a part.ngc").string();
                     },
                     false},
        ArgumentCase{"non_ascii_letters",
                     [](const fs::path& dir, std::string* text) {
                         *text = "(Fräse Ø6)\n";
                         WriteBytes(dir / "Werkstück-Größe.ngc", *text);
                         return (dir / "Werkstück-Größe.ngc").string();
                     },
                     false},
        // The shell expands what it means to; what reaches the program is
        // the name itself, and the home folder's file is not opened for it.
        ArgumentCase{"a_tilde_is_a_letter",
                     [](const fs::path& dir, std::string*) {
                         WriteBytes(dir / "home.ngc", "G00 Z5\n");
                         return std::string("~/home.ngc");
                     },
                     true},
        ArgumentCase{"a_home_variable_is_letters",
                     [](const fs::path& dir, std::string* text) {
                         WriteBytes(dir / "home.ngc", "G00 Z5\n");
                         fs::create_directory(dir / "$HOME");
                         *text = "G01 Z1\n";
                         WriteBytes(dir / "$HOME" / "home.ngc", *text);
                         return (dir / "$HOME" / "home.ngc").string();
                     },
                     false}),
    [](const testing::TestParamInfo<ArgumentCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- controller

using BadAddressTest = FrameFixture;

TEST_F(BadAddressTest, TextsThatAreNoAddressAreRefusedWithoutALookup)
{
    // Each holds a character no host name may have, so the resolver refuses
    // it on the spot and nothing is asked of any name server.
    for (const char* text : {"127.0.0.1 x", "abc!defgh", "h\xc3\xb4te.xyz", "10.0.0.1!"}) {
        SCOPED_TRACE(text);
        // The address has to be in the file before the frame starts, so each round writes it anew
        // and then calls StartFrame.
        WriteBytes(ConfigFile(), std::string("ip_address=") + text + "\n");
        StartFrame();
        Command(ID_CTRLCONNECT);
        EXPECT_EQ("invalid address", Status(2));
        // No socket may be left behind by a refused address, and the connected flag must agree
        // with that.
        EXPECT_EQ(nullptr, m_frame->m_socket);
        EXPECT_FALSE(m_frame->m_connected);
    }
}

TEST_F(BadAddressTest, AControllerThatHangsUpAtOnceDoesNoHarm)
{
    const std::string address = loopback::Address(loopback::kHangUp);
    Listener controller(address);
    ASSERT_TRUE(controller.ok());
    WriteBytes(ConfigFile(), "ip_address=" + address + "\n");
    StartFrame();
    Command(ID_CTRLCONNECT);
    // The kernel completes the connection from the listen queue, so the frame can report it before
    // anything has accepted it.
    EXPECT_EQ("Connected to VELDO240", Status(1));
    ASSERT_TRUE(controller.AcceptAndClose());
    // The hang-up arrives as events; the window carries on.
    wxTimerEvent tick(*m_frame->m_timer);
    // The timer event is handed to the frame directly, so no real time has to pass. Pending events
    // go first in each round, which gives the hang-up a chance to be handled before the tick.
    for (int i = 0; i < 3; ++i) {
        PumpPending();
        m_frame->ProcessWindowEvent(tick);
    }
    EXPECT_EQ("Timerz", Status(2));
    // Another connect command after the hang-up; nothing is expected of it but that the program
    // survives. The listener is still open at this point.
    Command(ID_CTRLCONNECT);
}

TEST_F(BadAddressTest, RefusedConnectsLeakNoDescriptors)
{
    const std::string address = loopback::Address(loopback::kNobodyListens);
    // Holding the port without listening keeps any other process from taking it, so the refusal
    // does not depend on what else runs on the machine.
    Listener holder(address, false);
    ASSERT_TRUE(holder.ok());
    WriteBytes(ConfigFile(), "ip_address=" + address + "\n");
    StartFrame();
    Command(ID_CTRLCONNECT);  // the first attempt may open what stays open
    // Events left over from the first attempt are handled before counting, and again after the
    // loop, so that cleanup put off until then does not look like a leak.
    PumpPending();
    const int before = OpenDescriptors();
    // Even one descriptor lost per attempt would show as a difference of 200. The status is
    // asserted each time, so the test stops at the first attempt that was not refused.
    for (int i = 0; i < 200; ++i) {
        Command(ID_CTRLCONNECT);
        ASSERT_EQ("Not Connected to VELDO240", Status(1)) << "attempt " << i;
    }
    PumpPending();
    EXPECT_EQ(before, OpenDescriptors());
}
