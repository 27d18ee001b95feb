/*
 * Keeps one process-wide byte count, which nested scopes replace and must restore in reverse order
 * of creation.
 */
#include "common/fillhint.h"

namespace {

std::atomic<std::size_t> g_expected{0};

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
