#ifndef VELDO_EDITOR_DOCFILE_COMMON_H
#define VELDO_EDITOR_DOCFILE_COMMON_H

// The small pieces reading and saving both stand on: a descriptor that
// closes itself, a path split into folder and name, a stamp taken from what
// the system reports, and the careful open of a name just looked at. Private
// to the file layer.

#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "editor/docfile_read.h"

namespace docfile_detail {

// Closes the descriptor on every way out of a function.
class Fd
{
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { Reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int Get() const { return m_fd; }
    // Closes now and reports the result, for the one close whose failure
    // matters (the temporary file: some file systems report write errors
    // only here).
    int Close()
    {
        int rc = 0;
        if (m_fd >= 0)
            rc = ::close(m_fd);
        m_fd = -1;
        return rc;
    }
    void Reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    int Release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

// The folder part of path ("." for a bare name, "/" at the root).
std::string DirName(const std::string& path);
// The last component of path.
std::string BaseName(const std::string& path);

FileStamp StampFrom(const struct stat& st);
// The stamp a read or a save keeps, taken now: StampFrom, marked racy when
// now is within the file system's time granularity of the file's time.
FileStamp StampTaken(const struct stat& st);

// Runs the tests' hook between a look and an open (SetLookedAtHookForTests).
void LookedAt(const std::string& path);

// Whether two looks saw the same file (inode and device).
bool SameFile(const struct stat& a, const struct stat& b);

// Opens a name just seen to be a regular file without waiting on whatever
// may have taken it since (an open of a pipe waits for its other end). A
// regular file that another process holds a lease on (a file server's lock
// on a shared file) answers such an open with EWOULDBLOCK instead of waiting
// for the lease to be let go; it is then opened again the way every program
// opens it, waiting for as long as the kernel lets the holder take. A pipe or
// a device never answers an open that way.
int OpenSeenFile(int dirFd, const char* name, int flags);

// What a name that is no regular file stands for, in the words of a refusal.
std::string NotAFile(mode_t mode);

} // namespace docfile_detail

#endif // VELDO_EDITOR_DOCFILE_COMMON_H
