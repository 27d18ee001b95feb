// Windows-1252, the code page typed and pasted text is stored in once it is
// chosen.
#include "editor/codepage.h"

#include <gtest/gtest.h>

#include <string>

TEST(Windows1252, TextFromUtf8)
{
    using namespace std::string_literals;
    // The s suffix on the first row's literals keeps the NUL inside the string; a plain literal
    // would end at it when converted to std::string.
    const struct
    {
        const char* name;
        std::string utf8;
        bool ok;
        std::string bytes;  // when ok
        // The code point that has no byte, such as 0x3A9 for CE A9, or 0xFFFD when the input is
        // malformed UTF-8.
        char32_t lacking;   // when not
    } cases[] = {
        {"ascii and NUL", "G01 X1\0\n"s, true, "G01 X1\0\n"s, 0},
        {"degree sign", "X10\xC2\xB0", true, "X10\xB0", 0},
        {"Latin-1 letters", "(\xC3\xA9paisseur \xC3\x9F)", true, "(\xE9paisseur \xDF)", 0},
        {"euro sign and dashes", "\xE2\x82\xAC \xE2\x80\x93 \xE2\x80\x94", true, "\x80 \x96 \x97", 0},
        {"C1 control of an undefined byte", "a\xC2\x81", true, "a\x81", 0},
        {"C1 control whose byte is the euro sign", "\xC2\x80", false, "", 0x80},
        {"Greek omega", "a\xCE\xA9", false, "", 0x3A9},
        {"four-byte character", "\xF0\x9F\x94\xA7", false, "", 0x1F527},
        {"bytes that are no UTF-8", "a\xB0", false, "", 0xFFFD},
        {"cut-off sequence", "a\xE2\x82", false, "", 0xFFFD},
        {"overlong", "\xC0\xB0", false, "", 0xFFFD},
        {"overlong three-byte degree sign", "\xE0\x82\xB0", false, "", 0xFFFD},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        char32_t lacking = 0;
        // A wrong result ends the whole test here, so later rows do not run; the length is passed
        // so that an embedded NUL counts as text.
        ASSERT_EQ(c.ok, cp1252::FromUtf8(c.utf8.data(), c.utf8.size(), out, &lacking));
        // On failure only the reported character is checked, not what is left in out.
        if (c.ok)
            EXPECT_EQ(c.bytes, out);
        else
            EXPECT_EQ(c.lacking, lacking);
    }
}
