/*
 * Converts between Unicode and Windows-1252 through one 32-entry table, indexed to turn a byte
 * into a character and searched to turn a character into a byte. Text conversion copies ASCII
 * directly, decodes each longer sequence strictly, then looks up its byte, and stops at the first
 * failure.
 */
#include "editor/codepage.h"

namespace cp1252 {

namespace {

// 80-9F; from A0 on each byte is the character of the same number.
const char16_t kHigh[32] = {
    0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
    0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178,
};

// Decodes the well-formed UTF-8 sequence at p; 0 bytes used for none.
std::size_t Decode(const unsigned char* p, std::size_t n, char32_t& c)
{
    const unsigned char b = p[0];
    std::size_t len;
    char32_t min;
    if (b < 0x80) {
        c = b;
        return 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
        len = 2, c = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3, c = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4, c = b & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // Checked before the continuation bytes are read, so a sequence cut off by the end counts as
    // malformed.
    if (len > n)
        return 0;
    for (std::size_t i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (p[i] & 0x3F);
    }
    // Rejects overlong forms, surrogates and values past U+10FFFF: E0 80 80 decodes to 0, below
    // its minimum of 0x800.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    return len;
}

}  // namespace

char32_t CharOf(unsigned char byte)
{
    if (byte < 0x80 || byte >= 0xA0)
        return byte;
    return kHigh[byte - 0x80];
}

int ByteOf(char32_t c)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return static_cast<int>(c);
    // Undefined slots are skipped: U+20AC matches index 0 and gives 0x80, while U+0081 matches
    // nothing and gives -1.
    for (int i = 0; i < 32; ++i)
        if (kHigh[i] != 0 && kHigh[i] == c)
            return 0x80 + i;
    return -1;
}

bool FromUtf8(const char* text, std::size_t size, std::string& out, char32_t* lacking)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    out.clear();
    // One reservation suffices, as a sequence of one to four bytes yields one byte.
    out.reserve(size);
    for (std::size_t i = 0; i < size;) {
        if (p[i] < 0x80) {
            out += static_cast<char>(p[i++]);
            continue;
        }
        char32_t c = 0;
        const std::size_t len = Decode(p + i, size - i, c);
        const int byte = len ? ByteOf(c) : -1;
        if (byte < 0) {
            if (lacking)
                *lacking = len ? c : 0xFFFD;
            return false;
        }
        out += static_cast<char>(byte);
        i += len;
    }
    return true;
}

}  // namespace cp1252
