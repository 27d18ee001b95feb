// A file system whose clock keeps whole seconds, as ext4 with small inodes,
// many network shares and FAT do: there a file rewritten within the second
// of its last change, at the same size, keeps every mark a stamp holds.
//
// A small ext4 image made with 128-byte inodes (which have no room for
// nanoseconds), loop-mounted in a mount namespace of the calling thread's
// own: the mount is never seen outside that thread and the threads it
// starts, and goes with the namespace however the test ends. Only root can
// make one.
#pragma once

#include "test_support.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

// A mount of the calling thread's own, in a mount namespace it enters for
// it: private, so the mount never shows outside this thread and the
// threads it starts. Leave (and the end of the object) undoes the mount,
// waiting for a file still open there to close, and goes back to the old
// namespace.
class ThreadMount
{
public:
    ~ThreadMount() { Leave(); }
    ThreadMount(const ThreadMount&) = delete;
    ThreadMount& operator=(const ThreadMount&) = delete;

    bool Ready() const { return !m_path.empty(); }
    const std::string& Why() const { return m_why; }
    const fs::path& Path() const { return m_path; }

protected:
    ThreadMount() = default;

    // Enters the namespace; false, with the reason in m_why, where not.
    bool Enter()
    {
        m_oldNamespace = ::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
        if (::unshare(CLONE_NEWNS) != 0) {
            m_why = std::string("no mount namespace of its own: ") + std::strerror(errno);
            return false;
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            m_why = std::string("mounts cannot be made private: ") + std::strerror(errno);
            return false;
        }
        return true;
    }
    // The mount made at where, for Leave to undo.
    void Mounted(const fs::path& where) { m_path = where; }
    void Leave()
    {
        // A file still open there (a load's) keeps the disk busy: it then
        // goes once the last one is closed.
        if (!m_path.empty() && ::umount2(m_path.c_str(), 0) != 0)
            ::umount2(m_path.c_str(), MNT_DETACH);
        m_path.clear();
        if (m_oldNamespace >= 0) {
            if (::setns(m_oldNamespace, CLONE_NEWNS) != 0) {
                // The thread stays in its private copy of the mounts, which
                // differs from the old one by nothing but this disk, gone.
            }
            ::close(m_oldNamespace);
            m_oldNamespace = -1;
        }
    }

    std::string m_why;

private:
    fs::path m_path;
    int m_oldNamespace = -1;
};

class WholeSecondDisk : public ThreadMount
{
public:
    // The image, sparse, lies in a temporary folder of its own: bytes is the
    // most the disk holds.
    explicit WholeSecondDisk(const fs::path& where, off_t bytes = 8 << 20)
        : m_image((m_imageDir / "disk.img").string())
    {
        if (::geteuid() != 0) {
            m_why = "only root mounts a file system";
            return;
        }
        if (!Enter())
            return;
        {
            const int fd = ::open(m_image.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            const bool sized = fd >= 0 && ::ftruncate(fd, bytes) == 0;
            if (fd >= 0)
                ::close(fd);
            if (!sized) {
                m_why = "no room for the image";
                return;
            }
        }
        // The commands run in children of this thread, which share its
        // namespace: the mount lands where this thread sees it.
        if (Run("mkfs.ext4 -q -F -I 128 '" + m_image + "'") != 0) {
            m_why = "mkfs.ext4 -I 128 failed or is missing";
            return;
        }
        fs::create_directory(where);
        if (Run("mount -o loop '" + m_image + "' '" + where.string() + "'") != 0) {
            m_why = "the image cannot be loop-mounted here";
            fs::remove(where);
            return;
        }
        Mounted(where);
    }
    // Unmounted before the image goes with its folder.
    ~WholeSecondDisk() { Leave(); }

private:
    static int Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

    TempDir m_imageDir{"veldo-disk"};
    std::string m_image;
};

// Another program's rewrite of the file in place, at the same size, with
// bytes that differ (given in wrote; left empty when the file could not be
// rewritten): whether the file's stamp came out as it was before, the
// rewrite having fallen within the same second of the file's clock. Where
// fresh is given, the bytes are also ones it accepts: a writer that rewrites
// the same file again and again must not bring back bytes the file held
// before, which a reader of those would rightly take for no change at all.
inline bool RewriteKeepingTheStamp(const fs::path& file, std::string& wrote,
                                   const std::function<bool(const std::string&)>& fresh = nullptr)
{
    wrote.clear();
    struct stat before {};
    if (::stat(file.c_str(), &before) != 0)
        return false;
    const std::string old = ReadBytes(file);
    if (old.empty())
        return false;
    std::string bytes = old;
    std::rotate(bytes.begin(), bytes.begin() + 1, bytes.end());
    // Then the rotated bytes with a count written over their start, in
    // letters and digits, until they are new.
    for (unsigned long count = 1; bytes == old || (fresh && !fresh(bytes)); ++count) {
        static const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
        unsigned long n = count;
        for (size_t i = 0; i < bytes.size() && n > 0; ++i, n /= 36)
            bytes[i] = kDigits[n % 36];
        if (count > 100000)
            return false;  // every count tried: the file is too short for new bytes
    }
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    const bool written = fd >= 0 && ::pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
    if (fd >= 0)
        ::close(fd);
    if (!written)
        return false;
    wrote = bytes;
    struct stat after {};
    return ::stat(file.c_str(), &after) == 0 && after.st_ino == before.st_ino && after.st_size == before.st_size &&
           after.st_mtim.tv_sec == before.st_mtim.tv_sec && after.st_mtim.tv_nsec == before.st_mtim.tv_nsec;
}
