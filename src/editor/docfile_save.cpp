#include "editor/docfile_save.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "editor/docfile_common.h"
#include "editor/file_attrs.h"

using namespace docfile_detail;

namespace {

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

// The tests' stand-in for a disk that fails part-way (see
// InjectInPlaceWriteFault).
struct WriteFault
{
    std::atomic<unsigned long long> after{0};
    std::atomic<int> err{0};
    std::atomic<int> times{0};
};
WriteFault g_inPlaceFault;

// How many bytes the next in-place write may put down before the tests'
// fault strikes; -1 for no fault.
long long TakeInPlaceFault()
{
    int times = g_inPlaceFault.times.load();
    while (times > 0 && !g_inPlaceFault.times.compare_exchange_weak(times, times - 1))
    {
    }
    return times > 0 ? static_cast<long long>(g_inPlaceFault.after.load()) : -1;
}

// budget (if given) is how many bytes may still be written before the tests'
// fault strikes, -1 for no fault.
bool WriteAll(int fd, const char* data, size_t len, int& err, long long* budget = nullptr)
{
    // Chunks keep each request within what every kernel accepts at once.
    const size_t kChunk = size_t(1) << 30;
    size_t done = 0;
    while (done < len)
    {
        size_t want = std::min(len - done, kChunk);
        if (budget && *budget >= 0)
        {
            if (*budget == 0)
            {
                err = g_inPlaceFault.err.load();
                return false;
            }
            want = std::min<size_t>(want, static_cast<size_t>(*budget));
        }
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
        if (budget && *budget >= 0)
            *budget -= n;
    }
    return true;
}

SaveResult Failed(const std::string& why)
{
    SaveResult result;
    result.reason = why;
    return result;
}

SaveResult Failed(int err)
{
    return Failed(std::string(std::strerror(err)));
}

// A file-size limit would stop the write part-way; known in advance, the
// save is refused before anything is written.
bool ExceedsFileSizeLimit(size_t len)
{
    struct rlimit rl;
    return ::getrlimit(RLIMIT_FSIZE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY &&
           static_cast<unsigned long long>(len) > static_cast<unsigned long long>(rl.rlim_cur);
}

// A file of a new name in the folder dirFd, made for this save alone (the
// name did not exist), readable and writable by its owner only. On failure
// err holds the reason.
int CreateUnique(int dirFd, const std::string& prefix, std::string& name, int& err)
{
    static std::atomic<unsigned long long> counter{0};
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        struct timespec now;
        ::clock_gettime(CLOCK_REALTIME, &now);
        unsigned long long x = static_cast<unsigned long long>(now.tv_nsec) ^
                               (static_cast<unsigned long long>(::getpid()) << 20) ^
                               (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
        std::string suffix;
        for (int i = 0; i < 6; ++i, x /= 62)
            suffix += kLetters[x % 62];
        name = prefix + suffix;
        const int fd = ::openat(dirFd, name.c_str(),
                                O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST)
        {
            err = errno;
            return -1;
        }
    }
    err = EEXIST;
    return -1;
}

// The replacement of an existing file, or the creation of a new one: a
// temporary file beside the target, flushed, given the target's mode (and
// owner, group, access lists and attributes), then renamed over it, so that
// the name shows either the old or the new bytes at every moment. Returns
// Replaced, Failed (reason set, nothing left behind), or InPlace when the new
// file could not take the old one's place without losing something (old and
// oldFd are then the existing file).
enum class Replace { Replaced, Failed, InPlace };

Replace ReplaceByRename(int dirFd, const std::string& base, const struct stat* old, int oldFd,
                        const char* data, size_t len, SaveResult& out)
{
    // Same folder as the target, so that the final rename stays within one
    // file system and is atomic. The leading dot keeps the half-written file
    // out of ordinary folder listings and file dialogs.
    std::string tmp;
    int err = 0;
    Fd fd(CreateUnique(dirFd, "." + base + ".", tmp, err));
    if (fd.Get() < 0)
    {
        // A folder the user may not write (or a name with no room for the
        // suffix) still lets a writable file be saved, in place.
        if (old)
            return Replace::InPlace;
        out.reason = std::strerror(err);
        return Replace::Failed;
    }
    auto drop = [&]() {
        fd.Reset();
        ::unlinkat(dirFd, tmp.c_str(), 0);
    };
    auto fail = [&](int e) {
        drop();
        out.reason = std::strerror(e);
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
        // Without its access list the new file would give the owning group
        // what the old list's mask allowed, and name nobody else.
        if (!CarryAttributes(oldFd, fd.Get()))
        {
            drop();
            return Replace::InPlace;
        }
    }

    if (!WriteAll(fd.Get(), data, len, err))
        return fail(err);
    if (::fsync(fd.Get()) != 0)
        return fail(errno);
    // With an access list, the group bits are its mask: the old mode's are
    // the old mask, so the list comes out as it was.
    const mode_t mode = old ? (old->st_mode & 07777) : (0666 & ~CurrentUmask());
    if (::fchmod(fd.Get(), mode) != 0)
        return fail(errno);
    struct stat written;
    if (::fstat(fd.Get(), &written) == 0)
        out.stamp = StampFrom(written);
    if (fd.Close() != 0)
    {
        const int closeErr = errno;
        ::unlinkat(dirFd, tmp.c_str(), 0);
        out.reason = std::strerror(closeErr);
        return Replace::Failed;
    }

    if (::renameat(dirFd, tmp.c_str(), dirFd, base.c_str()) != 0)
    {
        const int renameErr = errno;
        ::unlinkat(dirFd, tmp.c_str(), 0);
        // A folder that forbids replacing other people's files (the sticky
        // bit) or a target that is a mount point: the file itself may still
        // be written.
        if (old)
            return Replace::InPlace;
        out.reason = std::strerror(renameErr);
        return Replace::Failed;
    }

    // Makes the rename itself durable. A failure here cannot be undone any
    // more and the new content is already in place, so it is not reported.
    ::fsync(dirFd);
    return Replace::Replaced;
}

// The user's cache folder for copies of old bytes, made if need be; empty
// (with err) when there is none to be had.
std::string CacheFolder(int& err)
{
    std::string cache;
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg && xdg[0] == '/')
    {
        cache = xdg;
    }
    else
    {
        const char* home = std::getenv("HOME");
        if (!home || home[0] != '/')
        {
            err = ENOENT;
            return {};
        }
        cache = std::string(home) + "/.cache";
    }
    const std::string folder = cache + "/veldo";
    for (const std::string& d : {cache, folder})
    {
        if (::mkdir(d.c_str(), 0700) != 0 && errno != EEXIST)
        {
            err = errno;
            return {};
        }
    }
    return folder;
}

// A copy of a file's old bytes, kept until its new bytes are safely down.
class OldCopy
{
public:
    OldCopy() = default;
    OldCopy(const OldCopy&) = delete;
    OldCopy& operator=(const OldCopy&) = delete;

    // Copies all of source (read from its start) into a new file in the
    // folder dir (its path dirPath) and flushes it; false with err when it
    // could not be made, leaving nothing behind.
    bool Make(int source, int dir, const std::string& dirPath, const std::string& prefix, int& err)
    {
        std::string name;
        Fd fd(CreateUnique(dir, prefix, name, err));
        if (fd.Get() < 0)
            return false;
        std::vector<char> piece(256 << 10);
        bool ok = ::lseek(source, 0, SEEK_SET) == 0;
        if (!ok)
            err = errno;
        while (ok)
        {
            const ssize_t n = ::read(source, piece.data(), piece.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
            {
                err = errno;
                ok = false;
            }
            if (n <= 0)
                break;
            ok = WriteAll(fd.Get(), piece.data(), static_cast<size_t>(n), err);
        }
        if (ok && ::fsync(fd.Get()) != 0)
        {
            err = errno;
            ok = false;
        }
        if (!ok)
        {
            fd.Reset();
            ::unlinkat(dir, name.c_str(), 0);
            return false;
        }
        ::fsync(dir);  // the copy's name must outlast a crash as well
        m_dir.Reset(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
        m_fd.Reset(fd.Release());
        m_name = name;
        m_path = dirPath + "/" + name;
        return true;
    }

    // Writes the kept bytes over the file fd again, whole; false when that
    // failed too.
    bool PutBack(int fd, unsigned long long oldSize)
    {
        long long budget = TakeInPlaceFault();
        if (::lseek(m_fd.Get(), 0, SEEK_SET) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)
            return false;
        std::vector<char> piece(256 << 10);
        for (;;)
        {
            const ssize_t n = ::read(m_fd.Get(), piece.data(), piece.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return false;
            if (n == 0)
                break;
            int err = 0;
            if (!WriteAll(fd, piece.data(), static_cast<size_t>(n), err, &budget))
                return false;
        }
        return ::ftruncate(fd, static_cast<off_t>(oldSize)) == 0 && ::fsync(fd) == 0;
    }

    void Remove()
    {
        if (!m_name.empty())
            ::unlinkat(m_dir.Get(), m_name.c_str(), 0);
        m_name.clear();
    }

    const std::string& Path() const { return m_path; }

private:
    Fd m_dir;
    Fd m_fd;
    std::string m_name;
    std::string m_path;
};

// A name short enough to take a prefix and a suffix within the system's
// limit for one name.
std::string Shortened(const std::string& base)
{
    return base.size() > 200 ? base.substr(0, 200) : base;
}

// Writes over the existing file through fd: same inode, so hard links,
// owner, group, mode, access lists and attributes all stay. Not atomic, so
// the old bytes are copied first (beside the file, or into the user's cache
// folder) and the copy stays until the new bytes are on disk; a write that
// fails part-way puts them back. The space is reserved before the first old
// byte is overwritten, so the common failures (full disk, quota) come first.
SaveResult WriteInPlace(int fd, const struct stat& old, int dirFd, const std::string& dir,
                        const std::string& base, const char* data, size_t len)
{
    Fd source(OpenSeenFile(dirFd, base.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    struct stat seen;
    if (source.Get() >= 0 && (::fstat(source.Get(), &seen) != 0 || !SameFile(seen, old)))
        return Failed("replaced while it was saved");
    OldCopy copy;
    int err = source.Get() < 0 ? errno : 0;
    bool kept = source.Get() >= 0 &&
                copy.Make(source.Get(), dirFd, dir, "." + Shortened(base) + ".old-", err);
    if (!kept && source.Get() >= 0)
    {
        const std::string cache = CacheFolder(err);
        Fd cacheFd(cache.empty() ? -1
                                 : ::open(cache.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!cache.empty() && cacheFd.Get() < 0)
            err = errno;
        kept = cacheFd.Get() >= 0 &&
               copy.Make(source.Get(), cacheFd.Get(), cache, Shortened(base) + ".old-", err);
    }
    if (!kept)
        return Failed("no copy of the old file can be kept: " + std::string(std::strerror(err)));

    if (len > 0 && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(len)) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS)
    {
        const int e = errno;
        copy.Remove();
        return Failed(e);
    }
    if (::lseek(fd, 0, SEEK_SET) != 0)
    {
        const int e = errno;
        copy.Remove();
        return Failed(e);
    }
    long long budget = TakeInPlaceFault();
    bool ok = WriteAll(fd, data, len, err, &budget);
    if (ok && ::ftruncate(fd, static_cast<off_t>(len)) != 0)
    {
        err = errno;
        ok = false;
    }
    if (ok && ::fsync(fd) != 0)
    {
        err = errno;
        ok = false;
    }
    if (!ok)
    {
        SaveResult failed = Failed(err);
        if (copy.PutBack(fd, static_cast<unsigned long long>(old.st_size)))
            copy.Remove();
        else
            failed.keptCopy = copy.Path();
        return failed;
    }
    copy.Remove();

    SaveResult saved;
    saved.ok = true;
    // The kernel drops set-user/group-id bits when someone other than the
    // owner writes; the owner gets them back. The bytes are saved either
    // way, so a refusal here does not fail the save.
    struct stat now;
    if (::fstat(fd, &now) == 0 && (now.st_mode & 07777) != (old.st_mode & 07777))
    {
        int rc = ::fchmod(fd, old.st_mode & 07777);
        (void)rc;
    }
    if (::fstat(fd, &now) == 0)
        saved.stamp = StampFrom(now);
    return saved;
}

} // namespace

void InjectInPlaceWriteFault(unsigned long long after, int err, int times)
{
    g_inPlaceFault.after = after;
    g_inPlaceFault.err = err;
    g_inPlaceFault.times = times;
}

SaveResult SaveFileBytes(const std::string& path, const char* data, size_t len)
{
    if (path.empty())
        return Failed(ENOENT);

    std::string target;
    int err = 0;
    if (!ResolveTarget(path, target, err))
        return Failed(err);

    // Everything from here on happens inside the target's folder, opened
    // once: a folder on the way swapped for a link cannot send the save
    // elsewhere half-way through.
    const std::string dir = DirName(target);
    const std::string base = BaseName(target);
    Fd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.Get() < 0)
        return Failed(errno);

    // Looked at before it is opened: opening a serial device resets many
    // controllers, and a pipe without a reader would hold the save.
    struct stat named;
    if (::fstatat(dirFd.Get(), base.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
    {
        if (errno != ENOENT)
            return Failed(errno);
        if (ExceedsFileSizeLimit(len))
            return Failed(EFBIG);
        SaveResult created;
        created.ok = ReplaceByRename(dirFd.Get(), base, nullptr, -1, data, len, created) ==
                     Replace::Replaced;
        return created;
    }
    if (S_ISLNK(named.st_mode))
        return Failed("replaced by a link while it was saved");
    if (!S_ISREG(named.st_mode))
        return Failed(NotAFile(named.st_mode));

    // Whether an existing file may be written is the system's to judge
    // (mode, owner, access lists, read-only mounts, a running program):
    // opening it for writing, without truncating, asks exactly that and
    // changes nothing. Replacing it by rename would only ask the folder.
    // No links followed and no waiting: whatever took the name since the
    // look above is refused, not written.
    Fd existing(OpenSeenFile(dirFd.Get(), base.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW));
    if (existing.Get() < 0)
        return Failed(errno == ELOOP ? std::string("replaced by a link while it was saved")
                                     : std::string(std::strerror(errno)));
    struct stat old;
    if (::fstat(existing.Get(), &old) != 0)
        return Failed(errno);
    if (!S_ISREG(old.st_mode) || !SameFile(old, named))
        return Failed(S_ISREG(old.st_mode) ? "replaced while it was saved" : NotAFile(old.st_mode));

    if (ExceedsFileSizeLimit(len))
        return Failed(EFBIG);

    // A second name for the same file would keep the old bytes if the file
    // were replaced: both names must see the save.
    if (old.st_nlink <= 1)
    {
        SaveResult replaced;
        switch (ReplaceByRename(dirFd.Get(), base, &old, existing.Get(), data, len, replaced))
        {
        case Replace::Replaced:
            replaced.ok = true;
            return replaced;
        case Replace::Failed:
            return replaced;
        case Replace::InPlace:
            break;
        }
    }
    return WriteInPlace(existing.Get(), old, dirFd.Get(), dir, base, data, len);
}

bool WriteFileSafely(const std::string& path, const char* data, size_t len, std::string* reason)
{
    const SaveResult result = SaveFileBytes(path, data, len);
    if (!result.ok && reason)
    {
        *reason = result.reason;
        if (!result.keptCopy.empty())
            *reason += "; the old text is kept in '" + result.keptCopy + "'";
    }
    return result.ok;
}
