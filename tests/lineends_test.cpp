// The line end a loaded program is taken to use.
#include "editor/lineends.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(FirstLineEnd, TheFirstLineEndDecides)
{
    using namespace std::string_literals;
    const struct
    {
        const char* name;
        std::string bytes;
        LineEndKind expected;
    } cases[] = {
        {"CRLF", "G01 X1\r\nG02\n", LineEndKind::CRLF},
        {"CR", "G01 X1\rG02\r\n", LineEndKind::CR},
        {"LF", "G01 X1\nG02\r\n", LineEndKind::LF},
        {"LF after text with a CR later", "G01\nG02\rX", LineEndKind::LF},
        {"CR then text then LF", "G01\rX\n", LineEndKind::CR},
        {"CR as the last byte", "G01 X1\r", LineEndKind::CR},
        {"CRLF as the only bytes", "\r\n", LineEndKind::CRLF},
        {"LF as the only byte", "\n", LineEndKind::LF},
        {"CR CR LF", "\r\r\n", LineEndKind::CR},
        {"NUL before the line end", "G\0\r\n"s, LineEndKind::CRLF},
        {"NUL between CR and LF", "G\r\0\n"s, LineEndKind::CR},
        {"no line end", "G01 X1", LineEndKind::None},
        {"empty", "", LineEndKind::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(static_cast<int>(c.expected),
                  static_cast<int>(FirstLineEnd(c.bytes.data(), c.bytes.size())));
    }
}

// The bytes past the size given are not the document's: a CR at the very
// end must not be paired with an LF that only lies beyond it.
TEST(FirstLineEnd, LooksNoFurtherThanTheSize)
{
    const std::string bytes = "G01\r\nG02";
    EXPECT_EQ(static_cast<int>(LineEndKind::CR), static_cast<int>(FirstLineEnd(bytes.data(), 4)));
    EXPECT_EQ(static_cast<int>(LineEndKind::None), static_cast<int>(FirstLineEnd(bytes.data(), 3)));
}

}  // namespace

// What a conversion to CR LF adds, counted before it is made: one byte for
// each line end that is not CR LF already.
TEST(GrowthToCrLf, OneByteForEachLoneCrOrLf)
{
    using namespace std::string_literals;
    const struct
    {
        std::string bytes;
        std::size_t growth;
    } cases[] = {
        {"", 0},           {"G01", 0},          {"a\r\nb\r\n", 0},   {"a\nb\n", 2},
        {"a\rb\r", 2},     {"\n", 1},           {"\r", 1},           {"\r\r\n", 1},
        {"\n\r", 2},       {"a\r\nb\rc\nd", 2}, {"\r\n\n\r\r\n", 2}, {"x\r\0\n"s, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(c.growth, GrowthToCrLf(c.bytes.data(), c.bytes.size()));
    }
}
