#ifndef VELDO_EDITOR_DOCFILE_H
#define VELDO_EDITOR_DOCFILE_H

// Whole-file reading and writing for documents. A part program is carried as
// its exact bytes: no line-end or character-set conversion happens here, and
// NUL bytes or invalid UTF-8 pass through unchanged.

#include <cstddef>
#include <functional>
#include <string>

// Who a file is and how it stood when this program last read or wrote it:
// enough to notice that someone else changed or replaced it since. Only the
// bytes' own marks count (size, modification time to the nanosecond, the
// inode and its device); a change of mode or owner alone is no change.
struct FileStamp
{
    bool known = false;   // never looked at: nothing to compare with
    bool exists = false;  // the name led to no file then (a new program)
    unsigned long long device = 0;
    unsigned long long inode = 0;
    unsigned long long size = 0;
    long long modifiedSec = 0;
    long modifiedNsec = 0;

    bool operator==(const FileStamp& o) const;
    bool operator!=(const FileStamp& o) const { return !(*this == o); }
};

// The stamp of the file that path names now (symbolic links followed).
FileStamp StampOf(const std::string& path);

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
    // The file as it stood once its end was read.
    FileStamp stamp;
};

// A file name as the user reads it, in UTF-8: the name's bytes where they
// are valid UTF-8, and every other byte as the character it stands for in
// Windows-1252 (a Latin-1 "\xE4" shows as its umlaut), the way the editor
// shows such bytes in a program's text. Control characters show as U+FFFD.
// For showing only: the bytes are the name.
std::string ReadableFileName(const std::string& bytes);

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
// set (an editor must not wait forever on a pipe or a device). Anything else
// is refused before it is opened, so that neither a pipe without a writer
// nor a device that acts when it is opened (a serial line resets many
// controllers) is ever touched; the file is opened without blocking all the
// same, in case another took its name in between.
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

// How a save went.
struct SaveResult
{
    bool ok = false;
    // Why it failed: the system's reason (as strerror gives it, e.g.
    // "Permission denied") or the refusal.
    std::string reason;
    // After a failed save in place whose old bytes could not be put back:
    // the copy that holds them. Empty when the file itself holds them.
    std::string keptCopy;
    // The file as saved.
    FileStamp stamp;
};

// Saves the len bytes at data as the file at path.
//
// Only a regular file or a name that does not exist yet is written: a
// folder, a device, a pipe or a socket is refused before it is opened. A
// symbolic link at path is resolved once, when the save begins, and the file
// it finally points to is saved (the link itself stays); from then on every
// step works inside that file's folder, opened once, and opens the file
// without following links or blocking, and checks it is the very file that
// was looked at: a link or a pipe put in its place meanwhile cannot redirect
// or hold up the save.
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
//   - it has an owner or a group that the new file cannot be given;
//   - it has an access list or extended attributes that the new file cannot
//     be given (the replacement carries every one of them, "user.*" and
//     "security.*" and "system.*" alike, as far as the process may set them).
// In place, the file keeps its inode and with it its links, owner, group,
// mode, access lists and attributes. Before a byte of it changes, its old
// bytes are copied beside it (".NAME.old-XXXXXX"), or into the user's cache
// folder ($XDG_CACHE_HOME/veldo or ~/.cache/veldo) where its own folder
// cannot be written, and that copy is flushed to disk; it is removed only
// once the new bytes are. A save that fails part-way puts the old bytes back;
// where even that fails, keptCopy names the copy that holds them. Where no
// copy can be made, the save fails before the file changes. Space is
// reserved first, so a full disk or a file-size limit usually fails before
// the old file changes at all.
//
// The file keeps its mode in every path; a new file gets 0666 less the
// umask. A failed save leaves no temporary file behind.
//
// Where a file-size limit may apply, the process should ignore SIGXFSZ;
// otherwise the kernel ends it at the limit instead of letting the write fail.
SaveResult SaveFileBytes(const std::string& path, const char* data, size_t len);

// The same, for callers that need only the outcome and the reason (which
// then names a kept copy too).
bool WriteFileSafely(const std::string& path, const char* data, size_t len,
                     std::string* reason = nullptr);

// For tests only, never called by the program: the next `times` writes of new
// bytes over a file in place (the putting back of its old bytes included)
// fail with err once `after` bytes of each are written.
void InjectInPlaceWriteFault(unsigned long long after, int err, int times);

#endif // VELDO_EDITOR_DOCFILE_H
