// The text encodings: UTF-8 sequences as they are read everywhere, and the
// Windows code page both ways.
#include "editor/encoding.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

// Each class of sequence, at the ends of its range: what is well-formed is
// read whole as its character, what is not reads as nothing.
TEST(Utf8, EverySequenceClass)
{
    using namespace std::string_literals;
    const struct
    {
        const char* name;
        std::string bytes;
        size_t length;  // 0: no sequence starts there
        char32_t c;     // when length > 0
    } cases[] = {
        {"NUL", "\0"s, 1, 0},
        {"last ASCII", "\x7F", 1, 0x7F},
        {"continuation byte as lead", "\x80", 0, 0},
        {"last continuation byte as lead", "\xBF", 0, 0},
        {"C0 is always overlong", "\xC0\x80", 0, 0},
        {"C1 is always overlong", "\xC1\xBF", 0, 0},
        {"first two-byte, C2", "\xC2\x80", 2, 0x80},
        {"last two-byte, DF", "\xDF\xBF", 2, 0x7FF},
        {"two-byte with a letter second", "\xC3\x41", 0, 0},
        {"E0 overlong", "\xE0\x9F\xBF", 0, 0},
        {"E0 overlong degree sign", "\xE0\x82\xB0", 0, 0},
        {"first of E0", "\xE0\xA0\x80", 3, 0x800},
        {"first of E1 to EC", "\xE1\x80\x80", 3, 0x1000},
        {"last of E1 to EC", "\xEC\xBF\xBF", 3, 0xCFFF},
        {"first of ED", "\xED\x80\x80", 3, 0xD000},
        {"last of ED below the surrogates", "\xED\x9F\xBF", 3, 0xD7FF},
        {"first surrogate", "\xED\xA0\x80", 0, 0},
        {"last surrogate", "\xED\xBF\xBF", 0, 0},
        {"first of EE", "\xEE\x80\x80", 3, 0xE000},
        {"first of EF", "\xEF\x80\x80", 3, 0xF000},
        {"fullwidth G in EF", "\xEF\xBC\xA7", 3, 0xFF27},
        {"last of EF", "\xEF\xBF\xBF", 3, 0xFFFF},
        {"three-byte with a letter third", "\xE2\x82\x41", 0, 0},
        {"F0 overlong", "\xF0\x8F\xBF\xBF", 0, 0},
        {"first of F0", "\xF0\x90\x80\x80", 4, 0x10000},
        {"first of F1 to F3", "\xF1\x80\x80\x80", 4, 0x40000},
        {"last of F1 to F3", "\xF3\xBF\xBF\xBF", 4, 0xFFFFF},
        {"first of F4", "\xF4\x80\x80\x80", 4, 0x100000},
        {"last of all, U+10FFFF", "\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
        {"past U+10FFFF in F4", "\xF4\x90\x80\x80", 0, 0},
        {"past U+10FFFF, F5", "\xF5\x80\x80\x80", 0, 0},
        {"FF leads nothing", "\xFF\x80", 0, 0},
        {"two-byte cut short", "\xC3", 0, 0},
        {"three-byte cut short", "\xE2\x82", 0, 0},
        {"four-byte cut short", "\xF0\x9F\x94", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.length, utf8::SequenceLength(c.bytes.data(), c.bytes.size()));
        char32_t got = 0xDEAD;
        ASSERT_EQ(c.length, utf8::Decode(c.bytes.data(), c.bytes.size(), got));
        if (c.length == 0)
            continue;
        EXPECT_EQ(c.c, got);
        // Written back, the character is the same bytes.
        std::string written;
        utf8::Append(written, got);
        EXPECT_EQ(c.bytes, written);
        // Only the bytes available count: one fewer cuts it short.
        if (c.length > 1) {
            EXPECT_EQ(0u, utf8::SequenceLength(c.bytes.data(), c.length - 1));
        }
    }
}

// Every byte stands for one character and comes back from it; the five
// bytes the code page leaves undefined included, as the C1 controls of their
// number.
TEST(Windows1252, EveryByteAndItsCharacter)
{
    // 80 to 9F, as the code page's published table gives them.
    const char32_t row80[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
    };
    const std::set<int> undefined = {0x81, 0x8D, 0x8F, 0x90, 0x9D};
    std::set<char32_t> seen;
    for (int byte = 0; byte <= 0xFF; ++byte) {
        SCOPED_TRACE(byte);
        const auto b = static_cast<unsigned char>(byte);
        const char32_t c = cp1252::CharOf(b);
        const char32_t expected = byte >= 0x80 && byte < 0xA0 ? row80[byte - 0x80] : char32_t(byte);
        EXPECT_EQ(expected, c);
        EXPECT_EQ(byte, cp1252::ByteOf(c));
        EXPECT_EQ(undefined.count(byte) == 0, cp1252::Defined(b));
        seen.insert(c);
    }
    EXPECT_EQ(256u, seen.size()) << "no two bytes share a character";
    // The C1 controls the code page gives letters to stand for no byte.
    for (const char32_t c : {0x80, 0x8A, 0x9F, 0x100, 0x3A9, 0xFFFD, 0x1F527})
        EXPECT_EQ(-1, cp1252::ByteOf(c)) << std::hex << c;
}
