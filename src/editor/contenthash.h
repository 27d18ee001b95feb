// A 64-bit hash of a run of bytes, taken as they pass by in pieces of any
// size: the load's pieces, a save's writes. It tells whether two runs of
// bytes are the same (a file against what was read from it, a journal's
// base against the file it names) with overwhelming odds, at memory speed,
// so that it can ride along a 1 GB load at no noticeable cost. It is not a
// cryptographic hash: it guards against accidents, not against someone who
// crafts a collision.
#pragma once

#include <cstddef>
#include <cstdint>

class ContentHash
{
public:
    ContentHash();

    void Add(const char* data, std::size_t size);
    // The hash of every byte added so far; more may be added afterwards.
    std::uint64_t Value() const;
    std::uint64_t Size() const { return m_total; }

    // The hash of one run of bytes.
    static std::uint64_t Of(const char* data, std::size_t size);

private:
    static constexpr std::size_t kStripe = 32;
    std::uint64_t m_lane[4];
    unsigned char m_pending[kStripe];
    std::size_t m_pendingSize = 0;
    std::uint64_t m_total = 0;
};
