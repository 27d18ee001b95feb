#include "docfile.h"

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
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

} // namespace

namespace {

void AppendUtf8(std::string& out, unsigned int cp)
{
    if (cp < 0x80)
    {
        out += static_cast<char>(cp);
    }
    else if (cp < 0x800)
    {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    else
    {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The length of the valid UTF-8 sequence at p (at most n bytes), 0 if none.
size_t Utf8Length(const unsigned char* p, size_t n)
{
    const unsigned char c = p[0];
    size_t len;
    unsigned int cp;
    if (c < 0x80)
        return 1;
    if (c >= 0xC2 && c <= 0xDF)
        len = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF)
        len = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4)
        len = 4, cp = c & 0x07;
    else
        return 0;
    if (len > n)
        return 0;
    for (size_t i = 1; i < len; ++i)
    {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    const bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    if (overlong || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
        return 0;
    return len;
}

} // namespace

std::string ReadableFileName(const std::string& bytes)
{
    // Windows-1252 from 0x80 to 0x9F; 0 where it has no character.
    static const unsigned short kHigh[32] = {
        0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
        0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178,
    };
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::string out;
    for (size_t i = 0; i < bytes.size();)
    {
        const size_t len = Utf8Length(p + i, bytes.size() - i);
        if (len == 1 && (p[i] < 0x20 || p[i] == 0x7F))
        {
            AppendUtf8(out, 0xFFFD);
            i += 1;
        }
        else if (len > 0)
        {
            out.append(bytes, i, len);
            i += len;
        }
        else
        {
            const unsigned char b = p[i++];
            const unsigned int cp = b < 0xA0 ? kHigh[b - 0x80] : b;
            AppendUtf8(out, cp ? cp : 0xFFFD);
        }
    }
    return out;
}

bool FileStamp::operator==(const FileStamp& o) const
{
    return known == o.known && exists == o.exists && device == o.device && inode == o.inode &&
           size == o.size && modifiedSec == o.modifiedSec && modifiedNsec == o.modifiedNsec;
}

FileStamp StampOf(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) == 0)
        return StampFrom(st);
    FileStamp missing;
    missing.known = errno == ENOENT || errno == ENOTDIR;
    return missing;
}

FileReadResult ReadFilePieces(const std::string& path, const FileReadLimits& limits,
                              const std::function<void(std::size_t)>& begin,
                              const std::function<void(const char*, std::size_t)>& take)
{
    FileReadResult result;
    // Looked at before it is opened: opening is what hangs on a pipe and
    // what a device may act upon.
    struct stat named;
    if (limits.regularOnly)
    {
        if (::stat(path.c_str(), &named) != 0)
        {
            result.reason = std::strerror(errno);
            return result;
        }
        if (!S_ISREG(named.st_mode))
        {
            result.reason = NotAFile(named.st_mode);
            return result;
        }
    }
    const int nonBlocking = limits.regularOnly ? O_NONBLOCK | O_NOCTTY : 0;
    Fd fd(limits.regularOnly ? OpenSeenFile(AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)
                             : ::open(path.c_str(), O_RDONLY | O_CLOEXEC));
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
        result.reason = limits.regularOnly ? NotAFile(st.st_mode) : std::strerror(EISDIR);
        return result;
    }
    if (limits.regularOnly && (!S_ISREG(st.st_mode) || !SameFile(st, named)))
    {
        // Something else took the name between the look and the open.
        result.reason = S_ISREG(st.st_mode) ? "replaced while it was opened" : NotAFile(st.st_mode);
        return result;
    }
    if (nonBlocking)
    {
        // Reads of a regular file never wait for a writer; the flag only
        // guarded the open.
        const int flags = ::fcntl(fd.Get(), F_GETFL);
        if (flags >= 0)
            ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK);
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
    if (::fstat(fd.Get(), &st) == 0)
        result.stamp = StampFrom(st);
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

// The names of a file's extended attributes (its access lists among them);
// none on a file system that has none.
bool ListAttributes(int fd, std::vector<std::string>& names)
{
    names.clear();
    for (;;)
    {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0)
            return errno == ENOTSUP;
        if (size == 0)
            return true;
        std::string all(static_cast<size_t>(size), '\0');
        const ssize_t n = ::flistxattr(fd, &all[0], all.size());
        if (n < 0)
        {
            if (errno == ERANGE)
                continue;  // one was added meanwhile
            return false;
        }
        for (size_t at = 0; at < static_cast<size_t>(n);)
        {
            const size_t end = all.find('\0', at);
            const size_t stop = end == std::string::npos ? static_cast<size_t>(n) : end;
            if (stop > at)
                names.push_back(all.substr(at, stop - at));
            at = stop + 1;
        }
        return true;
    }
}

bool GetAttribute(int fd, const std::string& name, std::string& value)
{
    for (;;)
    {
        const ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
        if (size < 0)
            return false;
        value.assign(static_cast<size_t>(size), '\0');
        const ssize_t n = ::fgetxattr(fd, name.c_str(), size ? &value[0] : nullptr, value.size());
        if (n < 0)
        {
            if (errno == ERANGE)
                continue;
            return false;
        }
        value.resize(static_cast<size_t>(n));
        return true;
    }
}

// Gives the file `to` exactly the extended attributes of `from`: the access
// list (system.posix_acl_access) with its mask, security labels, the user's
// own attributes. One the new file already has from its folder's default
// access list but the old one lacks goes. False when any cannot be carried
// over (the process may not set it, or the file system does not take it).
bool CarryAttributes(int from, int to)
{
    std::vector<std::string> oldNames, newNames;
    if (!ListAttributes(from, oldNames) || !ListAttributes(to, newNames))
        return false;
    for (const std::string& name : newNames)
    {
        if (std::find(oldNames.begin(), oldNames.end(), name) == oldNames.end() &&
            ::fremovexattr(to, name.c_str()) != 0)
            return false;
    }
    for (const std::string& name : oldNames)
    {
        std::string value;
        if (!GetAttribute(from, name, value) ||
            ::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0)
            return false;
    }
    return true;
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
