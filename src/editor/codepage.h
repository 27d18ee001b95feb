// Windows-1252, the single-byte code page of programs written on Windows
// machines and many controllers: the degree sign is B0 there, where UTF-8
// writes C2 B0. No toolkit involved.
#pragma once

#include <cstddef>
#include <string>

namespace cp1252 {

// The character each byte 80-FF stands for; 0 for the five bytes the code
// page leaves undefined (81, 8D, 8F, 90, 9D).
char32_t CharOf(unsigned char byte);

// The byte that stands for c, or -1 when the code page lacks it. Characters
// below 80 are their own byte.
int ByteOf(char32_t c);

// The code page's bytes for UTF-8 text. False when the text holds a
// character the code page lacks, or bytes that are no UTF-8: out is then
// unspecified and *lacking (if given) the first such character (U+FFFD for
// bytes that are no UTF-8).
bool FromUtf8(const char* text, std::size_t size, std::string& out, char32_t* lacking = nullptr);

}  // namespace cp1252
