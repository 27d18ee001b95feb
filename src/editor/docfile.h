#ifndef VELDO_EDITOR_DOCFILE_H
#define VELDO_EDITOR_DOCFILE_H

// Whole-file reading and writing for documents. A part program is carried as
// its exact bytes: no line-end or character-set conversion happens here, and
// NUL bytes or invalid UTF-8 pass through unchanged.

#include <cstddef>
#include <string>

// Reads the whole file at path into out. Returns false, leaving out as it
// was, when the file is missing, is a directory or cannot be read; error (if
// given) then receives a message naming the file and the reason.
bool ReadFileBytes(const std::string& path, std::string& out, std::string* error = nullptr);

// Replaces the file at path with the len bytes at data so that a failure at
// any point (full disk, file-size limit, missing directory, crash) leaves
// either the old file or the new one, never a truncated mix: the bytes go to
// a hidden temporary file beside the target, are flushed to disk and then
// renamed over it.
//
// A symbolic link at path is written through: the file it finally points to
// is replaced and the link itself stays. An existing target keeps its
// permission bits (and, where permitted, its owner); a new file gets
// 0666 less the umask.
//
// Returns false with a message in error (if given) when the file could not be
// written; the old file is then untouched and no temporary file is left.
//
// Renaming gives the target a new inode, so other hard links to the old file
// keep the old content.
//
// Where a file-size limit may apply, the process should ignore SIGXFSZ;
// otherwise the kernel ends it at the limit instead of letting the write fail.
bool WriteFileAtomic(const std::string& path, const char* data, size_t len,
                     std::string* error = nullptr);

#endif // VELDO_EDITOR_DOCFILE_H
