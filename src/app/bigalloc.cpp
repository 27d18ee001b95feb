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
// A large block is a mapping of its own, never a piece of malloc's heap:
// malloc serves blocks of up to 32 MB from its heap once a block that large
// has been freed, and advice given there would cover the heap's other
// blocks' pages and outlive the block. The mapping goes back to the system
// when the block is freed.
//
// Even on huge pages the kernel must clear every page at its first write,
// and a machine with two processors leaves one idle while the other loads.
// When the loader says how far it will fill the blocks it is about to get
// (common/fillhint.h), a worker thread faults those pages in ahead of the
// copy. Faulting in changes no byte, so the two never need to take turns on
// the memory; only a block being freed waits for the worker to leave it.
// The worker faults by touching the pages, not by asking the kernel to
// populate them: a populate request holds the process's memory-map lock
// while it works, and every mmap and munmap of the other threads (the
// toolkit's, the loader's growing index of lines) waited behind it. In a
// test, a thread that mapped small blocks while 400 MB were populated got
// 127 done in 0.9 s instead of 2000 in 0.07 s; the 100 MB start took 0.80 s
// instead of 0.61 s.
// The worker starts with the load, not before the window. Preparing a
// program named on the command line while the toolkit started was tried
// twice: with populate requests it held the window back (the progress of a
// 250 MB start showed after 0.6-0.7 s instead of 0.22 s); with touching it
// no longer did, but the 100 MB start right after another program's run
// was slower (0.67-0.69 s against 0.58-0.62 s).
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

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#if !defined(__x86_64__) && !defined(__i386__) && !defined(MADV_POPULATE_WRITE)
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

// The large blocks now mapped, by address, with their lengths: a delete
// must tell them from malloc's blocks without reading memory outside the
// block it is given. Lock-free, so that a forked child can use it whatever
// the other threads were doing at the fork. A slot holds 0 (never used),
// kTombstone (used, freed since) or a block's address.
const std::size_t kSlots = 4096;
const std::uintptr_t kTombstone = 1;
std::atomic<std::uintptr_t> g_blockAt[kSlots];
std::atomic<std::size_t> g_blockLength[kSlots];

std::size_t SlotOf(std::uintptr_t block)
{
    return (block >> 12) * 0x9E3779B97F4A7C15ull >> 52;  // 12 bits: kSlots
}

bool Remember(std::uintptr_t block, std::size_t length)
{
    for (std::size_t i = 0, slot = SlotOf(block); i < kSlots; ++i, slot = (slot + 1) % kSlots) {
        std::uintptr_t seen = g_blockAt[slot].load(std::memory_order_relaxed);
        if ((seen == 0 || seen == kTombstone) &&
            g_blockAt[slot].compare_exchange_strong(seen, block, std::memory_order_relaxed)) {
            g_blockLength[slot].store(length, std::memory_order_release);
            return true;
        }
    }
    return false;
}

// The length of the mapping that block is, taken out of the table; 0 for a
// block from malloc.
std::size_t TakeMapping(std::uintptr_t block)
{
    // Mappings start on a page; malloc's blocks rarely do, and skip the
    // search.
    if (block & (kPage - 1))
        return 0;
    for (std::size_t i = 0, slot = SlotOf(block); i < kSlots; ++i, slot = (slot + 1) % kSlots) {
        const std::uintptr_t seen = g_blockAt[slot].load(std::memory_order_acquire);
        if (seen == 0)
            return 0;
        if (seen == block) {
            const std::size_t length = g_blockLength[slot].load(std::memory_order_acquire);
            g_blockAt[slot].store(kTombstone, std::memory_order_release);
            return length;
        }
    }
    return 0;
}

void Release(void* block) noexcept
{
    if (!block)
        return;
    if (g_pending.load(std::memory_order_acquire) != 0)
        ThePrefaulter().Forget(block);
    if (const std::size_t length = TakeMapping(reinterpret_cast<std::uintptr_t>(block))) {
#if defined(__SANITIZE_ADDRESS__)
        __lsan_unregister_root_region(block, length);
#endif
        munmap(block, length);
        return;
    }
    std::free(block);
}

// A mapping of its own for a large block, advised onto huge pages; null
// when none is to be had (malloc then serves the block, without advice).
void* MapBlock(std::size_t size)
{
    const std::size_t length = (size + kPage - 1) & ~(kPage - 1);
    void* block = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        return nullptr;
    if (!Remember(reinterpret_cast<std::uintptr_t>(block), length)) {
        munmap(block, length);
        return nullptr;
    }
    madvise(block, length, MADV_HUGEPAGE);
#if defined(__SANITIZE_ADDRESS__)
    // The leak checker looks for pointers in malloc's blocks, not in
    // mappings made here: objects that only a large block points to would
    // count as lost.
    __lsan_register_root_region(block, length);
#endif
    return block;
}

// A fresh block: a mapping on huge pages when large, with its first `fill`
// bytes faulted in by the worker when it is worth one; from malloc
// otherwise.
void* NewBlock(std::size_t size, std::size_t fill)
{
    if (size >= kLarge) {
        if (void* block = MapBlock(size)) {
            const auto start = reinterpret_cast<std::uintptr_t>(block);
            const std::uintptr_t filled = (start + std::min(size, fill)) & ~(kPage - 1);
            if (size >= kPrefault && filled > start)
                ThePrefaulter().Add(block, start, filled);
            return block;
        }
    }
    return std::malloc(size != 0 ? size : 1);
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

// Small blocks come from malloc and go back to free, large ones are unmapped.
// Replacing the deletes too keeps every pair matched for tools that check the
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
