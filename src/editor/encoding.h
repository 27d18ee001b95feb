// Text encodings, each read in one place: UTF-8 sequences, and Windows-1252
// (the single-byte code page of programs written on Windows machines and
// many controllers: the degree sign is B0 there, where UTF-8 writes C2 B0).
// No toolkit involved.
#pragma once

#include <cstddef>
#include <string>

namespace utf8 {

// The length of the well-formed UTF-8 sequence that starts at p (n bytes
// available), or 0 when none starts there: a byte that leads nothing, an
// overlong form, a surrogate, a character past U+10FFFF or a sequence cut
// short.
std::size_t SequenceLength(const char* p, std::size_t n);

// The same, with the character the sequence stands for in c.
std::size_t Decode(const char* p, std::size_t n, char32_t& c);

// Appends the UTF-8 form of c (a character up to U+10FFFF, no surrogate).
void Append(std::string& out, char32_t c);

}  // namespace utf8

namespace cp1252 {

// The character each byte stands for. Every byte has one: the five bytes
// the code page leaves undefined (81, 8D, 8F, 90, 9D) stand for the C1
// control characters of the same number, so that any byte goes through
// text and back unchanged.
char32_t CharOf(unsigned char byte);

// Whether the code page itself gives the byte a character (false for the
// five above); for showing a byte, not for carrying it.
bool Defined(unsigned char byte);

// The byte that stands for c, or -1 when none does; the inverse of CharOf.
int ByteOf(char32_t c);

}  // namespace cp1252
