#include "common/fillhint.h"

#include <algorithm>
#include <climits>

namespace {

std::atomic<std::size_t> g_expected{0};
std::atomic<void (*)()> g_releaser{nullptr};

}  // namespace

ExpectedFill::ExpectedFill(std::size_t bytes) : m_previous(g_expected.exchange(bytes)) {}

ExpectedFill::~ExpectedFill()
{
    g_expected.store(m_previous);
}

std::size_t ExpectedFill::Current()
{
    return g_expected.load(std::memory_order_relaxed);
}

std::size_t EditorBufferRoom(std::size_t fileBytes)
{
    // The room beyond the file is for typing: a buffer filled to the brim
    // is copied whole at the first keystroke. Untouched room costs no memory.
    // The control holds positions as int.
    const unsigned long long n = fileBytes;
    return static_cast<std::size_t>(std::min<unsigned long long>(INT_MAX - 1, n + n / 8 + 4096));
}

void ReleaseUnclaimedBlocks()
{
    if (void (*release)() = g_releaser.load())
        release();
}

void SetUnclaimedBlocksReleaser(void (*release)())
{
    g_releaser.store(release);
}
