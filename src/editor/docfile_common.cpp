#include "editor/docfile_common.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>

#include <functional>
#include <mutex>

namespace docfile_detail {

std::string DirName(const std::string& path)
{
    std::string::size_type slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string BaseName(const std::string& path)
{
    std::string::size_type slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

FileStamp StampFrom(const struct stat& st)
{
    FileStamp stamp;
    stamp.known = true;
    stamp.exists = true;
    stamp.device = static_cast<unsigned long long>(st.st_dev);
    stamp.inode = static_cast<unsigned long long>(st.st_ino);
    stamp.size = static_cast<unsigned long long>(st.st_size);
    stamp.modifiedSec = static_cast<long long>(st.st_mtim.tv_sec);
    stamp.modifiedNsec = st.st_mtim.tv_nsec;
    return stamp;
}

FileStamp StampTaken(const struct stat& st)
{
    FileStamp stamp = StampFrom(st);
    // A file system that keeps whole seconds shows it in every time it
    // gives: none has nanoseconds. FAT counts in steps of two seconds, so
    // two it is. Finer ones take their times from the kernel's coarse
    // clock, which moves once a tick (at most 10 ms); 50 ms leaves room
    // for a clock read here a little ahead of it.
    const long long granularityNs = st.st_mtim.tv_nsec == 0 ? 2000000000ll : 50000000ll;
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    const long long sinceNs = (static_cast<long long>(now.tv_sec) - st.st_mtim.tv_sec) * 1000000000ll +
                              (now.tv_nsec - st.st_mtim.tv_nsec);
    // A time ahead of this clock (a file server's own clock) proves
    // nothing either.
    stamp.racy = sinceNs < granularityNs;
    return stamp;
}

namespace {
std::mutex g_hookLock;
std::function<void(const std::string&)> g_lookedAt;
} // namespace

void LookedAt(const std::string& path)
{
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard<std::mutex> hold(g_hookLock);
        hook = g_lookedAt;
    }
    if (hook)
        hook(path);
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens a name just seen to be a regular file without waiting on whatever
// may have taken it since (an open of a pipe waits for its other end). A
// regular file that another process holds a lease on (a file server's lock
// on a shared file) answers such an open with EWOULDBLOCK instead of waiting
// for the lease to be let go; it is then opened again the way every program
// opens it, waiting for as long as the kernel lets the holder take. A pipe or
// a device never answers an open that way.
int OpenSeenFile(int dirFd, const char* name, int flags)
{
    const int fd = ::openat(dirFd, name, flags | O_NONBLOCK);
    if (fd >= 0 || errno != EWOULDBLOCK)
        return fd;
    return ::openat(dirFd, name, flags);
}

// What a name that is no regular file stands for, in the words of a refusal.
std::string NotAFile(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a folder, not a file";
    if (S_ISFIFO(mode))
        return "a named pipe, not a file";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device, not a file";
    if (S_ISSOCK(mode))
        return "a socket, not a file";
    return "not a regular file";
}

} // namespace docfile_detail

void SetLookedAtHookForTests(std::function<void(const std::string&)> hook)
{
    std::lock_guard<std::mutex> hold(docfile_detail::g_hookLock);
    docfile_detail::g_lookedAt = std::move(hook);
}
