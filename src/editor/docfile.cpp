#include "editor/docfile.h"

#include "editor/encoding.h"

std::string ReadableFileName(const std::string& bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::string out;
    for (size_t i = 0; i < bytes.size();)
    {
        const size_t len = utf8::SequenceLength(bytes.data() + i, bytes.size() - i);
        if (len == 1 && (p[i] < 0x20 || p[i] == 0x7F))
        {
            // A title or a message has no room for a line break or a tab.
            utf8::Append(out, 0xFFFD);
            i += 1;
        }
        else if (len > 0)
        {
            out.append(bytes, i, len);
            i += len;
        }
        else
        {
            // The five bytes without a character would show as controls.
            const unsigned char b = p[i++];
            utf8::Append(out, cp1252::Defined(b) ? cp1252::CharOf(b) : 0xFFFD);
        }
    }
    return out;
}
