#include "editor/contenthash.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

namespace {

std::string RandomBytes(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(rng());
    return s;
}

}  // namespace

// The bytes pass in pieces of whatever size a read or a write hands over:
// the hash must not depend on where the pieces were cut.
TEST(ContentHash, PiecesOfAnySizeHashAsOneRun)
{
    const std::string text = RandomBytes(1000, 1);
    std::mt19937 rng(2);
    for (std::size_t size : {0u, 1u, 7u, 31u, 32u, 33u, 64u, 95u, 1000u}) {
        const std::uint64_t whole = ContentHash::Of(text.data(), size);
        for (int trial = 0; trial < 20; ++trial) {
            ContentHash pieces;
            std::size_t at = 0;
            while (at < size) {
                std::size_t n = std::min<std::size_t>(size - at, rng() % 40);
                pieces.Add(text.data() + at, n);
                at += n;
            }
            ASSERT_EQ(pieces.Value(), whole) << "size " << size << " trial " << trial;
            ASSERT_EQ(pieces.Size(), size);
        }
    }
}

// Any one changed byte, anywhere (in a whole stripe or in the tail), any
// added byte, even a NUL, gives another hash.
TEST(ContentHash, EveryChangeShows)
{
    const std::string base = RandomBytes(100, 3);
    std::set<std::uint64_t> seen{ContentHash::Of(base.data(), base.size())};
    for (std::size_t i = 0; i < base.size(); ++i)
        for (int bit = 0; bit < 8; ++bit) {
            std::string changed = base;
            changed[i] = static_cast<char>(changed[i] ^ (1 << bit));
            ASSERT_TRUE(seen.insert(ContentHash::Of(changed.data(), changed.size())).second)
                << "byte " << i << " bit " << bit;
        }
    for (std::size_t n = 0; n < 70; ++n) {
        const std::string zeros(n, '\0');
        ASSERT_TRUE(seen.insert(ContentHash::Of(zeros.data(), zeros.size())).second) << n << " NULs";
    }
}

// Hashes are stored in files (a journal names the bytes it applies to), so
// the value of given bytes may never change between versions or machines.
TEST(ContentHash, StoredValuesStayTheSame)
{
    EXPECT_EQ(ContentHash::Of("", 0), 0xEF46DB3751D8E999ull);
    const std::string program = "%\nG21 G90\nG0 X0 Y0\nG1 X10.5 Y-3 F300 (cut)\nM30\n%\n";
    EXPECT_EQ(ContentHash::Of(program.data(), program.size()), 0xB4367F29ABE31A6Aull);
}
