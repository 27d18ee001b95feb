#include "editor/docfile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sched.h>
#include <set>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
    fs::path dir;

    void SetUp() override
    {
        char tmpl[] = "/tmp/docfile_test.XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(tmpl));
        dir = tmpl;
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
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
    EXPECT_EQ("not a regular file", device.reason);
}
