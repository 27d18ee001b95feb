/*
 * Converts between UTF-8 and single Windows-1252 bytes, one character at a time. Of the two ways
 * back to bytes, one stops at the first character without a byte and reports it, while the other
 * substitutes and runs to the end.
 */
#include "editor/codepage.h"

namespace cp1252 {

bool FromUtf8(const char* text, std::size_t size, std::string& out, char32_t* lacking)
{
    out.clear();
    // Enough for the whole result, since a sequence of one or more bytes shrinks to one.
    out.reserve(size);
    for (std::size_t i = 0; i < size;) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            out += text[i++];
            continue;
        }
        char32_t c = 0;
        const std::size_t len = utf8::Decode(text + i, size - i, c);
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

void AppendAsText(std::string& out, const char* bytes, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80)
            out += static_cast<char>(b);
        else
            utf8::Append(out, CharOf(b));
    }
}

std::string BytesOfText(const char* text, std::size_t size)
{
    std::string out;
    out.reserve(size);
    for (std::size_t i = 0; i < size;) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            out += text[i++];
            continue;
        }
        char32_t c = 0;
        const std::size_t len = utf8::Decode(text + i, size - i, c);
        // Only this one byte is passed over, so a valid sequence starting right after it is still
        // decoded.
        if (len == 0) {
            out += text[i++];
            continue;
        }
        const int byte = ByteOf(c);
        out += byte < 0 ? '?' : static_cast<char>(byte);
        i += len;
    }
    return out;
}

}  // namespace cp1252
