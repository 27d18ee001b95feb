#ifndef VELDO_EDITOR_DOCFILE_H
#define VELDO_EDITOR_DOCFILE_H

// Whole-file reading and writing for documents. A part program is carried as
// its exact bytes: no line-end or character-set conversion happens here, and
// NUL bytes or invalid UTF-8 pass through unchanged. Reading lives in
// docfile_read.h, saving in docfile_save.h; this header is both, and the
// file name as the user reads it.

#include <string>

#include "editor/docfile_read.h"
#include "editor/docfile_save.h"

// A file name as the user reads it, in UTF-8: the name's bytes where they
// are valid UTF-8, and every other byte as the character it stands for in
// Windows-1252 (a Latin-1 "\xE4" shows as its umlaut), the way the editor
// shows such bytes in a program's text. Control characters show as U+FFFD.
// For showing only: the bytes are the name.
std::string ReadableFileName(const std::string& bytes);

#endif // VELDO_EDITOR_DOCFILE_H
