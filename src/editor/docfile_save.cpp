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
#include <functional>
#include <mutex>
#include <vector>

#include "editor/contenthash.h"
#include "editor/docfile_common.h"
#include "editor/file_attrs.h"

using namespace docfile_detail;

namespace {

// The tests' stand-in for a disk that fails part-way (see
// InjectInPlaceWriteFault).
struct WriteFault
{
    std::atomic<unsigned long long> after{0};
    std::atomic<int> err{0};
    std::atomic<int> times{0};
};
WriteFault g_inPlaceFault;

struct ReadFault
{
    std::atomic<int> err{0};
    std::atomic<int> times{0};
};
ReadFault g_putBackReadFault;

// A read of a kept copy, failing as the tests' fault says.
ssize_t ReadKept(int fd, char* buf, size_t size)
{
    int times = g_putBackReadFault.times.load();
    while (times > 0 && !g_putBackReadFault.times.compare_exchange_weak(times, times - 1))
    {
    }
    if (times > 0)
    {
        errno = g_putBackReadFault.err.load();
        return -1;
    }
    return ::read(fd, buf, size);
}

std::mutex g_hookLock;
std::function<void(const std::string&)> g_beforeRename;

void BeforeRename(const std::string& path)
{
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard<std::mutex> hold(g_hookLock);
        hook = g_beforeRename;
    }
    if (hook)
        hook(path);
}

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
// fault strikes, -1 for no fault. hash (if given) takes every byte on its way.
bool WriteAll(int fd, const char* data, size_t len, int& err, long long* budget = nullptr,
              ContentHash* hash = nullptr)
{
    // Chunks keep each request within what every kernel accepts at once;
    // hashed, they stay small enough that the write copies them from the
    // cache the hash has just brought them into.
    const size_t kChunk = hash ? size_t(256) << 10 : size_t(1) << 30;
    size_t done = 0;
    size_t hashed = 0;
    while (done < len)
    {
        size_t want = std::min(len - done, kChunk);
        if (hash && done + want > hashed)
        {
            hash->Add(data + hashed, done + want - hashed);
            hashed = done + want;
        }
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
// name did not exist), with mode as open() gives it (the umask or the
// folder's default access list applied). On failure err holds the reason.
int CreateUnique(int dirFd, const std::string& prefix, std::string& name, int& err, mode_t mode = 0600)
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
                                O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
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

// Gives the temporary file tmp the name base, which led to no file when the
// save began, without replacing whatever another program may have put
// there since: 0, or the reason (EEXIST: the name is taken).
int TakeFreeName(int dirFd, const std::string& tmp, const std::string& base)
{
    if (::renameat2(dirFd, tmp.c_str(), dirFd, base.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return errno;
    // A file system that cannot rename so: a second name, which never
    // replaces anything either, and then the temporary one goes.
    if (::linkat(dirFd, tmp.c_str(), dirFd, base.c_str(), 0) == 0)
    {
        ::unlinkat(dirFd, tmp.c_str(), 0);
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP)
        return errno;
    // One without second names (FAT): the name looked at once more just
    // before; the moment between the two is all that is left open there.
    struct stat st;
    if (::fstatat(dirFd, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    return ::renameat(dirFd, tmp.c_str(), dirFd, base.c_str()) == 0 ? 0 : errno;
}

// The replacement of an existing file, or the creation of a new one: a
// temporary file beside the target, flushed, given the target's mode (and
// owner, group, access lists and attributes), then renamed over it, so that
// the name shows either the old or the new bytes at every moment. Returns
// Replaced, Failed (reason set, nothing left behind), or InPlace when the new
// file could not take the old one's place without losing something (old and
// oldFd are then the existing file). A new file (old null) takes a name no
// other has taken meanwhile, or fails with out.nameTaken.
enum class Replace { Replaced, Failed, InPlace };

Replace ReplaceByRename(int dirFd, const std::string& dir, const std::string& base, const struct stat* old,
                        int oldFd, const char* data, size_t len, SaveResult& out)
{
    // Same folder as the target, so that the final rename stays within one
    // file system and is atomic. The leading dot keeps the half-written file
    // out of ordinary folder listings and file dialogs.
    std::string tmp;
    int err = 0;
    // A new file is made as any program's open() would make it there: the
    // kernel applies the umask, or the folder's default access list instead.
    Fd fd(CreateUnique(dirFd, "." + base + ".", tmp, err, old ? 0600 : 0666));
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

    ContentHash hash;
    if (!WriteAll(fd.Get(), data, len, err, nullptr, &hash))
        return fail(err);
    if (::fsync(fd.Get()) != 0)
        return fail(errno);
    // With an access list, the group bits are its mask: the old mode's are
    // the old mask, so the list comes out as it was.
    if (old && ::fchmod(fd.Get(), old->st_mode & 07777) != 0)
        return fail(errno);
    struct stat written;
    const bool stamped = ::fstat(fd.Get(), &written) == 0;
    if (fd.Close() != 0)
    {
        const int closeErr = errno;
        ::unlinkat(dirFd, tmp.c_str(), 0);
        out.reason = std::strerror(closeErr);
        return Replace::Failed;
    }

    BeforeRename(dir + "/" + base);
    if (!old)
    {
        const int placeErr = TakeFreeName(dirFd, tmp, base);
        if (placeErr != 0)
        {
            ::unlinkat(dirFd, tmp.c_str(), 0);
            out.nameTaken = placeErr == EEXIST;
            out.reason = out.nameTaken ? "another program made a file of that name meanwhile"
                                       : std::strerror(placeErr);
            return Replace::Failed;
        }
    }
    else if (::renameat(dirFd, tmp.c_str(), dirFd, base.c_str()) != 0)
    {
        ::unlinkat(dirFd, tmp.c_str(), 0);
        // A folder that forbids replacing other people's files (the sticky
        // bit) or a target that is a mount point: the file itself may still
        // be written.
        return Replace::InPlace;
    }

    // Makes the rename itself durable. A failure here cannot be undone any
    // more and the new content is already in place, so it is not reported.
    ::fsync(dirFd);
    if (stamped)
        out.stamp = StampTaken(written);
    out.contentHash = hash.Value();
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

    // Writes the kept bytes over the file fd again, whole, hashing them on
    // their way; false when that failed too.
    bool PutBack(int fd, unsigned long long oldSize, ContentHash& hash)
    {
        long long budget = TakeInPlaceFault();
        if (::lseek(m_fd.Get(), 0, SEEK_SET) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)
            return false;
        std::vector<char> piece(256 << 10);
        for (;;)
        {
            const ssize_t n = ReadKept(m_fd.Get(), piece.data(), piece.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return false;
            if (n == 0)
                break;
            int err = 0;
            if (!WriteAll(fd, piece.data(), static_cast<size_t>(n), err, &budget, &hash))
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
    ContentHash hash;
    bool ok = WriteAll(fd, data, len, err, &budget, &hash);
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
        ContentHash oldBytes;
        if (copy.PutBack(fd, static_cast<unsigned long long>(old.st_size), oldBytes))
        {
            copy.Remove();
            // Putting the old bytes back moved the file's time: what is on
            // disk now is what the caller knew before, under a new stamp.
            struct stat now;
            if (::fstat(fd, &now) == 0)
            {
                failed.stamp = StampTaken(now);
                failed.contentHash = oldBytes.Value();
            }
        }
        else
        {
            failed.keptCopy = copy.Path();
        }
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
        saved.stamp = StampTaken(now);
    saved.contentHash = hash.Value();
    return saved;
}

} // namespace

void InjectInPlaceWriteFault(unsigned long long after, int err, int times)
{
    g_inPlaceFault.after = after;
    g_inPlaceFault.err = err;
    g_inPlaceFault.times = times;
}

void InjectPutBackReadFault(int err, int times)
{
    g_putBackReadFault.err = err;
    g_putBackReadFault.times = times;
}

void SetBeforeRenameHookForTests(std::function<void(const std::string&)> hook)
{
    std::lock_guard<std::mutex> hold(g_hookLock);
    g_beforeRename = std::move(hook);
}

namespace {

// Where a save of a path writes, as the kernel resolves the name for this
// process: the folder that holds the file, opened, and the file's name in it.
struct Target
{
    std::string dir;
    std::string base;
    Fd dirFd;
    // A dangling link's target, made (empty) by the kernel through the link;
    // it goes again if the save fails.
    bool made = false;
    struct stat madeStat;
};

// The path of the file open at fd, as the kernel names it; empty if none.
std::string PathOfOpen(int fd)
{
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    std::string link(PATH_MAX, '\0');
    for (;;)
    {
        const ssize_t n = ::readlink(proc.c_str(), &link[0], link.size());
        if (n < 0)
            return {};
        if (static_cast<size_t>(n) < link.size())
        {
            link.resize(static_cast<size_t>(n));
            return link;
        }
        link.resize(link.size() * 2);
    }
}

// Links are followed by the kernel alone, never read here, so that its rules
// for whom a link may lead where hold for the save as for any other program.
// The folder of the file it found is then opened by the name the kernel
// gives it and checked to hold that very file. False with the reason.
bool FindTarget(const std::string& path, Target& target, std::string& reason)
{
    Fd found(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (found.Get() < 0)
    {
        if (errno != ENOENT)
        {
            reason = std::strerror(errno);
            return false;
        }
        target.dir = DirName(path);
        target.base = BaseName(path);
        target.dirFd.Reset(::open(target.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (target.dirFd.Get() < 0)
        {
            reason = std::strerror(errno);
            return false;
        }
        struct stat st;
        if (::fstatat(target.dirFd.Get(), target.base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        {
            if (errno == ENOENT)
                return true;  // a new name
            reason = std::strerror(errno);
            return false;
        }
        if (!S_ISLNK(st.st_mode))
            return true;  // made meanwhile: looked at as any existing name
        // A dangling link: the kernel makes its target through it, or
        // refuses to follow it.
        found.Reset(::openat(target.dirFd.Get(), target.base.c_str(),
                             O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666));
        if (found.Get() < 0)
        {
            reason = std::strerror(errno);
            return false;
        }
        target.made = ::fstat(found.Get(), &target.madeStat) == 0 && S_ISREG(target.madeStat.st_mode) &&
                      target.madeStat.st_size == 0;
    }
    struct stat st;
    if (::fstat(found.Get(), &st) != 0)
    {
        reason = std::strerror(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode))
    {
        reason = NotAFile(st.st_mode);
        return false;
    }
    const std::string resolved = PathOfOpen(found.Get());
    struct stat there;
    if (resolved.empty() || resolved[0] != '/')
    {
        reason = "the file has no name to save it under";
        return false;
    }
    target.dir = DirName(resolved);
    target.base = BaseName(resolved);
    target.dirFd.Reset(::open(target.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (target.dirFd.Get() < 0)
    {
        reason = std::strerror(errno);
        return false;
    }
    if (::fstatat(target.dirFd.Get(), target.base.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
        !SameFile(there, st))
    {
        reason = "moved while it was saved";
        return false;
    }
    return true;
}

SaveResult SaveToTarget(const Target& target, const char* data, size_t len)
{
    // Everything from here on happens inside the target's folder, opened
    // once: a folder on the way swapped for a link cannot send the save
    // elsewhere half-way through.
    const std::string& dir = target.dir;
    const std::string& base = target.base;
    const Fd& dirFd = target.dirFd;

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
        created.ok = ReplaceByRename(dirFd.Get(), dir, base, nullptr, -1, data, len, created) ==
                     Replace::Replaced;
        return created;
    }
    if (S_ISLNK(named.st_mode))
        return Failed("replaced by a link while it was saved");
    if (!S_ISREG(named.st_mode))
        return Failed(NotAFile(named.st_mode));

    LookedAt(dir + "/" + base);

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
        switch (ReplaceByRename(dirFd.Get(), dir, base, &old, existing.Get(), data, len, replaced))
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

} // namespace

SaveResult SaveFileBytes(const std::string& path, const char* data, size_t len)
{
    if (path.empty())
        return Failed(ENOENT);
    Target target;
    std::string reason;
    if (!FindTarget(path, target, reason))
        return Failed(reason);
    const SaveResult saved = SaveToTarget(target, data, len);
    struct stat now;
    if (!saved.ok && target.made &&
        ::fstatat(target.dirFd.Get(), target.base.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameFile(now, target.madeStat) && now.st_size == 0)
        ::unlinkat(target.dirFd.Get(), target.base.c_str(), 0);
    return saved;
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
