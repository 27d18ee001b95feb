#ifndef VELDO_EDITOR_DOCFILE_READ_H
#define VELDO_EDITOR_DOCFILE_READ_H

// Reading a document's file: its exact bytes (no line-end or character-set
// conversion; NUL bytes and invalid UTF-8 pass through unchanged), in pieces,
// only what the caller allows opened, and the stamp it stood at once read;
// and the pace at which a long load shows how far it has got.

#include <cstddef>
#include <cstdint>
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
    // Taken within the file system's time granularity of the file's own
    // modification time: another change in that same tick of its clock, of
    // the same size, would leave every mark as it is. Such a stamp proves
    // nothing by itself; the bytes must confirm it (FileUnchanged). Not one
    // of the marks compared.
    bool racy = false;

    bool operator==(const FileStamp& o) const;
    bool operator!=(const FileStamp& o) const { return !(*this == o); }
};

// The stamp of the file that path names now (symbolic links followed).
FileStamp StampOf(const std::string& path);

// Whether the file at path is still the one that stamp describes, holding
// the bytes whose ContentHash is contentHash: its marks are the same and,
// where the stamp is racy, its bytes hash the same too (read again for
// that). A name that led to no file then must still lead to none.
bool FileUnchanged(const std::string& path, const FileStamp& stamp, std::uint64_t contentHash);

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
    // The ContentHash of every byte handed on, taken as they passed.
    std::uint64_t contentHash = 0;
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

// For tests only, never set by the program: called with the path between
// the look at a name and its open, in every read and save that looks first
// (the moment another program could put a different file in its place).
// Empty for none.
void SetLookedAtHookForTests(std::function<void(const std::string&)> hook);

#endif // VELDO_EDITOR_DOCFILE_READ_H
