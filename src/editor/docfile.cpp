#include "editor/docfile.h"

namespace {

void AppendUtf8(std::string& out, unsigned int cp)
{
    if (cp < 0x80)
    {
        out += static_cast<char>(cp);
    }
    else if (cp < 0x800)
    {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    else
    {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The length of the valid UTF-8 sequence at p (at most n bytes), 0 if none.
size_t Utf8Length(const unsigned char* p, size_t n)
{
    const unsigned char c = p[0];
    size_t len;
    unsigned int cp;
    if (c < 0x80)
        return 1;
    if (c >= 0xC2 && c <= 0xDF)
        len = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF)
        len = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4)
        len = 4, cp = c & 0x07;
    else
        return 0;
    if (len > n)
        return 0;
    for (size_t i = 1; i < len; ++i)
    {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    const bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    if (overlong || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
        return 0;
    return len;
}

} // namespace

std::string ReadableFileName(const std::string& bytes)
{
    // Windows-1252 from 0x80 to 0x9F; 0 where it has no character.
    static const unsigned short kHigh[32] = {
        0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
        0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178,
    };
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::string out;
    for (size_t i = 0; i < bytes.size();)
    {
        const size_t len = Utf8Length(p + i, bytes.size() - i);
        if (len == 1 && (p[i] < 0x20 || p[i] == 0x7F))
        {
            AppendUtf8(out, 0xFFFD);
            i += 1;
        }
        else if (len > 0)
        {
            out.append(bytes, i, len);
            i += len;
        }
        else
        {
            const unsigned char b = p[i++];
            const unsigned int cp = b < 0xA0 ? kHigh[b - 0x80] : b;
            AppendUtf8(out, cp ? cp : 0xFFFD);
        }
    }
    return out;
}
