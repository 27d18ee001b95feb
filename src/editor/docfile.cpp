#include "docfile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <vector>

namespace {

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
    void Reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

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

// Follows symbolic links at the last component until it reaches something
// that is not a link, or a name that does not exist yet (the target of a
// dangling link, which the save then creates). realpath() cannot be used
// because it fails on exactly that dangling case. On failure err holds the
// reason.
bool ResolveTarget(const std::string& path, std::string& target, int& err)
{
    // The same bound the kernel applies to link chains.
    const int kMaxHops = 40;
    std::string current = path;
    for (int hop = 0; hop <= kMaxHops; ++hop)
    {
        struct stat st;
        if (::lstat(current.c_str(), &st) != 0)
        {
            if (errno == ENOENT)
            {
                target = current;
                return true;
            }
            err = errno;
            return false;
        }
        if (!S_ISLNK(st.st_mode))
        {
            target = current;
            return true;
        }

        std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX), '\0');
        for (;;)
        {
            ssize_t n = ::readlink(current.c_str(), &link[0], link.size());
            if (n < 0)
            {
                err = errno;
                return false;
            }
            if (static_cast<size_t>(n) < link.size())
            {
                link.resize(static_cast<size_t>(n));
                break;
            }
            // The link changed under us, or st_size was not reliable.
            link.resize(link.size() * 2);
        }

        if (!link.empty() && link[0] == '/')
            current = link;
        else
            current = DirName(current) + "/" + link;
    }
    err = ELOOP;
    return false;
}

// The umask can only be read by setting it; /proc gives it without that
// brief window in which another thread could create a file with a wrong
// mode.
mode_t CurrentUmask()
{
    if (FILE* f = std::fopen("/proc/self/status", "re"))
    {
        char line[256];
        unsigned int mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, f))
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(f);
        if (found)
            return static_cast<mode_t>(mask);
    }
    mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

bool WriteAll(int fd, const char* data, size_t len, int& err)
{
    // Chunks keep each request within what every kernel accepts at once.
    const size_t kChunk = size_t(1) << 30;
    size_t done = 0;
    while (done < len)
    {
        size_t want = len - done < kChunk ? len - done : kChunk;
        ssize_t n = ::write(fd, data + done, want);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            err = errno;
            return false;
        }
        if (n == 0)
        {
            err = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

FileReadResult ReadFilePieces(const std::string& path, const FileReadLimits& limits,
                              const std::function<void(std::size_t)>& begin,
                              const std::function<void(const char*, std::size_t)>& take)
{
    FileReadResult result;
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0)
    {
        result.reason = std::strerror(errno);
        return result;
    }
    struct stat st;
    if (::fstat(fd.Get(), &st) != 0)
    {
        result.reason = std::strerror(errno);
        return result;
    }
    if (S_ISDIR(st.st_mode))
    {
        result.reason = std::strerror(EISDIR);
        return result;
    }
    if (limits.regularOnly && !S_ISREG(st.st_mode))
    {
        result.reason = "not a regular file";
        return result;
    }
    const unsigned long long reported = S_ISREG(st.st_mode) && st.st_size > 0
                                            ? static_cast<unsigned long long>(st.st_size)
                                            : 0;
    if (reported > limits.maxSize)
    {
        result.reason = "too large to edit";
        return result;
    }
    result.opened = true;
    if (begin)
        begin(static_cast<std::size_t>(reported));

    // Measured on a 100 MB file: pieces that fit the second-level cache
    // (256 KB) brought the bytes into the editor two to three times faster
    // than 8 MB pieces, whose second copy came from main memory.
    std::vector<char> piece(256 << 10);
    unsigned long long total = 0;
    for (;;)
    {
        const ssize_t n = ::read(fd.Get(), piece.data(), piece.size());
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            result.reason = std::strerror(errno);
            return result;
        }
        if (n == 0)
            break;
        total += static_cast<unsigned long long>(n);
        if (total > limits.maxSize)
        {
            result.reason = "too large to edit";  // it grew while it was read
            return result;
        }
        take(piece.data(), static_cast<std::size_t>(n));
    }
    result.ok = true;
    return result;
}

bool LoadPace::ShowNow(double elapsed, unsigned long long done, unsigned long long total) const
{
    if (total != 0 && done >= total)
        return false;  // finished: nothing left to show
    // Showing a window takes a moment itself, so the last chance to be on
    // screen in time comes well before the limit.
    if (elapsed >= m_showBy * 0.6)
        return true;
    // A first estimate of the whole needs a few pieces; before that the
    // pace says little.
    if (elapsed < m_showBy * 0.1 || done == 0 || total == 0)
        return false;
    return elapsed * static_cast<double>(total) / static_cast<double>(done) > m_showBy;
}

bool LoadPace::UpdateNow(double elapsed)
{
    if (m_lastUpdate >= 0 && elapsed - m_lastUpdate < 0.05)
        return false;
    m_lastUpdate = elapsed;
    return true;
}

bool ReadFileBytes(const std::string& path, std::string& out, std::string* error)
{
    std::string data;
    const FileReadResult read = ReadFilePieces(
        path, FileReadLimits(), [&data](std::size_t size) { data.reserve(size); },
        [&data](const char* bytes, std::size_t len) { data.append(bytes, len); });
    if (!read.ok)
    {
        if (error)
            *error = std::string(read.opened ? "cannot read" : "cannot open") + " '" + path +
                     "': " + read.reason;
        return false;
    }
    out.swap(data);
    return true;
}

namespace {

bool Refuse(std::string* reason, int err)
{
    if (reason)
        *reason = std::strerror(err);
    return false;
}

// A file-size limit would stop the write part-way; known in advance, the
// save is refused before anything is written.
bool ExceedsFileSizeLimit(size_t len)
{
    struct rlimit rl;
    return ::getrlimit(RLIMIT_FSIZE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY &&
           static_cast<unsigned long long>(len) > static_cast<unsigned long long>(rl.rlim_cur);
}

// Writes over the existing file through fd: same inode, so hard links,
// owner, group, mode and access lists all stay. This is not atomic: a crash
// or a failing disk part-way through can leave the new bytes up to where the
// write got, followed by the rest of the old ones, until the final truncate.
// The space is reserved first, so the common failures (full disk, quota)
// come before the first old byte is overwritten.
bool WriteInPlace(int fd, const struct stat& old, const char* data, size_t len, std::string* reason)
{
    if (len > 0 && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(len)) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS)
        return Refuse(reason, errno);
    if (::lseek(fd, 0, SEEK_SET) != 0)
        return Refuse(reason, errno);
    int err = 0;
    if (!WriteAll(fd, data, len, err))
        return Refuse(reason, err);
    if (::ftruncate(fd, static_cast<off_t>(len)) != 0)
        return Refuse(reason, errno);
    if (::fsync(fd) != 0)
        return Refuse(reason, errno);
    // The kernel drops set-user/group-id bits when someone other than the
    // owner writes; the owner gets them back. The bytes are saved either
    // way, so a refusal here does not fail the save.
    struct stat now;
    if (::fstat(fd, &now) == 0 && (now.st_mode & 07777) != (old.st_mode & 07777))
    {
        int rc = ::fchmod(fd, old.st_mode & 07777);
        (void)rc;
    }
    return true;
}

// The replacement of an existing file, or the creation of a new one: a
// temporary file beside the target, flushed, given the target's mode (and
// owner and group), then renamed over it, so that the name shows either the
// old or the new bytes at every moment. Returns Replaced, Failed (reason
// set, nothing left behind), or InPlace when the new file could not take the
// old one's place without losing something (old is then the existing file).
enum class Replace { Replaced, Failed, InPlace };

Replace ReplaceByRename(const std::string& target, const struct stat* old, const char* data,
                        size_t len, std::string* reason)
{
    // Same directory as the target, so that the final rename stays within
    // one file system and is atomic. The leading dot keeps the half-written
    // file out of ordinary directory listings and file dialogs.
    const std::string dir = DirName(target);
    std::string tmp = dir + "/." + BaseName(target) + ".XXXXXX";
    Fd fd(::mkostemp(&tmp[0], O_CLOEXEC));
    if (fd.Get() < 0)
    {
        // A folder the user may not write (or a name with no room for the
        // suffix) still lets a writable file be saved, in place.
        if (old)
            return Replace::InPlace;
        Refuse(reason, errno);
        return Replace::Failed;
    }
    auto drop = [&]() {
        fd.Reset();
        ::unlink(tmp.c_str());
    };
    auto fail = [&](int err) {
        drop();
        Refuse(reason, err);
        return Replace::Failed;
    };

    if (old)
    {
        // The new file must belong to whom the old one belonged; only root
        // may give a file away, and only to its own groups may a user give
        // it. Decided before the bytes are written, so the refusal costs
        // nothing. Owner first: changing it may clear set-id bits, which
        // the mode below restores.
        struct stat mine;
        if (::fstat(fd.Get(), &mine) != 0)
            return fail(errno);
        if ((mine.st_uid != old->st_uid || mine.st_gid != old->st_gid) &&
            ::fchown(fd.Get(), old->st_uid, old->st_gid) != 0)
        {
            drop();
            return Replace::InPlace;
        }
    }

    int err = 0;
    if (!WriteAll(fd.Get(), data, len, err))
        return fail(err);
    if (::fsync(fd.Get()) != 0)
        return fail(errno);
    const mode_t mode = old ? (old->st_mode & 07777) : (0666 & ~CurrentUmask());
    if (::fchmod(fd.Get(), mode) != 0)
        return fail(errno);
    if (fd.Close() != 0)
    {
        ::unlink(tmp.c_str());
        Refuse(reason, errno);
        return Replace::Failed;
    }

    if (::rename(tmp.c_str(), target.c_str()) != 0)
    {
        const int renameErr = errno;
        ::unlink(tmp.c_str());
        // A folder that forbids replacing other people's files (the sticky
        // bit) or a target that is a mount point: the file itself may still
        // be written.
        if (old)
            return Replace::InPlace;
        Refuse(reason, renameErr);
        return Replace::Failed;
    }

    // Makes the rename itself durable. A failure here cannot be undone any
    // more and the new content is already in place, so it is not reported.
    Fd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.Get() >= 0)
        ::fsync(dirFd.Get());
    return Replace::Replaced;
}

} // namespace

bool WriteFileSafely(const std::string& path, const char* data, size_t len, std::string* reason)
{
    if (path.empty())
        return Refuse(reason, ENOENT);

    std::string target;
    int err = 0;
    if (!ResolveTarget(path, target, err))
        return Refuse(reason, err);

    // Whether an existing file may be written is the system's to judge
    // (mode, owner, access lists, read-only mounts, a running program):
    // opening it for writing, without truncating, asks exactly that and
    // changes nothing. Replacing it by rename would only ask the folder.
    // Non-blocking, so that a pipe without a reader cannot hang the save.
    Fd existing(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (existing.Get() < 0 && errno != ENOENT)
        return Refuse(reason, errno);

    if (ExceedsFileSizeLimit(len))
        return Refuse(reason, EFBIG);

    if (existing.Get() < 0)
        return ReplaceByRename(target, nullptr, data, len, reason) == Replace::Replaced;

    struct stat old;
    if (::fstat(existing.Get(), &old) != 0)
        return Refuse(reason, errno);
    if (!S_ISREG(old.st_mode))
    {
        if (reason)
            *reason = "not a regular file";
        return false;
    }

    // A second name for the same file would keep the old bytes if the file
    // were replaced: both names must see the save.
    if (old.st_nlink <= 1)
    {
        switch (ReplaceByRename(target, &old, data, len, reason))
        {
        case Replace::Replaced:
            return true;
        case Replace::Failed:
            return false;
        case Replace::InPlace:
            break;
        }
    }
    return WriteInPlace(existing.Get(), old, data, len, reason);
}
