/*
 * Checks, reads and writes UTF-8 one character at a time, and maps single Windows-1252 bytes to
 * code points and back. Decode leaves all validation to SequenceLength and only puts the bits
 * together. The two byte mappings share one table for 80-9F and undo each other for every byte
 * value. No state is kept between calls.
 */
#include "editor/encoding.h"

namespace utf8 {

// Gives 0 for a malformed or cut-off sequence. n must be at least 1, as the first byte is read
// before n is looked at.
std::size_t SequenceLength(const char* text, std::size_t n)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char c = p[0];
    if (c < 0x80)
        return 1;
    // The second byte's range rules out overlong forms (E0, F0), surrogates
    // (ED) and characters past U+10FFFF (F4); C0, C1 and F5 on lead nothing.
    auto cont = [&](std::size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
        // The bound is tested first, so a sequence cut off by the end gives 0 without a read past
        // n.
        return i < n && p[i] >= lo && p[i] <= hi;
    };
    if (c >= 0xC2 && c <= 0xDF)
        return cont(1) ? 2 : 0;
    if (c == 0xE0)
        return cont(1, 0xA0) && cont(2) ? 3 : 0;
    if ((c >= 0xE1 && c <= 0xEC) || (c >= 0xEE && c <= 0xEF))
        return cont(1) && cont(2) ? 3 : 0;
    if (c == 0xED)
        return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
    if (c == 0xF0)
        return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
    if (c >= 0xF1 && c <= 0xF3)
        return cont(1) && cont(2) && cont(3) ? 4 : 0;
    if (c == 0xF4)
        return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
    return 0;
}

// On 0, c keeps its old value and the caller must choose how far to step.
std::size_t Decode(const char* text, std::size_t n, char32_t& c)
{
    const std::size_t len = SequenceLength(text, n);
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    static const unsigned char kLeadBits[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    if (len == 0)
        return 0;
    c = p[0] & kLeadBits[len];
    // E2 82 AC: the lead leaves 2, the next byte makes it 0x82, the last 0x20AC.
    for (std::size_t i = 1; i < len; ++i)
        c = (c << 6) | (p[i] & 0x3F);
    return len;
}

void Append(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace utf8

namespace cp1252 {

namespace {

// 80-9F, 0 where the code page has no character; from A0 on each byte is
// the character of the same number.
const char16_t kHigh[32] = {
    0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
    0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178,
};

}  // namespace

bool Defined(unsigned char byte)
{
    return byte < 0x80 || byte >= 0xA0 || kHigh[byte - 0x80] != 0;
}

char32_t CharOf(unsigned char byte)
{
    if (byte < 0x80 || byte >= 0xA0 || kHigh[byte - 0x80] == 0)
        return byte;
    return kHigh[byte - 0x80];
}

int ByteOf(char32_t c)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return static_cast<int>(c);
    for (int i = 0; i < 32; ++i) {
        // A byte without a character stands for the code point of its own number, as in CharOf:
        // U+0081 gives 0x81, but U+0080 gives -1, since 0x80 is taken by U+20AC.
        const char32_t mapped = kHigh[i] ? kHigh[i] : char32_t(0x80 + i);
        if (mapped == c)
            return 0x80 + i;
    }
    return -1;
}

}  // namespace cp1252
