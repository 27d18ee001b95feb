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

// Saves the len bytes at data as the file at path. Returns false when the
// file was not written, with the system's reason (as strerror gives it, e.g.
// "Permission denied") in reason, if given.
//
// A symbolic link at path is written through: the file it finally points to
// is saved and the link itself stays.
//
// An existing file is only ever written when the system lets this process
// write it: a file the user may not write is refused even where the folder
// would let it be replaced. It is replaced whole (a hidden temporary file
// beside it, flushed, then renamed over it), so that a failure or a crash at
// any point leaves either the old or the new bytes. Where that is impossible
// or would lose something the file has, it is written in place instead:
//   - no temporary file can be made beside it (a folder the user may not
//     write, a name too long for the suffix);
//   - it has more than one hard link (a new file would part from the others);
//   - it has an owner or a group that the new file cannot be given.
// In place, the file keeps its inode and with it its links, owner, group,
// mode and access lists; a crash part-way can leave a mix of new and old
// bytes there. Space is reserved first, so a full disk or a file-size limit
// fails before a byte of the old file changes.
//
// The file keeps its mode in every path; a new file gets 0666 less the
// umask. A failed save leaves no temporary file behind.
//
// Where a file-size limit may apply, the process should ignore SIGXFSZ;
// otherwise the kernel ends it at the limit instead of letting the write fail.
bool WriteFileSafely(const std::string& path, const char* data, size_t len,
                     std::string* reason = nullptr);

#endif // VELDO_EDITOR_DOCFILE_H
