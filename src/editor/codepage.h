// Text in the Windows code page (Windows-1252, see encoding.h) once that
// code page is chosen. The editor control then holds every byte of the
// file as the UTF-8 form of its one character, so that each byte is drawn
// as its glyph and is one character to the caret, to Backspace and to other
// programs; the file gets the bytes back when it is written. No toolkit
// involved.
#pragma once

#include "editor/encoding.h"

#include <cstddef>
#include <string>

namespace cp1252 {

// The code page's bytes for UTF-8 text. False when the text holds a
// character the code page lacks, or bytes that are no UTF-8: out is then
// unspecified and *lacking (if given) the first such character (U+FFFD for
// bytes that are no UTF-8).
bool FromUtf8(const char* text, std::size_t size, std::string& out, char32_t* lacking = nullptr);

// Appends the control's form of the bytes: each byte's character in UTF-8.
void AppendAsText(std::string& out, const char* bytes, std::size_t size);

// The bytes for the control's form. Total, for a save must write something:
// a character without a byte becomes '?', and a byte that is no UTF-8 stays
// itself (neither gets into the control through the editor's ways in).
std::string BytesOfText(const char* text, std::size_t size);

}  // namespace cp1252
