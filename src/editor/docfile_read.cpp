#include "editor/docfile_read.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <vector>

#include "editor/contenthash.h"
#include "editor/docfile_common.h"

using namespace docfile_detail;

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

bool FileUnchanged(const std::string& path, const FileStamp& stamp, std::uint64_t contentHash)
{
    if (StampOf(path) != stamp)
        return false;
    if (!stamp.exists || !stamp.racy)
        return true;
    FileReadLimits limits;
    limits.regularOnly = true;
    const FileReadResult again = ReadFilePieces(path, limits, nullptr, [](const char*, std::size_t) {});
    return again.ok && again.stamp == stamp && again.contentHash == contentHash;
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
        LookedAt(path);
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
    // Hashed while the piece is still in the cache from the read.
    ContentHash hash;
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
        hash.Add(piece.data(), static_cast<std::size_t>(n));
        take(piece.data(), static_cast<std::size_t>(n));
    }
    if (::fstat(fd.Get(), &st) == 0)
        result.stamp = StampTaken(st);
    result.contentHash = hash.Value();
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
