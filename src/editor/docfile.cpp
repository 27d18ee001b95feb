#include "docfile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <vector>

namespace {

void SetError(std::string* error, const std::string& what, const std::string& path, int err)
{
    if (error)
        *error = what + " '" + path + "': " + std::strerror(err);
}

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
// because it fails on exactly that dangling case.
bool ResolveTarget(const std::string& path, std::string& target, std::string* error)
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
            SetError(error, "cannot examine", current, errno);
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
                SetError(error, "cannot read link", current, errno);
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
    SetError(error, "too many levels of symbolic links at", path, ELOOP);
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

bool WriteFileAtomic(const std::string& path, const char* data, size_t len, std::string* error)
{
    if (path.empty())
    {
        SetError(error, "cannot write", path, ENOENT);
        return false;
    }

    std::string target;
    if (!ResolveTarget(path, target, error))
        return false;

    struct stat old;
    bool exists = ::stat(target.c_str(), &old) == 0;
    if (!exists && errno != ENOENT)
    {
        SetError(error, "cannot examine", target, errno);
        return false;
    }
    if (exists && S_ISDIR(old.st_mode))
    {
        SetError(error, "cannot write", target, EISDIR);
        return false;
    }

    // Same directory as the target, so that the final rename stays within
    // one file system and is atomic. The leading dot keeps the half-written
    // file out of ordinary directory listings and file dialogs.
    const std::string dir = DirName(target);
    std::string tmp = dir + "/." + BaseName(target) + ".XXXXXX";
    Fd fd(::mkostemp(&tmp[0], O_CLOEXEC));
    if (fd.Get() < 0)
    {
        SetError(error, "cannot create a temporary file in", dir, errno);
        return false;
    }

    auto fail = [&](const std::string& what, const std::string& name, int err) {
        fd.Reset();
        ::unlink(tmp.c_str());
        SetError(error, what, name, err);
        return false;
    };

    int err = 0;
    if (!WriteAll(fd.Get(), data, len, err))
        return fail("cannot write", tmp, err);
    if (::fsync(fd.Get()) != 0)
        return fail("cannot flush", tmp, errno);

    if (exists)
    {
        // Owner first: changing it may clear set-id bits, which the mode
        // below then restores. Only root (or the owner for the group) may
        // do this; otherwise the new file simply belongs to the saver.
        if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
            ::fchown(fd.Get(), old.st_uid, old.st_gid) != 0)
        {
            int rc = ::fchown(fd.Get(), static_cast<uid_t>(-1), old.st_gid);
            (void)rc;
        }
    }
    mode_t mode = exists ? (old.st_mode & 07777) : (0666 & ~CurrentUmask());
    if (::fchmod(fd.Get(), mode) != 0)
        return fail("cannot set permissions of", tmp, errno);

    if (fd.Close() != 0)
        return fail("cannot write", tmp, errno);

    if (::rename(tmp.c_str(), target.c_str()) != 0)
        return fail("cannot replace", target, errno);

    // Makes the rename itself durable. A failure here cannot be undone any
    // more and the new content is already in place, so it is not reported.
    Fd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.Get() >= 0)
        ::fsync(dirFd.Get());
    return true;
}
