// Text handed to other programs through the X selections (the clipboard and
// the primary selection) without copying it up front, and text taken from
// them as bytes.
//
// The styled-text control's own clipboard path turns every selection into a
// wide string (four bytes a character) and hands that to the clipboard at
// once, for the primary selection at every change of the selection. Here the
// bytes are kept once, as they are in the document, and turned into what the
// other program asked for only when it asks.
#pragma once

#include <wx/dataobj.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

// Byte conversions of clipboard text; no toolkit involved.
namespace cliptext {

// The size of the bytes as well-formed UTF-8: a byte that starts no complete,
// well-formed sequence stands for U+FFFD (three bytes).
size_t Utf8Size(const char* p, size_t n);
// Writes that form, Utf8Size(p, n) bytes, to out.
void WriteUtf8(const char* p, size_t n, char* out);

// Latin-1, for programs that ask for the old STRING target: one byte a
// character, '?' for a character Latin-1 lacks or a byte that is no UTF-8.
size_t Latin1Size(const char* p, size_t n);
void WriteLatin1(const char* p, size_t n, char* out);
std::string Latin1ToUtf8(const char* p, size_t n);

// Whether every line end of the text is already the mode's.
bool HasLineEnds(const char* p, size_t n, int eolMode);
// The text with every line end (CR LF, lone CR, lone LF) written as the
// control's line-end mode (wxSTC_EOL_CRLF, wxSTC_EOL_CR or wxSTC_EOL_LF).
std::string WithLineEnds(std::string text, int eolMode);

}  // namespace cliptext

// A view of bytes that live elsewhere.
struct ByteView
{
    const char* data = nullptr;
    size_t size = 0;
};

// Where a lazily offered text comes from: asked each time another program
// wants the text, so it may answer with what is selected at that moment.
using ByteSource = std::function<ByteView()>;

// Puts a copy of the bytes on the clipboard; other programs get them as
// UTF-8 (or Latin-1) when they paste. A rectangle is marked as the
// styled-text control marks its own (a further target, "SECONDARY"), so
// that a program built on it pastes it as a rectangle too, while the others
// read plain text. False when the clipboard did not take them (it could not
// be opened, or the claim on it failed).
bool PutClipboardBytes(std::string bytes, bool rectangle = false);

// While one lives, the clipboard takes nothing, as when it cannot be opened
// or its claim fails. For tests: the program never makes one.
class ScopedClipboardRefusal
{
public:
    ScopedClipboardRefusal();
    ~ScopedClipboardRefusal();
    ScopedClipboardRefusal(const ScopedClipboardRefusal&) = delete;
    ScopedClipboardRefusal& operator=(const ScopedClipboardRefusal&) = delete;
};

// The bytes this program last put on the clipboard, while the clipboard
// still holds them (no other program has put something there since); null
// otherwise.
std::shared_ptr<const std::string> OwnClipboardBytes();
// Whether those bytes were put there as a rectangle.
bool OwnClipboardIsRectangle();

// Reads the text of the clipboard (or of the primary selection) as UTF-8
// bytes, from whichever program holds it. False when it holds no text.
// *rectangle (if given) tells whether the holder marked it as a rectangle.
bool ReadClipboardText(bool primary, std::string& bytes, bool* rectangle = nullptr);

// Makes the primary selection answer with what source gives when another
// program asks. The source is held weakly: once it is gone, the primary
// selection answers with nothing. Claiming is skipped while this very
// source is already the one offered.
void OfferPrimary(const std::shared_ptr<const ByteSource>& source);

// Whether source is what the primary selection offers now.
bool PrimaryOffers(const std::shared_ptr<const ByteSource>& source);
