#ifndef VELDO_EDITOR_DOCFILE_H
#define VELDO_EDITOR_DOCFILE_H

// Whole-file reading and writing for documents. A part program is carried as
// its exact bytes: no line-end or character-set conversion happens here, and
// NUL bytes or invalid UTF-8 pass through unchanged.

#include <cstddef>
#include <functional>
#include <string>

// How a read went, for the caller's own message.
struct FileReadResult
{
    bool ok = false;
    // False when the file could not be opened, or was refused before any
    // byte was read (a directory; a device or pipe where only regular files
    // are wanted; a file over the size limit).
    bool opened = false;
    // Why it failed, for a message: the system's reason or the refusal.
    std::string reason;
};

// The one way files are read. Reads the file at path from start to end and
// hands its bytes to take in pieces small enough to stay in the processor's
// cache on their way to wherever take puts them, so that bytes are copied
// out of the system once and then once more from the cache, never through a
// buffer of the file's size. Before the first piece, begin (if given)
// receives the size the file system reports: exact for a regular file, 0
// for a file in /proc or a pipe, which are read on to their end all the
// same (a file may also grow or shrink while it is read).
//
// Only regular files of at most maxSize bytes are read when regularOnly is
// set (an editor must not wait forever on a pipe or a device).
struct FileReadLimits
{
    bool regularOnly = false;
    unsigned long long maxSize = ~0ull;
};
FileReadResult ReadFilePieces(const std::string& path, const FileReadLimits& limits,
                              const std::function<void(std::size_t)>& begin,
                              const std::function<void(const char*, std::size_t)>& take);

// When a load shows how far it has got: a load that will take longer than
// showBy seconds is on screen by then, judged from the pace so far; a quick
// one never flashes a window. Once shown, the progress is brought up to date
// at most 20 times a second, each time costing a redraw.
class LoadPace
{
public:
    explicit LoadPace(double showBy = 0.5) : m_showBy(showBy) {}

    // Whether the progress should appear now, elapsed seconds into the load,
    // with done of total bytes read (total 0: the size is not known).
    bool ShowNow(double elapsed, unsigned long long done, unsigned long long total) const;
    // Whether the shown progress should be brought up to date now.
    bool UpdateNow(double elapsed);

private:
    double m_showBy;
    double m_lastUpdate = -1;
};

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
