#ifndef VELDO_EDITOR_DOCFILE_SAVE_H
#define VELDO_EDITOR_DOCFILE_SAVE_H

// Saving a document's file: its exact bytes, replacing the file whole by
// rename where that loses nothing, else in place behind a kept copy of the
// old bytes, so that a failure or a crash leaves the old or the new file.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "editor/docfile_read.h"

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
    // The file as saved; after a failed save, the file as it stands then
    // where the save had touched it and put the old bytes back (unknown
    // where the file was left as it was, or could not be put right).
    FileStamp stamp;
    // The ContentHash of the bytes the file holds as stamped: the new ones,
    // or the old ones put back.
    std::uint64_t contentHash = 0;
    // The name led to no file when the save began, and another program made
    // one of that name before the new file could take it: nothing was
    // replaced, and only the user may say whether it should be.
    bool nameTaken = false;
};

// Saves the len bytes at data as the file at path.
//
// Only a regular file or a name that does not exist yet is written: a
// folder, a device, a pipe or a socket is refused before it is opened. The
// name is resolved once, by the kernel, when the save begins, so symbolic
// links are followed only where the kernel would follow them for this
// process (fs.protected_symlinks refuses another user's link in a sticky
// folder open to all), and the file it finally names is saved (the link
// itself stays); a dangling link's target is created through the link by the
// kernel too. From then on every step works inside that file's folder,
// opened once and checked to hold that very file, and opens the file without
// following links or blocking, and checks it is the very file that was
// looked at: a link or a pipe put in its place meanwhile cannot redirect or
// hold up the save.
//
// A new file never replaces one that another program made under its name
// while the save ran: the save then fails with nameTaken set.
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
// The file keeps its mode in every path; a new file gets exactly what an
// open(..., O_CREAT, 0666) would give it in its folder (0666 less the umask,
// or the folder's default access list, where the kernel ignores the umask).
// A failed save leaves no temporary file behind.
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

// For tests only: the next `times` reads of a kept copy, while its bytes are
// put back, fail with err.
void InjectPutBackReadFault(int err, int times);

// For tests only, never set by the program: called with the target's path
// once the temporary file is written and flushed, just before it takes the
// target's name (the moment another program could take that name). Empty
// for none.
void SetBeforeRenameHookForTests(std::function<void(const std::string&)> hook);

#endif // VELDO_EDITOR_DOCFILE_SAVE_H
