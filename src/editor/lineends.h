// Which line end a document uses, judged by its first one.
#pragma once

#include <cstddef>
#include <cstring>

// The control's line-end modes (wxSTC_EOL_CRLF, wxSTC_EOL_CR, wxSTC_EOL_LF),
// repeated here so that this stays free of the toolkit.
enum class LineEndKind { CRLF = 0, CR = 1, LF = 2, None = -1 };

// The first line end in bytes [data, data + size): CR followed by LF is one
// CRLF, a CR followed by anything else (or by nothing) a CR. None when the
// bytes hold no line end at all. A program's line ends are normally all of
// one kind; the first one decides so that a long program costs no more than
// reading up to its first line end. NUL bytes are ordinary bytes here.
inline LineEndKind FirstLineEnd(const char* data, std::size_t size)
{
    const void* lf = std::memchr(data, '\n', size);
    const std::size_t lfAt = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - data) : size;
    const void* cr = std::memchr(data, '\r', lfAt);
    if (cr) {
        const std::size_t crAt = static_cast<std::size_t>(static_cast<const char*>(cr) - data);
        return lf && crAt + 1 == lfAt ? LineEndKind::CRLF : LineEndKind::CR;
    }
    return lf ? LineEndKind::LF : LineEndKind::None;
}

// How many bytes the text grows by when every line end becomes CR LF: one
// for each lone CR and each lone LF.
inline std::size_t GrowthToCrLf(const char* data, std::size_t size)
{
    std::size_t growth = 0;
    const char* end = data + size;
    for (const char* p = data; p < end;) {
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        const char* upTo = lf ? lf : end;
        // Lone CRs before this LF (a CR just before it belongs to it).
        for (const char* cr = p; (cr = static_cast<const char*>(std::memchr(cr, '\r', static_cast<std::size_t>(upTo - cr))));
             ++cr)
            if (cr + 1 != lf)
                ++growth;
        if (!lf)
            break;
        if (lf == data || lf[-1] != '\r')
            ++growth;
        p = lf + 1;
    }
    return growth;
}
