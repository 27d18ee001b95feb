// The program's large-block allocator: pages a loader announces are faulted
// in ahead of it, the room beyond is left alone, and blocks freed meanwhile
// are let go. The allocator replaces operator new in this executable as it
// does in the program.
#include "common/fillhint.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const std::size_t kMB = 1u << 20;
const std::size_t kPage = 4096;
// malloc writes the first bytes of a block (a sanitizer build's malloc more
// of them), and a kernel that gives huge pages unasked may make the one
// around them whole: no claim is made about the first 2 MB.
const std::size_t kHead = 2 * kMB;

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

    // The last step of the fill may reach past it on a kernel that gives
    // huge pages unasked.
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

// A child made by fork while the worker is at a block (as when a controller
// tool or a helper is started during a load) frees memory without waiting:
// the worker is not in the child, and its lock may have been taken at the
// fork.
TEST(LargeBlocks, AForkedChildFreesWithoutWaitingForTheWorker)
{
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        char* block;
        {
            const ExpectedFill expected(512 * kMB);
            block = new char[512 * kMB];
        }
        // The worker has begun on the block and is not finished yet.
        ASSERT_TRUE(WaitFor([&] { return ResidentPages(block, block + 512 * kMB) > 16; }));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            delete[] block;
            char* more;
            {
                const ExpectedFill expected(64 * kMB);
                more = new char[80 * kMB];
            }
            delete[] more;
            _exit(0);
        }
        int status = -1;
        const bool ended = WaitFor([&] { return waitpid(child, &status, WNOHANG) == child; });
        if (!ended) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        }
        ASSERT_TRUE(ended) << "the child hung in delete";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        delete[] block;
    }
}

}  // namespace
