#include "editor/clipboard.h"

#include "editor/doclimits.h"
#include "editor/encoding.h"

#include <wx/clipbrd.h>
#include <wx/stc/stc.h>

#include <cstdint>
#include <cstring>

namespace cliptext {

namespace {

// The number of plain ASCII bytes from p on (a G-code program is all of
// them, so this runs eight bytes a step).
size_t AsciiRun(const unsigned char* p, size_t n)
{
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, p + i, 8);
        if (word & 0x8080808080808080ull)
            break;
    }
    while (i < n && p[i] < 0x80)
        ++i;
    return i;
}

const char kReplacement[] = "\xEF\xBF\xBD";

// Calls ascii(start, count) for each run of ASCII bytes and other(start, len)
// for each further sequence (len 0: a byte that is no UTF-8), in order.
template <typename Ascii, typename Other>
void Walk(const char* text, size_t n, Ascii ascii, Other other)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < n) {
        const size_t run = AsciiRun(p + i, n - i);
        if (run > 0) {
            ascii(i, run);
            i += run;
            continue;
        }
        const size_t len = utf8::SequenceLength(text + i, n - i);
        other(i, len);
        i += len ? len : 1;
    }
}

}  // namespace

size_t Utf8Size(const char* p, size_t n)
{
    size_t size = 0;
    Walk(
        p, n, [&](size_t, size_t run) { size += run; },
        [&](size_t, size_t len) { size += len ? len : 3; });
    return size;
}

void WriteUtf8(const char* p, size_t n, char* out)
{
    Walk(
        p, n,
        [&](size_t at, size_t run) {
            std::memcpy(out, p + at, run);
            out += run;
        },
        [&](size_t at, size_t len) {
            if (len) {
                std::memcpy(out, p + at, len);
                out += len;
            } else {
                std::memcpy(out, kReplacement, 3);
                out += 3;
            }
        });
}

size_t Latin1Size(const char* p, size_t n)
{
    size_t size = 0;
    Walk(
        p, n, [&](size_t, size_t run) { size += run; }, [&](size_t, size_t) { ++size; });
    return size;
}

void WriteLatin1(const char* p, size_t n, char* out)
{
    Walk(
        p, n,
        [&](size_t at, size_t run) {
            std::memcpy(out, p + at, run);
            out += run;
        },
        [&](size_t at, size_t) {
            char32_t c = 0;
            *out++ = utf8::Decode(p + at, n - at, c) && c <= 0xFF ? static_cast<char>(c) : '?';
        });
}

std::string Latin1ToUtf8(const char* p, size_t n)
{
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i)
        utf8::Append(out, static_cast<unsigned char>(p[i]));
    return out;
}

bool HasLineEnds(const char* p, size_t n, int eolMode)
{
    if (eolMode == wxSTC_EOL_LF)
        return !std::memchr(p, '\r', n);
    if (eolMode == wxSTC_EOL_CR)
        return !std::memchr(p, '\n', n);
    for (size_t i = 0; i < n; ++i) {
        if (p[i] == '\r' && !(i + 1 < n && p[i + 1] == '\n'))
            return false;
        if (p[i] == '\n' && !(i > 0 && p[i - 1] == '\r'))
            return false;
    }
    return true;
}

std::string WithLineEnds(std::string text, int eolMode)
{
    const size_t n = text.size();
    const char* p = text.data();
    // Most text already ends its lines so; it is then handed back untouched.
    if (HasLineEnds(p, n, eolMode))
        return text;

    const char* eol = eolMode == wxSTC_EOL_CRLF ? "\r\n" : eolMode == wxSTC_EOL_CR ? "\r" : "\n";
    std::string out;
    out.reserve(n + (eolMode == wxSTC_EOL_CRLF ? n / 16 : 0));
    size_t i = 0;
    while (i < n) {
        size_t j = i;
        while (j < n && p[j] != '\r' && p[j] != '\n')
            ++j;
        out.append(p + i, j - i);
        if (j == n)
            break;
        out += eol;
        i = j + ((p[j] == '\r' && j + 1 < n && p[j + 1] == '\n') ? 2 : 1);
    }
    return out;
}

}  // namespace cliptext

namespace {

const wxDataFormat& PlainUtf8Format()
{
    static const wxDataFormat format("text/plain;charset=utf-8");
    return format;
}

// The target by which the styled-text control marks a rectangle it copied
// (seen offered beside its text on this toolkit); its one byte says nothing.
const wxDataFormat& RectangleFormat()
{
    static const wxDataFormat format("SECONDARY");
    return format;
}

// Text offered through a selection; the bytes are fetched from the source,
// and converted, only when another program asks for them.
class LazyText : public wxDataObject
{
public:
    LazyText(std::function<ByteView()> source, std::shared_ptr<const void> alive, bool rectangle = false)
        : m_source(std::move(source)), m_alive(std::move(alive)), m_rectangle(rectangle)
    {
    }

    wxDataFormat GetPreferredFormat(Direction) const override { return wxDataFormat(wxDF_UNICODETEXT); }
    size_t GetFormatCount(Direction dir) const override { return dir == Set ? 0 : m_rectangle ? 4 : 3; }
    void GetAllFormats(wxDataFormat* formats, Direction dir) const override
    {
        if (dir == Set)
            return;
        formats[0] = wxDataFormat(wxDF_UNICODETEXT);
        formats[1] = PlainUtf8Format();
        formats[2] = wxDataFormat(wxDF_TEXT);
        if (m_rectangle)
            formats[3] = RectangleFormat();
    }
    // A text larger than one transfer carries is not offered at all (size
    // 0): the toolkit would pass its size on as an int.
    size_t GetDataSize(const wxDataFormat& format) const override
    {
        if (format == RectangleFormat())
            return 1;
        const ByteView v = m_source();
        const size_t size = format == wxDataFormat(wxDF_TEXT) ? cliptext::Latin1Size(v.data, v.size)
                                                              : cliptext::Utf8Size(v.data, v.size);
        return size <= TransferLimit() ? size : 0;
    }
    bool GetDataHere(const wxDataFormat& format, void* buf) const override
    {
        if (format == RectangleFormat()) {
            *static_cast<char*>(buf) = '\n';
            return true;
        }
        const ByteView v = m_source();
        if (format == wxDataFormat(wxDF_TEXT))
            cliptext::WriteLatin1(v.data, v.size, static_cast<char*>(buf));
        else
            cliptext::WriteUtf8(v.data, v.size, static_cast<char*>(buf));
        return true;
    }

private:
    std::function<ByteView()> m_source;
    // Expires when the clipboard lets go of this object.
    std::shared_ptr<const void> m_alive;
    bool m_rectangle;
};

// Takes text from another program as the bytes it sends: UTF-8 as it is,
// Latin-1 made UTF-8. Formats in the order they are tried.
class ReceivedText : public wxDataObject
{
public:
    wxDataFormat GetPreferredFormat(Direction) const override { return wxDataFormat(wxDF_UNICODETEXT); }
    size_t GetFormatCount(Direction dir) const override { return dir == Set ? 2 : 0; }
    void GetAllFormats(wxDataFormat* formats, Direction dir) const override
    {
        if (dir != Set)
            return;
        formats[0] = wxDataFormat(wxDF_UNICODETEXT);
        formats[1] = wxDataFormat(wxDF_TEXT);
    }
    size_t GetDataSize(const wxDataFormat&) const override { return bytes.size(); }
    bool GetDataHere(const wxDataFormat&, void*) const override { return false; }
    bool SetData(const wxDataFormat& format, size_t len, const void* buf) override
    {
        const char* p = static_cast<const char*>(buf);
        if (format == wxDataFormat(wxDF_TEXT))
            bytes = cliptext::Latin1ToUtf8(p, len);
        else
            bytes.assign(p, len);
        return true;
    }

    std::string bytes;
};

std::weak_ptr<const std::string> g_clipboardBytes;
bool g_clipboardRectangle = false;
std::weak_ptr<const void> g_primaryAlive;
std::weak_ptr<const ByteSource> g_primarySource;

int g_refusals = 0;

// Sets data on the clipboard or the primary selection; false when it did not
// take the data.
bool Place(wxDataObject* data, bool primary)
{
    if (g_refusals > 0) {
        delete data;
        return false;
    }
    wxTheClipboard->UsePrimarySelection(primary);
    bool placed = false;
    if (wxTheClipboard->Open()) {
        // The clipboard owns the data from here on, taken or not.
        placed = wxTheClipboard->SetData(data);
        wxTheClipboard->Close();
    } else {
        delete data;
    }
    wxTheClipboard->UsePrimarySelection(false);
    return placed;
}

}  // namespace

bool PutClipboardBytes(std::string bytes, bool rectangle)
{
    auto held = std::make_shared<const std::string>(std::move(bytes));
    std::weak_ptr<const std::string> weak = held;
    auto source = [held]() { return ByteView{held->data(), held->size()}; };
    if (!Place(new LazyText(source, held, rectangle), false))
        return false;
    g_clipboardBytes = weak;
    g_clipboardRectangle = rectangle;
    return true;
}

ScopedClipboardRefusal::ScopedClipboardRefusal()
{
    ++g_refusals;
}

ScopedClipboardRefusal::~ScopedClipboardRefusal()
{
    --g_refusals;
}

std::shared_ptr<const std::string> OwnClipboardBytes()
{
    return g_clipboardBytes.lock();
}

bool OwnClipboardIsRectangle()
{
    return !g_clipboardBytes.expired() && g_clipboardRectangle;
}

bool ReadClipboardText(bool primary, std::string& bytes, bool* rectangle)
{
    ReceivedText data;
    bool got = false;
    wxTheClipboard->UsePrimarySelection(primary);
    if (wxTheClipboard->Open()) {
        got = wxTheClipboard->GetData(data);
        if (got && rectangle)
            *rectangle = wxTheClipboard->IsSupported(RectangleFormat());
        wxTheClipboard->Close();
    }
    wxTheClipboard->UsePrimarySelection(false);
    if (got)
        bytes = std::move(data.bytes);
    return got;
}

void OfferPrimary(const std::shared_ptr<const ByteSource>& source)
{
    if (PrimaryOffers(source))
        return;
    std::weak_ptr<const ByteSource> weak = source;
    auto alive = std::make_shared<int>(0);
    auto view = [weak]() {
        const std::shared_ptr<const ByteSource> s = weak.lock();
        return s ? (*s)() : ByteView{};
    };
    if (Place(new LazyText(view, alive), true)) {
        g_primaryAlive = alive;
        g_primarySource = weak;
    }
}

bool PrimaryOffers(const std::shared_ptr<const ByteSource>& source)
{
    return !g_primaryAlive.expired() && !g_primarySource.owner_before(source) &&
           !source.owner_before(g_primarySource);
}
