// Large fresh blocks faulted in ahead of the code that fills them, for the
// program's executables only.
//
// Opening a large program spends most of its time in page faults on the
// editor control's fresh buffers (the text and its styles), which the
// toolkit's library allocates with operator new: the kernel clears every
// page at its first write, and a machine with two processors leaves one idle
// while the other loads. The program's own operator new replaces the
// library's, so that when the loader says how far it will fill the blocks it
// is about to get (common/fillhint.h), a worker thread faults those pages in
// ahead of the copy. Faulting in changes no byte, so the two never need to
// take turns on the memory; only a block being freed waits for the worker to
// leave it. Every block still comes from malloc, which maps blocks this
// large on their own and gives them back when freed.
//
// The worker faults by touching the pages, not by asking the kernel to
// populate them: a populate request holds the process's memory-map lock
// while it works, and every mmap and munmap of the other threads (the
// toolkit's, the loader's growing index of lines) waited behind it. In a
// test, a thread that mapped small blocks while 400 MB were populated got
// 127 done in 0.9 s instead of 2000 in 0.07 s; the 100 MB start took 0.80 s
// instead of 0.61 s.
//
// Measured and left out (docs/performance.md has the figures): huge pages
// for large blocks, which a fresh virtual machine clears at 3 to 5 times the
// cost of ordinary pages, so that the 100 MB start took 0.68 s with them
// against 0.45 s without (1.27 s without the worker); four workers instead
// of one, no faster on four cores or two; and the worker started while the
// toolkit starts, which held the window back.
#include "common/fillhint.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>
#include <system_error>

#include <pthread.h>
#include <sys/mman.h>

#if !defined(__x86_64__) && !defined(__i386__) && !defined(MADV_POPULATE_WRITE)
#define MADV_POPULATE_WRITE 23  // Linux 5.14; older kernels refuse it with EINVAL
#endif

namespace {

const std::uintptr_t kPage = 4096;

// Only blocks this large are worth a worker's attention: the text and style
// buffers of a large program.
const std::size_t kPrefault = 64u << 20;
// The worker's step: short enough that a freed block never waits long for
// it.
const std::uintptr_t kStep = 2u << 20;

// Faults [from, to) in for writing without changing a byte, each page by a
// locked no-op on its first byte: atomic against the loader's own writes to
// the same bytes, and a fault takes only the lock of its own mapping. False
// when this cannot be done here.
bool FaultIn(std::uintptr_t from, std::uintptr_t to)
{
#if defined(__x86_64__) || defined(__i386__)
    for (std::uintptr_t page = from; page < to; page += kPage)
        __asm__ __volatile__("lock orb $0, (%0)" : : "r"(page) : "memory");
    return true;
#else
    return madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) == 0 || errno != EINVAL;
#endif
}

// Set while the worker has blocks to fault in; every delete reads it, so
// the common case costs one load and no lock.
std::atomic<int> g_pending{0};

// Set in a child made by fork: the worker is not there (only the forking
// thread is copied), and its lock may have been held at the fork. The child
// leaves the worker alone, or its first delete could wait for ever.
std::atomic<bool> g_workerGone{false};

void AfterForkInChild()
{
    g_workerGone.store(true, std::memory_order_relaxed);
    g_pending.store(0, std::memory_order_release);
}

class Prefaulter
{
public:
    void Add(void* block, std::uintptr_t start, std::uintptr_t end)
    {
        if (g_workerGone.load(std::memory_order_relaxed))
            return;
        try {
            std::call_once(m_started, [this] {
                pthread_atfork(nullptr, nullptr, AfterForkInChild);
                std::thread([this] { Run(); }).detach();
            });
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

    // The block is about to go back to the allocator: the worker must not
    // touch its pages afterwards, when they may belong to someone else.
    void Forget(void* block)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        Drop([block](const Job& job) { return job.block == block; });
        m_stepDone.wait(lock, [this, block] { return m_busy != block; });
    }

private:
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
            const bool ok = FaultIn(from, to);
            lock.lock();
            m_busy = nullptr;
            if (!ok)
                m_supported = false;  // it cannot be done here: leave it to the faults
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
    if (!block)
        return;
    if (g_pending.load(std::memory_order_acquire) != 0)
        ThePrefaulter().Forget(block);
    std::free(block);
}

// A fresh block from malloc, with its first `fill` bytes faulted in by the
// worker when it is worth one.
void* NewBlock(std::size_t size, std::size_t fill)
{
    void* block = std::malloc(size != 0 ? size : 1);
    if (block && size >= kPrefault && fill != 0) {
        const auto start = (reinterpret_cast<std::uintptr_t>(block) + kPage - 1) & ~(kPage - 1);
        const std::uintptr_t filled = (reinterpret_cast<std::uintptr_t>(block) + std::min(size, fill)) & ~(kPage - 1);
        if (filled > start)
            ThePrefaulter().Add(block, start, filled);
    }
    return block;
}

void* AllocateOnce(std::size_t size)
{
    return NewBlock(size, ExpectedFill::Current());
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

// Every block goes back to free, once the worker has left it. Replacing the
// deletes too keeps every pair matched for tools that check the
// pairing (the sanitizer build reports a malloc'd block given to the
// library's operator delete).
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
