#include "editor/docfile_common.h"

#include <cerrno>
#include <fcntl.h>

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
