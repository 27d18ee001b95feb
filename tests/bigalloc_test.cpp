// The program's large-block allocator: pages a loader announces are faulted
// in ahead of it, the room beyond is left alone, and blocks prepared for a
// program named on the command line are handed to the load or given back.
//
// The allocator replaces operator new in this executable as it does in the
// program. The start-up case runs this executable again with a file as its
// one argument, as the program is started.
#include "common/fillhint.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const std::size_t kMB = 1u << 20;
const std::size_t kPage = 4096;
// A sanitizer build's malloc writes the start of each block.
const std::size_t kHead = 2 * kPage;

// How many of the whole pages in [from, to) are in memory.
std::size_t ResidentPages(const char* from, const char* to)
{
    const auto a = (reinterpret_cast<std::uintptr_t>(from) + kPage - 1) & ~(kPage - 1);
    const auto b = reinterpret_cast<std::uintptr_t>(to) & ~(kPage - 1);
    if (b <= a)
        return 0;
    std::vector<unsigned char> in((b - a) / kPage);
    if (mincore(reinterpret_cast<void*>(a), b - a, in.data()) != 0)
        return 0;
    std::size_t n = 0;
    for (unsigned char c : in)
        n += c & 1;
    return n;
}

std::size_t WholePages(const char* from, const char* to)
{
    const auto a = (reinterpret_cast<std::uintptr_t>(from) + kPage - 1) & ~(kPage - 1);
    const auto b = reinterpret_cast<std::uintptr_t>(to) & ~(kPage - 1);
    return b > a ? (b - a) / kPage : 0;
}

template <typename Condition>
bool WaitFor(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        usleep(2000);
    }
    return true;
}

bool AllResident(const char* from, const char* to)
{
    return ResidentPages(from, to) == WholePages(from, to);
}

TEST(LargeBlocks, TheAnnouncedFillIsFaultedInAheadAndNothingElse)
{
    const std::size_t fill = 96 * kMB;
    const std::size_t size = 160 * kMB;
    char* plain = new char[size];  // no fill announced: left to its writer
    char* block;
    {
        const ExpectedFill expected(fill);
        block = new char[size];
    }
    // The loader writes while the worker faults pages in: no byte may change.
    for (std::size_t i = 0; i < kMB; ++i)
        block[i] = static_cast<char>('A' + i % 26);

    // The last huge page of the fill may reach past it.
    const char* fillEnd = block + fill - 2 * kMB;
    ASSERT_TRUE(WaitFor([&] { return AllResident(block, fillEnd); }))
        << ResidentPages(block, fillEnd) << " of " << WholePages(block, fillEnd) << " pages in memory";
    EXPECT_EQ(0u, ResidentPages(block + fill + 2 * kMB, block + size)) << "the room was faulted in";
    EXPECT_EQ(0u, ResidentPages(plain + kHead, plain + size)) << "a block without an announced fill";
    for (std::size_t i = 0; i < kMB; ++i)
        ASSERT_EQ(static_cast<char>('A' + i % 26), block[i]) << "at " << i;
    for (std::size_t i = kMB; i < fill; i += 4093)
        ASSERT_EQ(0, block[i]) << "at " << i;
    delete[] block;
    delete[] plain;
}

TEST(LargeBlocks, BlocksFreedWhileTheyAreFaultedInStayFreed)
{
    // Each block goes back at once, while the worker is still at it; the
    // next block of the same size is likely the same address.
    for (int round = 0; round < 6; ++round) {
        const ExpectedFill expected(512 * kMB);
        char* block = new char[512 * kMB];
        block[0] = 1;
        delete[] block;
    }
    // A block announced afterwards is still served: the worker survived.
    const ExpectedFill expected(64 * kMB);
    char* block = new char[80 * kMB];
    EXPECT_TRUE(WaitFor([&] { return AllResident(block, block + 62 * kMB); }));
    delete[] block;
}

long ResidentKB()
{
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1)
            break;
    std::fclose(f);
    return kb;
}

// In a child started with `file` as its only argument. Returns a failure
// message, or an empty string.
std::string StartUpChild(const char* file, const char* mode)
{
    struct stat st;
    if (::stat(file, &st) != 0)
        return "no file";
    const std::size_t fileBytes = static_cast<std::size_t>(st.st_size);
    const std::size_t room = EditorBufferRoom(fileBytes);
    if (std::strcmp(mode, "load") == 0) {
        // The editor's two buffers come out faulted in up to the file's
        // size without anyone writing them; a third of the same size is an
        // ordinary fresh block.
        char* text = new char[room];
        char* styles = new char[room];
        char* third = new char[room];
        const char* textEnd = text + fileBytes - 2 * kMB;
        const char* stylesEnd = styles + fileBytes - 2 * kMB;
        if (!WaitFor([&] { return AllResident(text, textEnd) && AllResident(styles, stylesEnd); }))
            return "the prepared blocks were not faulted in";
        if (ResidentPages(text + fileBytes + 2 * kMB, text + room) != 0)
            return "the room of a prepared block was faulted in";
        if (ResidentPages(third + kHead, third + room) != 0)
            return "a block beyond the prepared ones was faulted in";
        ReleaseUnclaimedBlocks();  // nothing left to give back
        delete[] text;
        delete[] styles;
        delete[] third;
        return "";
    }
    // The load did not come (the file could not be read): the prepared
    // blocks are given back when the loader says it is done.
    const long fileKB = static_cast<long>(fileBytes / 1024);
    long held = 0;
    if (!WaitFor([&] { return (held = ResidentKB()) > 2 * fileKB; }))
        return "the prepared blocks never took memory";
    ReleaseUnclaimedBlocks();
    if (held - ResidentKB() < fileKB * 3 / 2)
        return "the unclaimed blocks were kept: " + std::to_string(ResidentKB()) + " kB in memory, " +
               std::to_string(held) + " kB before";
    return "";
}

struct TempFile
{
    std::string path;
    explicit TempFile(std::size_t size)
    {
        char name[] = "/tmp/bigalloc-test.XXXXXX";
        const int fd = mkstemp(name);
        path = name;
        if (fd >= 0) {
            if (ftruncate(fd, static_cast<off_t>(size)) != 0)
                path.clear();
            close(fd);
        }
    }
    ~TempFile() { std::remove(path.c_str()); }
};

std::string RunChild(const std::string& file, const char* mode)
{
    int out[2];
    if (pipe(out) != 0)
        return "no pipe";
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 2);
        setenv("BIGALLOC_TEST_CHILD", mode, 1);
        // A sanitizer build would hold freed blocks back, memory and all.
        const char* asan = std::getenv("ASAN_OPTIONS");
        setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":quarantine_size_mb=0").c_str(), 1);
        execl("/proc/self/exe", "bigalloc_test", file.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string said;
    char buf[256];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        said.append(buf, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child failed: " + said;
    return "";
}

TEST(LargeBlocks, ProgramNamedOnTheCommandLineGetsItsBuffersPrepared)
{
    const TempFile file(100 * kMB);
    ASSERT_FALSE(file.path.empty());
    EXPECT_EQ("", RunChild(file.path, "load"));
    EXPECT_EQ("", RunChild(file.path, "unclaimed"));
}

}  // namespace

int main(int argc, char** argv)
{
    if (const char* mode = std::getenv("BIGALLOC_TEST_CHILD")) {
        const std::string failure = argc == 2 ? StartUpChild(argv[1], mode) : "no file argument";
        if (!failure.empty())
            std::fprintf(stderr, "%s\n", failure.c_str());
        return failure.empty() ? 0 : 1;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
