// Large blocks on huge pages, for the program's executables only.
//
// Opening a large program spends most of its time in page faults on the
// editor control's fresh buffers (the text, its styles, the index of line
// starts), which the toolkit's library allocates with operator new. The
// program's own operator new replaces the library's as well, so blocks of
// several megabytes can ask the kernel for transparent huge pages, which a
// kernel in its "madvise" mode gives only on request: one fault per 2 MB
// instead of one per 4 KB. Small blocks are left exactly as they were.
#include <cstdint>
#include <cstdlib>
#include <new>

#include <sys/mman.h>

namespace {

const std::size_t kLarge = 4u << 20;
const std::uintptr_t kPage = 4096;

void* AllocateOnce(std::size_t size)
{
    void* block = std::malloc(size != 0 ? size : 1);
    if (block && size >= kLarge) {
        // Only the whole pages inside the block: the advice covers memory
        // that belongs to this block and to nothing else.
        const std::uintptr_t start = (reinterpret_cast<std::uintptr_t>(block) + kPage - 1) & ~(kPage - 1);
        const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(block) + size) & ~(kPage - 1);
        if (end > start)
            madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
    }
    return block;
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
    std::free(block);
}

void operator delete[](void* block) noexcept
{
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}

void operator delete[](void* block, std::size_t) noexcept
{
    std::free(block);
}

void operator delete(void* block, const std::nothrow_t&) noexcept
{
    std::free(block);
}

void operator delete[](void* block, const std::nothrow_t&) noexcept
{
    std::free(block);
}
