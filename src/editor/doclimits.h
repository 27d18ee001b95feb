// The largest document the editor holds, and the largest text one X
// selection transfer carries. Every check of either reads it from here.
#pragma once

#include <atomic>
#include <climits>

// The editor control's positions are 32-bit ints: a document can't pass
// INT_MAX bytes, and nothing in the control stops an edit that would (a
// paste past it on a 1.1 GB program ran the machine out of memory). One
// byte is kept below that: the toolkit copies the whole text into a buffer
// one byte longer, for a closing NUL.
constexpr unsigned long long kDocumentLimit = INT_MAX - 1;

// GTK takes the bytes it hands to another program with an int length and
// stores them with one byte more for a closing NUL.
constexpr unsigned long long kTransferLimit = INT_MAX - 1;

namespace doclimits_detail {
// 0: the constant above is in force. Only tests set these, through the
// scoped objects below.
inline std::atomic<unsigned long long> documentOverride{0};
inline std::atomic<unsigned long long> transferOverride{0};
}  // namespace doclimits_detail

inline unsigned long long DocumentLimit()
{
    const unsigned long long set = doclimits_detail::documentOverride.load(std::memory_order_relaxed);
    return set ? set : kDocumentLimit;
}

inline unsigned long long TransferLimit()
{
    const unsigned long long set = doclimits_detail::transferOverride.load(std::memory_order_relaxed);
    return set ? set : kTransferLimit;
}

// While one lives, the limit is the one given: tests see the edges of a
// limit without gigabytes of text. The program never makes one.
template <std::atomic<unsigned long long>& limit>
class ScopedLimit
{
public:
    explicit ScopedLimit(unsigned long long bytes) : m_old(limit.exchange(bytes)) {}
    ~ScopedLimit() { limit.store(m_old); }
    ScopedLimit(const ScopedLimit&) = delete;
    ScopedLimit& operator=(const ScopedLimit&) = delete;

private:
    unsigned long long m_old;
};
using ScopedDocumentLimit = ScopedLimit<doclimits_detail::documentOverride>;
using ScopedTransferLimit = ScopedLimit<doclimits_detail::transferOverride>;
