// Text in the Windows code page (Windows-1252, see encoding.h): what the
// editor stores once that code page is chosen. No toolkit involved.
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

}  // namespace cp1252
