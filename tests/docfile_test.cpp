#include "editor/docfile.h"
#include "editor/contenthash.h"

#include "test_support.h"
#include "whole_second_disk.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sched.h>
#include <set>
#include <string>
#include <fcntl.h>
#include <pwd.h>
#include <grp.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Independent of the code under test, so that a fault shared by reading and
// writing cannot cancel out.
std::string Slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Spit(const fs::path& p, const std::string& bytes)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::set<std::string> Entries(const fs::path& dir)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

mode_t ModeOf(const fs::path& p)
{
    struct stat st;
    EXPECT_EQ(0, ::stat(p.c_str(), &st));
    return st.st_mode & 07777;
}

std::string PseudoRandomBytes(size_t n)
{
    std::string s(n, '\0');
    unsigned int x = 12345;
    for (char& c : s)
    {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return s;
}

// What a child process answered, or why it gave no answer.
struct ChildAnswer
{
    bool finished = false;
    std::string text;
    std::string trouble;
};

// Runs body in a child process and hands back the text it returns. The
// child is ended after `seconds`, so that a read or save that never returns
// fails the test instead of hanging the suite; and whatever the child
// changes of its own process (limits, mounts) stays there.
ChildAnswer AnswerFromChild(const std::function<std::string()>& body, unsigned seconds = 30)
{
    ChildAnswer answer;
    int fds[2];
    if (::pipe(fds) != 0) {
        answer.trouble = std::string("no pipe: ") + std::strerror(errno);
        return answer;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::alarm(seconds);
        const std::string text = body();
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(fds[1], text.data() + done, text.size() - done);
            if (n <= 0)
                _exit(2);
            done += static_cast<size_t>(n);
        }
        _exit(0);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        answer.trouble = std::string("no child: ") + std::strerror(errno);
        return answer;
    }
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        answer.text.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
        answer.trouble = "did not end within " + std::to_string(seconds) + " s";
    else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        answer.trouble = "the child failed, status " + std::to_string(status);
    else
        answer.finished = true;
    return answer;
}

class DocFileTest : public ::testing::Test
{
protected:
    TempDir m_tmp;
    const fs::path dir = m_tmp.path();
};

struct Sample
{
    const char* name;
    std::string bytes;
};

TEST_F(DocFileTest, RoundTripsAreByteExact)
{
    using namespace std::string_literals;
    const Sample samples[] = {
        {"NUL bytes", "G0 X1\0Y2\n\0\0M30\n"s},
        {"Latin-1 degree sign", "(angle 45\xB0)\nG1 X1\n"s},
        {"UTF-16 LE byte order mark", "\xFF\xFE" "G\0" "1\0"s},
        {"UTF-8 BOM", "\xEF\xBB\xBFG0 X0\r\n"s},
        {"mixed line ends with final end", "N10 G0\r\nN20 G1\nN30 G2\rN40 M30\r\n"s},
        {"mixed line ends without final end", "N10 G0\rN20 G1\r\nN30 M30"s},
        {"lone CR at the end", "G0\r"s},
        {"empty", ""s},
        {"several megabytes", PseudoRandomBytes(3 * 1024 * 1024 + 17)},
    };

    for (const Sample& s : samples)
    {
        SCOPED_TRACE(s.name);
        const fs::path written = dir / "written.ngc";
        const fs::path read = dir / "read.ngc";

        // Over a longer old file: a save that did not replace the whole
        // file would leave its tail behind.
        Spit(written, std::string(s.bytes.size() + 100, 'x'));
        std::string err;
        ASSERT_TRUE(WriteFileSafely(written.string(), s.bytes.data(), s.bytes.size(), &err)) << err;
        EXPECT_TRUE(Slurp(written) == s.bytes);

        Spit(read, s.bytes);
        std::string got = "previous content";
        ASSERT_TRUE(ReadFileBytes(read.string(), got, &err)) << err;
        EXPECT_TRUE(got == s.bytes) << "read " << got.size() << " of " << s.bytes.size() << " bytes";
    }
    EXPECT_EQ((std::set<std::string>{"written.ngc", "read.ngc"}), Entries(dir));
}

TEST_F(DocFileTest, ReadsFilesWhoseSizeIsNotReported)
{
    // /proc files report a size of 0 but have content.
    std::string got;
    ASSERT_TRUE(ReadFileBytes("/proc/self/status", got));
    EXPECT_EQ(0u, got.rfind("Name:", 0));
}

TEST_F(DocFileTest, ReadFailuresLeaveTheBufferAlone)
{
    struct Case
    {
        std::string path;
        std::string error;
    };
    const std::string missing = (dir / "missing.ngc").string();
    const Case cases[] = {
        {dir.string(), "cannot open '" + dir.string() + "': Is a directory"},
        {missing, "cannot open '" + missing + "': No such file or directory"},
        // Its first bytes are the unmapped page at address 0: the read fails
        // as a failing disk's does, and must not be tried again and again.
        {"/proc/self/mem", "cannot read '/proc/self/mem': Input/output error"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        const ChildAnswer answer = AnswerFromChild([&c] {
            std::string out = "keep";
            std::string err;
            const bool read = ReadFileBytes(c.path, out, &err);
            return std::string(read ? "read" : "refused") + "\n" + out + "\n" + err;
        });
        ASSERT_TRUE(answer.finished) << "the read " << answer.trouble;
        EXPECT_EQ("refused\nkeep\n" + c.error, answer.text);
    }
}

TEST_F(DocFileTest, ExistingPermissionsAreKept)
{
    // Modes the owner may write: a file without write permission is refused,
    // which the saves as an ordinary user check (root may write anything).
    const mode_t modes[] = {0640, 0600, 0755, 0660, 06755};
    for (mode_t m : modes)
    {
        const fs::path p = dir / "prog.ngc";
        Spit(p, "old");
        ASSERT_EQ(0, ::chmod(p.c_str(), m));
        ASSERT_TRUE(WriteFileSafely(p.string(), "new", 3));
        EXPECT_EQ(m, ModeOf(p)) << std::oct << m;
        EXPECT_EQ("new", Slurp(p));
    }
}

TEST_F(DocFileTest, NewFileFollowsTheUmask)
{
    const mode_t saved = ::umask(027);
    const fs::path p = dir / "fresh.ngc";
    bool ok = WriteFileSafely(p.string(), "G0", 2);
    ::umask(saved);
    ASSERT_TRUE(ok);
    // Not the 0600 of the temporary file.
    EXPECT_EQ(0640u, ModeOf(p));
}

TEST_F(DocFileTest, SymbolicLinksAreWrittenThrough)
{
    fs::create_directory(dir / "real");
    const fs::path target = dir / "real" / "part.ngc";
    Spit(target, "old content");
    ASSERT_EQ(0, ::chmod(target.c_str(), 0640));

    // A relative link to a relative link, resolved from each link's own
    // directory rather than from the working directory.
    fs::create_symlink("real/part.ngc", dir / "first.ngc");
    fs::create_directory(dir / "links");
    fs::create_symlink("../first.ngc", dir / "links" / "second.ngc");

    const std::string text = "G1 X5\r\n";
    std::string err;
    ASSERT_TRUE(WriteFileSafely((dir / "links" / "second.ngc").string(), text.data(), text.size(), &err))
        << err;

    EXPECT_TRUE(fs::is_symlink(dir / "links" / "second.ngc"));
    EXPECT_TRUE(fs::is_symlink(dir / "first.ngc"));
    EXPECT_EQ(fs::path("../first.ngc"), fs::read_symlink(dir / "links" / "second.ngc"));
    EXPECT_EQ(text, Slurp(target));
    EXPECT_EQ(0640u, ModeOf(target));
    // The temporary file lived beside the final target, and is gone.
    EXPECT_EQ((std::set<std::string>{"part.ngc"}), Entries(dir / "real"));
    EXPECT_EQ((std::set<std::string>{"second.ngc"}), Entries(dir / "links"));
}

TEST_F(DocFileTest, DanglingLinkCreatesItsTarget)
{
    fs::create_symlink("later.ngc", dir / "link.ngc");
    ASSERT_TRUE(WriteFileSafely((dir / "link.ngc").string(), "M30\n", 4));
    EXPECT_TRUE(fs::is_symlink(dir / "link.ngc"));
    EXPECT_EQ("M30\n", Slurp(dir / "later.ngc"));
}

TEST_F(DocFileTest, FailuresLeaveOldFileAndNoTemporaryFile)
{
    // Target inside a directory that does not exist.
    std::string err;
    EXPECT_FALSE(WriteFileSafely((dir / "nowhere" / "a.ngc").string(), "x", 1, &err));
    EXPECT_FALSE(err.empty());
    EXPECT_FALSE(fs::exists(dir / "nowhere"));

    // A dangling link into a directory that does not exist.
    fs::create_symlink("nowhere/b.ngc", dir / "link.ngc");
    err.clear();
    EXPECT_FALSE(WriteFileSafely((dir / "link.ngc").string(), "x", 1, &err));
    EXPECT_FALSE(err.empty());
    EXPECT_TRUE(fs::is_symlink(dir / "link.ngc"));

    // The target is a directory: it must not be replaced by a file.
    fs::create_directory(dir / "sub.ngc");
    Spit(dir / "sub.ngc" / "inside", "kept");
    err.clear();
    EXPECT_FALSE(WriteFileSafely((dir / "sub.ngc").string(), "x", 1, &err));
    EXPECT_FALSE(err.empty());
    EXPECT_EQ("kept", Slurp(dir / "sub.ngc" / "inside"));

    // A named pipe is no file to save into: neither replaced nor waited on.
    ASSERT_EQ(0, ::mkfifo((dir / "pipe.ngc").c_str(), 0644));
    err.clear();
    EXPECT_FALSE(WriteFileSafely((dir / "pipe.ngc").string(), "x", 1, &err));
    EXPECT_FALSE(err.empty());
    EXPECT_TRUE(fs::is_fifo(dir / "pipe.ngc"));

    // A link loop.
    fs::create_symlink("loop2", dir / "loop1");
    fs::create_symlink("loop1", dir / "loop2");
    EXPECT_FALSE(WriteFileSafely((dir / "loop1").string(), "x", 1));

    EXPECT_EQ((std::set<std::string>{"link.ngc", "sub.ngc", "pipe.ngc", "loop1", "loop2"}), Entries(dir));
}

// Runs one save in a child with a file-size limit, so that the limit does
// not reach the test process. 0: false with a message, 1: true, 2: false
// without a message, 3: the limit could not be set, -1: the child failed.
int SaveUnderSizeLimit(const std::string& path, size_t size, rlim_t limit)
{
    const ChildAnswer answer = AnswerFromChild([&]() -> std::string {
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl = {limit, limit};
        if (::setrlimit(RLIMIT_FSIZE, &rl) != 0)
            return "3";
        const std::string data(size, 'G');
        std::string err;
        bool ok = WriteFileSafely(path, data.data(), data.size(), &err);
        return ok ? "1" : (err.empty() ? "2" : "0");
    });
    return answer.finished ? std::stoi(answer.text) : -1;
}

TEST_F(DocFileTest, FileSizeLimitFailsCleanly)
{
    const fs::path p = dir / "big.ngc";
    const std::string old = "old program\n";
    const rlim_t limit = 16 * 1024;

    // The saves that fit show that the failing one fails because of the
    // limit, not because of the way the child runs.
    struct Case { size_t size; bool fits; };
    const Case cases[] = {
        {64 * 1024, false},     // stopped part-way
        {16 * 1024 + 1, false}, // one byte over
        {16 * 1024, true},      // exactly the limit
        {1024, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.size);
        Spit(p, old);
        EXPECT_EQ(c.fits ? 1 : 0, SaveUnderSizeLimit(p.string(), c.size, limit));
        EXPECT_TRUE(Slurp(p) == (c.fits ? std::string(c.size, 'G') : old));
        EXPECT_EQ((std::set<std::string>{"big.ngc"}), Entries(dir));
    }
}

// Saves onto a small file system of the child's own, mounted where only
// that child sees it: a disk that fills up part-way. The saves that fit show
// that the others fail for want of space, not because of the way they run.
TEST_F(DocFileTest, FullDiskFailsAtOnceAndKeepsTheOldBytes)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a file system of the test's own can only be mounted by root";
    struct Case
    {
        const char* name;
        bool hardLinked;  // written in place, so that both names see the save
        size_t size;
        bool fits;
    };
    const Case cases[] = {
        {"replaced, more than the free space", false, 1u << 20, false},
        {"in place, more than the free space", true, 1u << 20, false},
        {"replaced, fits", false, 16u << 10, true},
        {"in place, fits", true, 16u << 10, true},
    };
    const std::string old = "N10 G01 X1\n";
    const fs::path disk = dir / "disk";
    fs::create_directory(disk);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const ChildAnswer answer = AnswerFromChild([&]() -> std::string {
            // Private first, or the mount could show in the namespace the
            // test runs in.
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("veldo-test", disk.c_str(), "tmpfs", 0, "size=256k") != 0)
                return std::string("unavailable: ") + std::strerror(errno);
            const fs::path file = disk / "part.ngc";
            Spit(file, old);
            if (c.hardLinked && ::link(file.c_str(), (disk / "other.ngc").c_str()) != 0)
                return std::string("no hard link: ") + std::strerror(errno);
            const std::string data(c.size, 'G');
            std::string reason;
            const bool saved = WriteFileSafely(file.string(), data.data(), data.size(), &reason);
            std::string text = saved ? "saved\n" : "refused: " + reason + "\n";
            for (const std::string& name : Entries(disk))
            {
                const std::string bytes = Slurp(disk / name);
                text += name + ": " +
                        (bytes == old    ? "old bytes"
                         : bytes == data ? "new bytes"
                                         : std::to_string(bytes.size()) + " bytes of neither") +
                        "\n";
            }
            return text;
        });
        ASSERT_TRUE(answer.finished) << "the save " << answer.trouble;
        if (answer.text.rfind("unavailable: ", 0) == 0)
            GTEST_SKIP() << "no file system of the test's own to fill (" << answer.text << ")";
        const std::string held = c.fits ? "new bytes\n" : "old bytes\n";
        const std::string expected = (c.fits ? "saved\n" : "refused: No space left on device\n") +
                                     (c.hardLinked ? "other.ngc: " + held : "") + "part.ngc: " + held;
        EXPECT_EQ(expected, answer.text);
    }
}

} // namespace

TEST(LoadPace, ShowsALongLoadInTimeAndAQuickOneNever)
{
    struct Case
    {
        double elapsed;
        unsigned long long done, total;
        bool show;
    };
    // Half a second allowed; sizes in MB.
    const Case cases[] = {
        {0.01, 50, 1000, false},  // too early to judge the pace
        {0.06, 10, 1000, true},   // 1000 MB at this pace takes 6 s
        {0.06, 100, 100, false},  // already done
        {0.40, 100, 100, false},  // done before it was first looked at, late
        {0.20, 90, 100, false},   // will end at about 0.22 s
        {0.29, 99, 100, false},
        {0.30, 99, 100, true},    // the last moment to be on screen in time
        {0.40, 5, 0, true},       // size unknown: shown once it takes long
        {0.10, 5, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.elapsed) + " s, " + std::to_string(c.done) + " of " +
                     std::to_string(c.total));
        EXPECT_EQ(c.show, LoadPace(0.5).ShowNow(c.elapsed, c.done << 20, c.total << 20));
    }
    LoadPace pace;
    EXPECT_TRUE(pace.UpdateNow(0.3));
    EXPECT_FALSE(pace.UpdateNow(0.33));
    EXPECT_TRUE(pace.UpdateNow(0.36));
}

TEST_F(DocFileTest, ReadingInPiecesHandsOnEveryByteInOrder)
{
    std::string bytes(3 * 256 * 1024 + 17, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 251);
    const fs::path file = dir / "pieces.ngc";
    Spit(file, bytes);
    std::string got;
    size_t reported = 0;
    int pieces = 0;
    const FileReadResult read = ReadFilePieces(
        file.string(), FileReadLimits(), [&](size_t size) { reported = size; },
        [&](const char* p, size_t n) {
            got.append(p, n);
            ++pieces;
        });
    ASSERT_TRUE(read.ok) << read.reason;
    EXPECT_EQ(bytes.size(), reported);
    EXPECT_TRUE(got == bytes);
    EXPECT_GE(pieces, 4);

    FileReadLimits small;
    small.maxSize = bytes.size() - 1;
    const FileReadResult tooLarge = ReadFilePieces(file.string(), small, nullptr, [](const char*, size_t) {});
    EXPECT_FALSE(tooLarge.ok);
    EXPECT_EQ("too large to edit", tooLarge.reason);
    FileReadLimits regular;
    regular.regularOnly = true;
    const FileReadResult device = ReadFilePieces("/dev/null", regular, nullptr, [](const char*, size_t) {});
    EXPECT_FALSE(device.ok);
    EXPECT_EQ("a device, not a file", device.reason);
}

// Names in dir that are no regular file, each with the refusal it earns.
struct NotAFileCase
{
    const char* name;
    fs::path path;
    const char* reason;
};

std::vector<NotAFileCase> MakeThingsThatAreNoFile(const fs::path& dir, int& sock)
{
    std::vector<NotAFileCase> cases;
    EXPECT_EQ(0, ::mkfifo((dir / "pipe.ngc").c_str(), 0666));
    cases.push_back({"a named pipe", dir / "pipe.ngc", "a named pipe, not a file"});
    // A node of its own for /dev/null: no other opener of the system's node
    // can be taken for the save.
    if (::mknod((dir / "device.ngc").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0)
        cases.push_back({"a device", dir / "device.ngc", "a device, not a file"});
    sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::strncpy(sa.sun_path, (dir / "socket.ngc").c_str(), sizeof sa.sun_path - 1);
    EXPECT_EQ(0, ::bind(sock, reinterpret_cast<sockaddr*>(&sa), sizeof sa));
    cases.push_back({"a socket", dir / "socket.ngc", "a socket, not a file"});
    fs::create_directory(dir / "folder.ngc");
    cases.push_back({"a folder", dir / "folder.ngc", "a folder, not a file"});
    fs::create_symlink("pipe.ngc", dir / "link-to-pipe.ngc");
    cases.push_back({"a link to a named pipe", dir / "link-to-pipe.ngc", "a named pipe, not a file"});
    return cases;
}

// Runs f in a child that the kernel ends after a while: a call that would
// wait for ever fails instead of hanging the tests. Exit code of f, or -1
// when it was ended.
int InChildWithDeadline(const std::function<int()>& f)
{
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        ::alarm(60);
        _exit(f());
    }
    int st = 0;
    if (pid < 0 || ::waitpid(pid, &st, 0) != pid || !WIFEXITED(st))
        return -1;
    return WEXITSTATUS(st);
}

TEST_F(DocFileTest, WhatIsNoFileIsRefusedBeforeItIsOpened)
{
    int sock = -1;
    const std::vector<NotAFileCase> cases = MakeThingsThatAreNoFile(dir, sock);
    // A reader on the pipe, so that a save that opened it without blocking
    // would get it.
    const int reader = ::open((dir / "pipe.ngc").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    for (const NotAFileCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        OpenWatch watch(c.path);
        FileReadLimits editor;
        editor.regularOnly = true;
        std::string reason;
        // The child reports the reason through its exit code: 0 refused
        // with the expected reason, 1 refused otherwise, 2 read.
        const int read = InChildWithDeadline([&] {
            const FileReadResult r = ReadFilePieces(c.path.string(), editor, nullptr, [](const char*, size_t) {});
            return r.ok ? 2 : (r.reason == c.reason && !r.opened ? 0 : 1);
        });
        EXPECT_EQ(0, read) << "read: -1 hung, 1 another reason, 2 read";
        const SaveResult saved = SaveFileBytes(c.path.string(), "G01\n", 4);
        EXPECT_FALSE(saved.ok);
        EXPECT_EQ(c.reason, saved.reason);
        EXPECT_FALSE(watch.Opened()) << "looked at, never opened";
    }
    ::close(reader);
    ::close(sock);
    EXPECT_TRUE(fs::is_fifo(dir / "pipe.ngc"));
    EXPECT_TRUE(fs::is_directory(dir / "folder.ngc"));
}

TEST_F(DocFileTest, StampsTellAChangedFile)
{
    const fs::path p = dir / "part.ngc";
    Spit(p, "G01\n");
    const FileReadResult read = ReadFilePieces(p.string(), FileReadLimits(), nullptr, [](const char*, size_t) {});
    ASSERT_TRUE(read.ok);
    EXPECT_TRUE(read.stamp.known && read.stamp.exists);
    EXPECT_EQ(StampOf(p.string()), read.stamp);
    ASSERT_EQ(0, ::chmod(p.c_str(), 0600));
    EXPECT_EQ(StampOf(p.string()), read.stamp) << "a new mode is no change";

    const SaveResult saved = SaveFileBytes(p.string(), "G01\nG02\n", 8);
    ASSERT_TRUE(saved.ok) << saved.reason;
    EXPECT_EQ(StampOf(p.string()), saved.stamp) << "the save's own stamp";
    {
        std::ofstream append(p, std::ios::binary | std::ios::app);
        append << "X";
    }
    EXPECT_NE(StampOf(p.string()), saved.stamp);
    const FileStamp missing = StampOf((dir / "none.ngc").string());
    EXPECT_TRUE(missing.known);
    EXPECT_FALSE(missing.exists);
}

TEST(ReadableFileName, ShowsStrayBytesAsTheirWindows1252Characters)
{
    const struct
    {
        std::string bytes, shown;
    } cases[] = {
        {"Teil.ngc", "Teil.ngc"},
        {"Teil\xc3\xa4.ngc", "Teil\xc3\xa4.ngc"},      // UTF-8 stays
        {"Teil\xe4.ngc", "Teil\xc3\xa4.ngc"},          // Latin-1 umlaut
        {"\x80 \x9f", "\xe2\x82\xac \xc5\xb8"},         // euro sign, Y diaeresis
        {"\x81", "\xef\xbf\xbd"},                       // no character in Windows-1252
        {"a\nb", "a\xef\xbf\xbd" "b"},                   // no line break in a title
        {"\xc0\xaf", "\xc3\x80\xc2\xaf"},               // overlong: two stray bytes
        {"\xed\xa0\x80", "\xc3\xad\xc2\xa0\xe2\x82\xac"}, // a surrogate is no UTF-8
        {"\xef\xbc\xa7" "01.ngc", "\xef\xbc\xa7" "01.ngc"},  // fullwidth G, lead byte EF
        {"\xdf\xbf \xef\xbf\xbf \xf4\x8f\xbf\xbf", "\xdf\xbf \xef\xbf\xbf \xf4\x8f\xbf\xbf"},  // the last 2-, 3-, 4-byte
        {"\xf4\x90\x80\x80", "\xc3\xb4\xef\xbf\xbd\xe2\x82\xac\xe2\x82\xac"},  // past U+10FFFF: four stray bytes, 90 undefined
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.shown, ReadableFileName(c.bytes)) << c.bytes;
}


namespace {

// Every extended attribute of a file (its access list among them), by name.
std::map<std::string, std::string> Attributes(const fs::path& p)
{
    std::map<std::string, std::string> all;
    std::string names(65536, '\0');
    const ssize_t n = ::llistxattr(p.c_str(), &names[0], names.size());
    for (ssize_t at = 0; at < n;)
    {
        const std::string name(names.c_str() + at);
        std::string value(65536, '\0');
        const ssize_t len = ::lgetxattr(p.c_str(), name.c_str(), &value[0], value.size());
        value.resize(len > 0 ? static_cast<size_t>(len) : 0);
        all[name] = value;
        at += static_cast<ssize_t>(name.size()) + 1;
    }
    return all;
}

ino_t InodeOf(const fs::path& p)
{
    struct stat st {};
    EXPECT_EQ(0, ::stat(p.c_str(), &st));
    return st.st_ino;
}

bool HaveAccessListTools()
{
    return std::system("command -v setfacl >/dev/null && command -v setfattr >/dev/null") == 0;
}

int Shell(const std::string& command)
{
    return std::system(command.c_str());
}

// The save as the user `nobody`, in a child; the cache folder it may use
// (or none) is given, as a user has one of their own.
SaveResult SaveAsNobody(const fs::path& p, const std::string& data, const std::string& cacheHome)
{
    SaveResult result;
    const passwd* pw = ::getpwnam("nobody");
    int fds[2];
    if (!pw || ::pipe(fds) != 0)
    {
        result.reason = "no user nobody";
        return result;
    }
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        ::close(fds[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(pw->pw_gid) != 0 || ::setuid(pw->pw_uid) != 0)
            _exit(3);
        ::setenv("XDG_CACHE_HOME", cacheHome.c_str(), 1);
        ::setenv("HOME", "/nonexistent", 1);
        const SaveResult r = SaveFileBytes(p.string(), data.data(), data.size());
        const std::string out = std::string(r.ok ? "1" : "0") + "\n" + r.reason + "\n" + r.keptCopy + "\n";
        _exit(::write(fds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size()) ? 0 : 4);
    }
    ::close(fds[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int st = 0;
    ::waitpid(pid, &st, 0);
    const size_t first = text.find('\n');
    const size_t second = text.find('\n', first + 1);
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0 || second == std::string::npos)
    {
        result.reason = "the child as nobody failed";
        return result;
    }
    result.ok = text[0] == '1';
    result.reason = text.substr(first + 1, second - first - 1);
    result.keptCopy = text.substr(second + 1, text.size() - second - 2);
    return result;
}

} // namespace

// The replacement file carries the old one's access list and attributes; a
// save as root may set every kind.
TEST_F(DocFileTest, ASaveKeepsAccessListsAndAttributes)
{
    if (::geteuid() != 0 || !HaveAccessListTools())
        GTEST_SKIP() << "needs root and setfacl/setfattr (packages acl, attr)";
    const fs::path p = dir / "part.ngc";
    const struct
    {
        const char* name;
        const char* command;  // F: the file, D: its folder
    } cases[] = {
        {"a user attribute", "setfattr -n user.partno -v 4711 F"},
        {"a named user in the access list", "setfacl -m u:nobody:rw- F"},
        {"a group whose write the mask withholds", "setfacl -m g:nogroup:rw-,m::r-- F"},
        {"a security attribute", "setfattr -n security.veldo -v kept F"},
        {"list and attributes", "setfacl -m u:nobody:rw- F && setfattr -n user.partno -v 4711 F"},
        {"a folder's default list the file never had", "setfacl -d -m u:nobody:rwx D"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Shell("setfacl -b -k '" + dir.string() + "'");
        fs::remove(p);
        Spit(p, "old");
        ASSERT_EQ(0, ::chmod(p.c_str(), 0640));
        std::string command = c.command;
        for (size_t at; (at = command.find(" F")) != std::string::npos;)
            command.replace(at, 2, " '" + p.string() + "'");
        for (size_t at; (at = command.find(" D")) != std::string::npos;)
            command.replace(at, 2, " '" + dir.string() + "'");
        ASSERT_EQ(0, Shell(command)) << command;
        const auto before = Attributes(p);
        const mode_t mode = ModeOf(p);
        const ino_t inode = InodeOf(p);

        std::string err;
        ASSERT_TRUE(WriteFileSafely(p.string(), "new", 3, &err)) << err;
        EXPECT_EQ("new", Slurp(p));
        EXPECT_NE(inode, InodeOf(p)) << "replaced whole";
        EXPECT_EQ(before, Attributes(p));
        EXPECT_EQ(mode, ModeOf(p)) << std::oct << ModeOf(p) << ": the group bits are the list's mask";
        EXPECT_EQ((std::set<std::string>{"part.ngc"}), Entries(dir));
    }
    Shell("setfacl -b -k '" + dir.string() + "'");
}

// As an ordinary user: what the user may set is carried over; a file with
// an attribute that the user may not set is written in place, keeping it;
// a save in place keeps a copy of the old bytes, in the user's cache folder
// when the file's own folder cannot be written, and fails before a byte
// changes when there is none.
TEST_F(DocFileTest, AnOrdinaryUsersSaveKeepsAccessRulesAndACopy)
{
    const passwd* pw = ::getpwnam("nobody");
    if (::geteuid() != 0 || !pw || !HaveAccessListTools())
        GTEST_SKIP() << "needs root (to become nobody), the user nobody and setfacl/setfattr";
    ASSERT_EQ(0, ::chmod(dir.c_str(), 0755));
    const fs::path cache = dir / "cache";
    fs::create_directory(cache);
    ASSERT_EQ(0, ::chown(cache.c_str(), pw->pw_uid, pw->pw_gid));
    const fs::path noCache = dir / "root-only";
    fs::create_directory(noCache);

    enum class Expect { Replaced, InPlace, Refused };
    const struct
    {
        const char* name;
        bool folderWritable;
        const char* command;
        const fs::path* cacheHome;
        Expect expect;
    } cases[] = {
        {"own list and attribute", true, "setfacl -m u:root:rw- F && setfattr -n user.partno -v 4711 F", &cache,
         Expect::Replaced},
        {"a security attribute only root may set", true, "setfattr -n security.veldo -v kept F", &cache,
         Expect::InPlace},
        {"a folder the user may not write", false, "true", &cache, Expect::InPlace},
        {"nowhere to keep a copy", false, "true", &noCache, Expect::Refused},
    };
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir / ("case" + std::to_string(n++));
        fs::create_directory(folder);
        const fs::path p = folder / "part.ngc";
        Spit(p, "old program\n");
        ASSERT_EQ(0, ::chown(p.c_str(), pw->pw_uid, pw->pw_gid));
        ASSERT_EQ(0, ::chmod(p.c_str(), 0644));
        if (c.folderWritable)
        {
            ASSERT_EQ(0, ::chown(folder.c_str(), pw->pw_uid, pw->pw_gid));
        }
        std::string command = c.command;
        for (size_t at; (at = command.find(" F")) != std::string::npos;)
            command.replace(at, 2, " '" + p.string() + "'");
        ASSERT_EQ(0, Shell(command)) << command;
        const auto before = Attributes(p);
        const ino_t inode = InodeOf(p);

        const SaveResult saved = SaveAsNobody(p, "new program\n", c.cacheHome->string());
        EXPECT_EQ(c.expect != Expect::Refused, saved.ok) << saved.reason;
        EXPECT_EQ(c.expect == Expect::Refused ? "old program\n" : "new program\n", Slurp(p));
        EXPECT_EQ(before, Attributes(p));
        if (c.expect == Expect::Replaced)
            EXPECT_NE(inode, InodeOf(p));
        else
            EXPECT_EQ(inode, InodeOf(p));
        if (c.expect == Expect::Refused)
        {
            EXPECT_EQ(0u, saved.reason.rfind("no copy of the old file can be kept: ", 0)) << saved.reason;
        }
        EXPECT_EQ((std::set<std::string>{"part.ngc"}), Entries(folder)) << "no copy left behind";
        if (fs::exists(cache / "veldo"))
        {
            EXPECT_TRUE(Entries(cache / "veldo").empty()) << "no copy left in the cache";
        }
    }
}

// A save in place that fails part-way: the old bytes go back, or, where
// even that fails, the copy that holds them is named.
TEST_F(DocFileTest, AnInPlaceSaveThatFailsPartWayKeepsTheOldBytes)
{
    const fs::path p = dir / "part.ngc";
    const std::string old = "N10 G01 X1\nN20 G01 X2\n";
    const std::string text = "N10 G01 X5\nN20 G01 X6\nN30 M30\n";
    const struct
    {
        const char* name;
        int faults;  // 1: the write fails; 2: putting the old bytes back fails too
    } cases[] = {{"no fault", 0}, {"the write fails", 1}, {"putting back fails too", 2}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (const auto& e : fs::directory_iterator(dir))
            fs::remove(e.path());
        Spit(p, old);
        // A second name makes the save write in place.
        fs::create_hard_link(p, dir / "other.ngc");
        InjectInPlaceWriteFault(7, EIO, c.faults);
        const SaveResult saved = SaveFileBytes(p.string(), text.data(), text.size());
        InjectInPlaceWriteFault(0, 0, 0);
        EXPECT_EQ(c.faults == 0, saved.ok);
        EXPECT_EQ(2u, fs::hard_link_count(p)) << "written in place";
        if (c.faults == 0)
        {
            EXPECT_EQ(text, Slurp(p));
            EXPECT_EQ((std::set<std::string>{"part.ngc", "other.ngc"}), Entries(dir));
        }
        else if (c.faults == 1)
        {
            EXPECT_EQ("Input/output error", saved.reason);
            EXPECT_EQ(old, Slurp(p)) << "the old bytes went back";
            EXPECT_TRUE(saved.keptCopy.empty());
            // Putting them back moved the file's time: the result stamps
            // the file as it is now, so that the next save finds it as known.
            EXPECT_EQ(StampOf(p.string()), saved.stamp);
            EXPECT_TRUE(FileUnchanged(p.string(), saved.stamp, saved.contentHash));
            EXPECT_EQ(ContentHash::Of(old.data(), old.size()), saved.contentHash);
            EXPECT_EQ((std::set<std::string>{"part.ngc", "other.ngc"}), Entries(dir));
        }
        else
        {
            ASSERT_FALSE(saved.keptCopy.empty());
            EXPECT_EQ(dir.string() + "/.part.ngc.old-", saved.keptCopy.substr(0, saved.keptCopy.size() - 6));
            EXPECT_EQ(old, Slurp(saved.keptCopy)) << "the copy holds the old bytes";
            std::string reason;
            Spit(p, old);
            InjectInPlaceWriteFault(7, EIO, 2);
            EXPECT_FALSE(WriteFileSafely(p.string(), text.data(), text.size(), &reason));
            InjectInPlaceWriteFault(0, 0, 0);
            EXPECT_NE(std::string::npos, reason.find("the old text is kept in '" + dir.string() + "/.part.ngc.old-"))
                << reason;
        }
    }
}

// A new program's name that another program takes while the save writes:
// theirs is not replaced, and the caller learns why, to ask the user.
TEST_F(DocFileTest, ANewFileNeverReplacesOneMadeWhileItWasWritten)
{
    const fs::path p = dir / "part.ngc";
    const std::string ours = "N10 G01 X1\n";
    const std::string theirs = "(theirs)\n";
    const struct
    {
        const char* name;
        bool existed;  // the name led to a file when the save began
        bool taken;    // another program writes that name before the rename
        bool saved;
    } cases[] = {
        {"a new name nobody takes", false, false, true},
        {"a new name taken meanwhile", false, true, false},
        {"an existing file rewritten meanwhile", true, true, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        fs::remove(p);
        if (c.existed)
            Spit(p, "old\n");
        if (c.taken)
            SetBeforeRenameHookForTests([&](const std::string& target) {
                EXPECT_EQ(p.string(), target);
                Spit(target, theirs);
            });
        const SaveResult saved = SaveFileBytes(p.string(), ours.data(), ours.size());
        SetBeforeRenameHookForTests(nullptr);
        EXPECT_EQ(c.saved, saved.ok) << saved.reason;
        EXPECT_EQ(!c.saved, saved.nameTaken);
        EXPECT_EQ(c.saved ? ours : theirs, Slurp(p));
        if (c.saved)
        {
            EXPECT_EQ(StampOf(p.string()), saved.stamp);
            EXPECT_EQ(ContentHash::Of(ours.data(), ours.size()), saved.contentHash);
        }
        EXPECT_EQ((std::set<std::string>{"part.ngc"}), Entries(dir)) << "no temporary file left";
    }
}

// A file put in the place of the one just looked at, between the look and
// the open, is refused by the read and by the save alike.
TEST_F(DocFileTest, AFileSwappedInBetweenTheLookAndTheOpenIsRefused)
{
    const fs::path p = dir / "part.ngc";
    const fs::path other = dir / "other.ngc";
    enum class Swap { File, Pipe };
    const struct
    {
        const char* name;
        bool save;
        Swap swap;
        const char* reason;
    } cases[] = {
        {"read, another regular file", false, Swap::File, "replaced while it was opened"},
        {"save, another regular file", true, Swap::File, "replaced while it was saved"},
        {"read, a named pipe", false, Swap::Pipe, "a named pipe, not a file"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (const auto& e : fs::directory_iterator(dir))
            fs::remove(e.path());
        Spit(p, "G01\n");
        SetLookedAtHookForTests([&](const std::string& looked) {
            if (looked != p.string())
                return;
            if (c.swap == Swap::File)
            {
                Spit(other, "(theirs)\n");
                fs::rename(other, p);
            }
            else
            {
                fs::remove(p);
                EXPECT_EQ(0, ::mkfifo(p.c_str(), 0644));
            }
        });
        FileReadLimits limits;
        limits.regularOnly = true;
        std::string reason;
        bool done = false;
        if (c.save)
        {
            const SaveResult saved = SaveFileBytes(p.string(), "G02\n", 4);
            done = saved.ok;
            reason = saved.reason;
        }
        else
        {
            const FileReadResult read = ReadFilePieces(p.string(), limits, nullptr, [](const char*, size_t) {});
            done = read.ok;
            reason = read.reason;
        }
        SetLookedAtHookForTests(nullptr);
        EXPECT_FALSE(done);
        EXPECT_EQ(c.reason, reason);
        if (c.swap == Swap::File)
        {
            EXPECT_EQ("(theirs)\n", Slurp(p)) << "the file put there is left alone";
        }
    }
}

// The loop that puts a kept copy back: it must end however errno stood when
// the save began, and a copy that cannot be read back is named.
TEST_F(DocFileTest, PuttingTheOldBytesBackEndsAndNamesTheCopyWhenItCannot)
{
    const fs::path p = dir / "part.ngc";
    const std::string old = "N10 G01 X1\n";
    const std::string text = "N10 G01 X5\nN20 M30\n";
    const struct
    {
        const char* name;
        int readFaults;  // reads of the copy that fail while it is put back
        bool putBack;
    } cases[] = {{"errno holds EINTR from before", 0, true}, {"the copy cannot be read back", 1, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (const auto& e : fs::directory_iterator(dir))
            fs::remove(e.path());
        Spit(p, old);
        fs::create_hard_link(p, dir / "other.ngc");  // written in place
        const ChildAnswer answer = AnswerFromChild(
            [&]() -> std::string {
                InjectInPlaceWriteFault(7, EIO, 1);
                InjectPutBackReadFault(EIO, c.readFaults);
                errno = EINTR;
                const SaveResult saved = SaveFileBytes(p.string(), text.data(), text.size());
                return saved.reason + "\n" + saved.keptCopy;
            },
            30);
        ASSERT_TRUE(answer.finished) << "the save " << answer.trouble;
        const std::string reason = answer.text.substr(0, answer.text.find('\n'));
        const std::string kept = answer.text.substr(answer.text.find('\n') + 1);
        EXPECT_EQ("Input/output error", reason);
        if (c.putBack)
        {
            EXPECT_EQ(old, Slurp(p));
            EXPECT_EQ("", kept);
        }
        else
        {
            ASSERT_EQ(dir.string() + "/.part.ngc.old-", kept.substr(0, kept.size() - 6));
            EXPECT_EQ(old, Slurp(kept)) << "the named copy holds the old bytes";
        }
    }
}

// Links followed only where the kernel follows them for this user: with
// fs.protected_symlinks on (Debian's default; set for this test alone and
// put back however it ends), a link another user planted in a sticky folder
// open to all leads a save nowhere; the user's own link there still works.
TEST_F(DocFileTest, ALinkAnotherUserPlantedInASharedFolderLeadsASaveNowhere)
{
    struct User
    {
        uid_t uid;
        gid_t gid;
    };
    // Copied at once: getpwnam answers in a buffer that its next call reuses.
    const passwd* pw = ::getpwnam("nobody");
    const User victimUser = pw ? User{pw->pw_uid, pw->pw_gid} : User{0, 0};
    pw = ::getpwnam("daemon");
    const User planterUser = pw ? User{pw->pw_uid, pw->pw_gid} : User{0, 0};
    if (::geteuid() != 0 || victimUser.uid == 0 || planterUser.uid == 0)
        GTEST_SKIP() << "needs root and the users nobody and daemon";
    const User* victim = &victimUser;
    const User* planter = &planterUser;
    const char* const kSetting = "/proc/sys/fs/protected_symlinks";
    const std::string before = Slurp(kSetting);
    struct Restore
    {
        std::string value;
        ~Restore() { Spit("/proc/sys/fs/protected_symlinks", value); }
    } restore{before};
    Spit(kSetting, "1\n");
    if (Slurp(kSetting) != "1\n")
        GTEST_SKIP() << "fs.protected_symlinks cannot be set here";

    ASSERT_EQ(0, ::chmod(dir.c_str(), 0755));
    const fs::path shared = dir / "shared";
    fs::create_directory(shared);
    ASSERT_EQ(0, ::chmod(shared.c_str(), 01777));
    const fs::path own = dir / "own";
    fs::create_directory(own);
    ASSERT_EQ(0, ::chown(own.c_str(), victim->uid, victim->gid));
    const fs::path mine = own / "mine.ngc";

    const struct
    {
        const char* name;
        const User* linkOwner;
        bool targetExists;
        bool followed;
    } cases[] = {
        {"another user's link to the user's file", planter, true, false},
        {"another user's dangling link", planter, false, false},
        {"the user's own link", victim, true, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        fs::remove(mine);
        if (c.targetExists)
        {
            Spit(mine, "(mine)\n");
            ASSERT_EQ(0, ::chown(mine.c_str(), victim->uid, victim->gid));
        }
        const fs::path link = shared / "part.ngc";
        fs::remove(link);
        fs::create_symlink(mine, link);
        ASSERT_EQ(0, ::lchown(link.c_str(), c.linkOwner->uid, c.linkOwner->gid));

        const SaveResult saved = SaveAsNobody(link, "G01\n", (dir / "cache").string());
        EXPECT_EQ(c.followed, saved.ok) << saved.reason;
        if (c.followed)
        {
            EXPECT_EQ("G01\n", Slurp(mine));
        }
        else
        {
            EXPECT_EQ("Permission denied", saved.reason);
            EXPECT_EQ(c.targetExists, fs::exists(mine));
            if (c.targetExists)
            {
                EXPECT_EQ("(mine)\n", Slurp(mine));
            }
        }
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ((std::set<std::string>{"part.ngc"}), Entries(shared));
    }
}

// A new file in a folder with a default access list comes out exactly as a
// plain open(..., O_CREAT, 0666) makes one there: the kernel then ignores
// the umask, and so must the save.
TEST_F(DocFileTest, ANewFileGetsTheModeAndListAnOpenGivesItThere)
{
    const passwd* pw = ::getpwnam("nobody");
    if (::geteuid() != 0 || !pw || !HaveAccessListTools())
        GTEST_SKIP() << "needs root (to become nobody), the user nobody and setfacl";
    ASSERT_EQ(0, ::chmod(dir.c_str(), 0755));
    const struct
    {
        const char* name;
        const char* list;  // the folder's default access list, or none
    } cases[] = {
        {"closed to group and others", "u::rwx,g::---,o::---"},
        {"naming another user", "u::rwx,u:daemon:rw-,g::r-x,o::---"},
        {"no default list", nullptr},
    };
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir / ("case" + std::to_string(n++));
        fs::create_directory(folder);
        ASSERT_EQ(0, ::chown(folder.c_str(), pw->pw_uid, pw->pw_gid));
        if (c.list)
        {
            ASSERT_EQ(0, Shell(std::string("setfacl -d -m ") + c.list + " '" + folder.string() + "'"));
        }
        const ChildAnswer answer = AnswerFromChild([&]() -> std::string {
            if (::setgroups(0, nullptr) != 0 || ::setgid(pw->pw_gid) != 0 || ::setuid(pw->pw_uid) != 0)
                return "no nobody";
            ::umask(022);
            const int fd = ::open((folder / "plain.ngc").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0)
                return std::string("no plain file: ") + std::strerror(errno);
            ::close(fd);
            const SaveResult saved = SaveFileBytes((folder / "part.ngc").string(), "G01\n", 4);
            return saved.ok ? "saved" : saved.reason;
        });
        ASSERT_TRUE(answer.finished) << answer.trouble;
        ASSERT_EQ("saved", answer.text);
        EXPECT_EQ(ModeOf(folder / "plain.ngc"), ModeOf(folder / "part.ngc")) << std::oct << ModeOf(folder / "part.ngc");
        EXPECT_EQ(Attributes(folder / "plain.ngc"), Attributes(folder / "part.ngc"));
        EXPECT_EQ("G01\n", Slurp(folder / "part.ngc"));
    }
}

// On a clock of whole seconds a stamp taken within its file's second proves
// nothing by itself: the bytes confirm it, read again. One taken later is
// trusted as it is, without reading a byte of what may be a huge file.
TEST_F(DocFileTest, AStampWithinItsFilesSecondIsConfirmedByTheBytes)
{
    WholeSecondDisk disk(dir / "whole");
    if (!disk.Ready())
        GTEST_SKIP() << "no file system of whole seconds here: " << disk.Why();
    const fs::path p = disk.Path() / "part.ngc";
    const std::string text = "N10 G01 X1\nN20 G01 Y2\n";
    const struct
    {
        const char* name;
        bool saved;     // the stamp is a save's; else a read's
        int age;        // seconds the file's time lies behind the read
        bool rewritten; // another program rewrites it within its second
        bool racy;
        bool unchanged;
    } cases[] = {
        {"read within its second, left alone", false, 0, false, true, true},
        {"read within its second, rewritten within it", false, 0, true, true, false},
        {"saved within its second, rewritten within it", true, 0, true, true, false},
        {"read ten seconds after its time", false, 10, false, false, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        FileStamp stamp;
        std::uint64_t hash = 0;
        bool sameSecond = false;
        // A second that turns before the rewrite leaves a stamp that tells
        // by itself: the case goes again.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        do
        {
            Spit(p, c.saved ? "old\n" : text);
            if (c.age > 0)
            {
                const struct timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - c.age, 0}};
                ASSERT_EQ(0, ::utimensat(AT_FDCWD, p.c_str(), times, 0));
            }
            if (c.saved)
            {
                const SaveResult saved = SaveFileBytes(p.string(), text.data(), text.size());
                ASSERT_TRUE(saved.ok) << saved.reason;
                stamp = saved.stamp;
                hash = saved.contentHash;
            }
            else
            {
                const FileReadResult read = ReadFilePieces(p.string(), FileReadLimits(), nullptr,
                                                           [](const char*, size_t) {});
                ASSERT_TRUE(read.ok) << read.reason;
                stamp = read.stamp;
                hash = read.contentHash;
            }
            if (!c.rewritten)
                break;
            std::string theirs;
            sameSecond = RewriteKeepingTheStamp(p, theirs);
            ASSERT_FALSE(theirs.empty()) << "the other program could not rewrite the file";
        } while (!sameSecond && std::chrono::steady_clock::now() < deadline);
        ASSERT_EQ(c.rewritten, sameSecond) << "no rewrite fell within the second of the file's clock";
        EXPECT_EQ(c.racy, stamp.racy);
        EXPECT_EQ(StampOf(p.string()), stamp) << "the marks alone cannot tell";
        const OpenWatch watch(p);
        EXPECT_EQ(c.unchanged, FileUnchanged(p.string(), stamp, hash));
        EXPECT_EQ(c.racy, watch.Opened()) << "the bytes are read again only where the stamp is racy";
    }
}
