// Large blocks on huge pages, for the program's executables only.
//
// Opening a large program spends most of its time in page faults on the
// editor control's fresh buffers (the text, its styles, the index of line
// starts), which the toolkit's library allocates with operator new. The
// program's own operator new replaces the library's as well, so blocks of
// several megabytes can ask the kernel for transparent huge pages, which a
// kernel in its "madvise" mode gives only on request: one fault per 2 MB
// instead of one per 4 KB. Small blocks are left exactly as they were.
//
// Even on huge pages the kernel must clear every page at its first write,
// and a machine with two processors leaves one idle while the other loads.
// When the loader says how far it will fill the blocks it is about to get
// (common/fillhint.h), a worker thread faults those pages in ahead of the
// copy. Faulting in changes no byte, so the two never need to take turns on
// the memory; only a block being freed waits for the worker to leave it.
#include "common/fillhint.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>
#include <system_error>

#include <sys/mman.h>
#include <sys/stat.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14; older kernels refuse it with EINVAL
#endif

namespace {

const std::size_t kLarge = 4u << 20;
const std::uintptr_t kPage = 4096;

// Only blocks this large are worth a worker's attention: the text and style
// buffers of a large program.
const std::size_t kPrefault = 64u << 20;
// The worker's step: one huge page, and short enough that a freed block
// never waits long for it.
const std::uintptr_t kStep = 2u << 20;

// Set while the worker has blocks to fault in; every delete reads it, so
// the common case costs one load and no lock.
std::atomic<int> g_pending{0};
// Blocks prepared ahead of a load and not yet handed out.
std::atomic<int> g_kept{0};

class Prefaulter
{
public:
    void Add(void* block, std::uintptr_t start, std::uintptr_t end)
    {
        try {
            std::call_once(m_started, [this] { std::thread([this] { Run(); }).detach(); });
        } catch (const std::system_error&) {
            return;  // no thread to be had: the pages fault in as they are written
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_supported || m_count == kJobs)
            return;
        m_jobs[m_count++] = Job{block, start, end};
        g_pending.store(static_cast<int>(m_count), std::memory_order_release);
        m_work.notify_one();
    }

    // A block made ready before anyone asked for it, handed out to the first
    // request of exactly its size.
    void Keep(void* block, std::size_t size)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_keptCount == kKept)
            return;
        m_kept[m_keptCount++] = Kept{block, size};
        g_kept.store(static_cast<int>(m_keptCount), std::memory_order_release);
    }

    void* Take(std::size_t size)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (std::size_t i = 0; i < m_keptCount; ++i) {
            if (m_kept[i].size == size) {
                void* block = m_kept[i].block;
                m_kept[i] = m_kept[--m_keptCount];
                g_kept.store(static_cast<int>(m_keptCount), std::memory_order_release);
                return block;
            }
        }
        return nullptr;
    }

    // Empties the kept blocks into `out` (room for kKept) and returns how
    // many there were; they are freed outside the lock.
    std::size_t TakeAllKept(void** out)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::size_t n = m_keptCount;
        for (std::size_t i = 0; i < n; ++i)
            out[i] = m_kept[i].block;
        m_keptCount = 0;
        g_kept.store(0, std::memory_order_release);
        return n;
    }

    static const std::size_t kKept = 2;

    // The block is about to go back to the allocator: the worker must not
    // touch its pages afterwards, when they may belong to someone else.
    void Forget(void* block)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        Drop([block](const Job& job) { return job.block == block; });
        m_stepDone.wait(lock, [this, block] { return m_busy != block; });
    }

private:
    struct Kept
    {
        void* block;
        std::size_t size;
    };

    struct Job
    {
        void* block;
        std::uintptr_t next;
        std::uintptr_t end;
    };

    // Only with the lock held. The jobs live in a fixed array: growing a
    // container would free memory, and freeing comes back here.
    template <typename Done>
    void Drop(Done done)
    {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < m_count; ++i)
            if (!done(m_jobs[i]))
                m_jobs[kept++] = m_jobs[i];
        m_count = kept;
        g_pending.store(static_cast<int>(m_count), std::memory_order_release);
    }

    void Run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        std::size_t turn = 0;
        for (;;) {
            m_work.wait(lock, [this] { return m_count != 0; });
            // The loader fills its blocks side by side (the text and its
            // styles), so they are served in turns, a step each.
            turn %= m_count;
            Job& job = m_jobs[turn];
            const std::uintptr_t from = job.next;
            const std::uintptr_t to = std::min(job.end, from + kStep);
            job.next = to;
            m_busy = job.block;
            lock.unlock();
            const bool ok = madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) == 0 ||
                            errno != EINVAL;
            lock.lock();
            m_busy = nullptr;
            if (!ok)
                m_supported = false;  // the kernel cannot: leave it to the faults
            Drop([this](const Job& j) { return !m_supported || j.next >= j.end; });
            ++turn;
            m_stepDone.notify_all();
        }
    }

    std::once_flag m_started;
    std::mutex m_mutex;
    std::condition_variable m_work;
    std::condition_variable m_stepDone;
    static const std::size_t kJobs = 8;
    Job m_jobs[kJobs] = {};
    std::size_t m_count = 0;
    Kept m_kept[kKept] = {};
    std::size_t m_keptCount = 0;
    void* m_busy = nullptr;
    bool m_supported = true;
};

// Never destroyed: a delete may come after static destructors have run, and
// the detached worker waits on it until the process ends.
Prefaulter& ThePrefaulter()
{
    static Prefaulter* const prefaulter = new Prefaulter;
    return *prefaulter;
}

void Release(void* block) noexcept
{
    if (block && g_pending.load(std::memory_order_acquire) != 0)
        ThePrefaulter().Forget(block);
    std::free(block);
}

// A fresh block from malloc, on huge pages when large, with its first
// `fill` bytes faulted in by the worker when it is worth one.
void* NewBlock(std::size_t size, std::size_t fill)
{
    void* block = std::malloc(size != 0 ? size : 1);
    if (block && size >= kLarge) {
        // Only the whole pages inside the block: the advice covers memory
        // that belongs to this block and to nothing else.
        const std::uintptr_t start = (reinterpret_cast<std::uintptr_t>(block) + kPage - 1) & ~(kPage - 1);
        const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(block) + size) & ~(kPage - 1);
        if (end > start)
            madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
        const std::uintptr_t filled =
            (reinterpret_cast<std::uintptr_t>(block) + std::min(size, fill)) & ~(kPage - 1);
        if (size >= kPrefault && filled > start)
            ThePrefaulter().Add(block, start, filled);
    }
    return block;
}

void* AllocateOnce(std::size_t size)
{
    if (size >= kPrefault && g_kept.load(std::memory_order_acquire) != 0)
        if (void* block = ThePrefaulter().Take(size))
            return block;
    return NewBlock(size, ExpectedFill::Current());
}

void ReleaseKept()
{
    void* blocks[Prefaulter::kKept];
    const std::size_t n = ThePrefaulter().TakeAllKept(blocks);
    for (std::size_t i = 0; i < n; ++i)
        Release(blocks[i]);
}

// A program named on the command line is opened as soon as the window
// exists; the editor will then ask for its text and style buffers. Made
// here, before the toolkit starts, their pages are faulted in while the
// toolkit connects to the display and builds the window. The arguments are
// read the way the main window reads them: one argument names the program.
// glibc hands the process's arguments to the executable's constructors.
__attribute__((constructor)) void PrepareForStartFile(int argc, char** argv, char**)
{
    if (argc != 2 || !argv || !argv[1])
        return;
    struct stat st;
    if (::stat(argv[1], &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
        static_cast<unsigned long long>(st.st_size) > INT_MAX - 1)
        return;
    const std::size_t fileBytes = static_cast<std::size_t>(st.st_size);
    const std::size_t room = EditorBufferRoom(fileBytes);
    if (room < kPrefault)
        return;
    SetUnclaimedBlocksReleaser(&ReleaseKept);
    for (std::size_t i = 0; i < Prefaulter::kKept; ++i) {  // the text and its styles
        void* block = NewBlock(room, fileBytes);
        if (!block)
            break;
        ThePrefaulter().Keep(block, room);
    }
}

void* Allocate(std::size_t size)
{
    for (;;) {
        if (void* block = AllocateOnce(size))
            return block;
        const std::new_handler handler = std::get_new_handler();
        if (!handler)
            throw std::bad_alloc();
        handler();
    }
}

void* AllocateNoThrow(std::size_t size) noexcept
{
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

void* operator new(std::size_t size)
{
    return Allocate(size);
}

void* operator new[](std::size_t size)
{
    return Allocate(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return AllocateNoThrow(size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return AllocateNoThrow(size);
}

// The blocks come from malloc, so they go back to free. Replacing the
// deletes too keeps every pair matched for tools that check the pairing
// (the sanitizer build reports a malloc'd block given to the library's
// operator delete).
void operator delete(void* block) noexcept
{
    Release(block);
}

void operator delete[](void* block) noexcept
{
    Release(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    Release(block);
}

void operator delete[](void* block, std::size_t) noexcept
{
    Release(block);
}

void operator delete(void* block, const std::nothrow_t&) noexcept
{
    Release(block);
}

void operator delete[](void* block, const std::nothrow_t&) noexcept
{
    Release(block);
}
