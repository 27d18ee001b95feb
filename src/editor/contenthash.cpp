/*
 * Computes a 64-bit hash that does not depend on how the bytes were cut into pieces. Adding folds
 * each full 32-byte stripe into the lanes and keeps the remainder pending; taking the value merges
 * lanes, total length and remainder in local variables, so adding can go on afterwards.
 */
#include "editor/contenthash.h"

#include <cstring>

// Four independent lanes of multiply-rotate rounds over 32-byte stripes keep
// the processor's multipliers busy in parallel (about a byte per cycle per
// lane); the final mix spreads every input bit over the whole result.
namespace {

constexpr std::uint64_t kP1 = 0x9E3779B185EBCA87ull;
constexpr std::uint64_t kP2 = 0xC2B2AE3D27D4EB4Full;
constexpr std::uint64_t kP3 = 0x165667B19E3779F9ull;
constexpr std::uint64_t kP4 = 0x85EBCA77C2B2AE63ull;
constexpr std::uint64_t kP5 = 0x27D4EB2F165667C5ull;

// r must lie between 1 and 63: a shift by 64 would be undefined.
inline std::uint64_t Rotl(std::uint64_t v, int r) { return (v << r) | (v >> (64 - r)); }

inline std::uint64_t Word(const unsigned char* p)
{
    // Little-endian regardless of the machine, so a hash stored in a file
    // means the same on another.
    std::uint64_t v;
    // Copied rather than read through a cast pointer, because p may have any alignment.
    std::memcpy(&v, p, sizeof v);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

inline std::uint64_t Round(std::uint64_t acc, std::uint64_t input)
{
    acc += input * kP2;
    acc = Rotl(acc, 31);
    return acc * kP1;
}

inline std::uint64_t Merge(std::uint64_t h, std::uint64_t lane)
{
    h ^= Round(0, lane);
    return h * kP1 + kP4;
}

inline void Stripe(std::uint64_t lane[4], const unsigned char* p)
{
    lane[0] = Round(lane[0], Word(p));
    lane[1] = Round(lane[1], Word(p + 8));
    lane[2] = Round(lane[2], Word(p + 16));
    lane[3] = Round(lane[3], Word(p + 24));
}

}  // namespace

ContentHash::ContentHash()
    : m_lane{kP1 + kP2, kP2, 0, 0 - kP1}
{
}

void ContentHash::Add(const char* data, std::size_t size)
{
    auto* p = reinterpret_cast<const unsigned char*>(data);
    m_total += size;
    // A stripe begun by an earlier call is filled first, to keep the byte order. With 20 bytes
    // pending and 50 more coming, 12 complete that stripe, 32 go straight from the input and 6
    // stay pending.
    if (m_pendingSize) {
        std::size_t take = kStripe - m_pendingSize;
        if (take > size)
            take = size;
        std::memcpy(m_pending + m_pendingSize, p, take);
        m_pendingSize += take;
        p += take;
        size -= take;
        if (m_pendingSize < kStripe)
            return;
        Stripe(m_lane, m_pending);
        m_pendingSize = 0;
    }
    for (; size >= kStripe; p += kStripe, size -= kStripe)
        Stripe(m_lane, p);
    std::memcpy(m_pending, p, size);
    m_pendingSize = size;
}

std::uint64_t ContentHash::Value() const
{
    std::uint64_t h;
    // Below 32 bytes no stripe has reached the lanes, so the hash starts from a constant instead.
    if (m_total >= kStripe) {
        h = Rotl(m_lane[0], 1) + Rotl(m_lane[1], 7) + Rotl(m_lane[2], 12) + Rotl(m_lane[3], 18);
        for (std::uint64_t lane : m_lane)
            h = Merge(h, lane);
    } else {
        h = kP5;
    }
    h += m_total;
    const unsigned char* p = m_pending;
    std::size_t left = m_pendingSize;
    // The remainder, at most 31 bytes, goes in as whole words and then single bytes: 13 bytes make
    // one word and five bytes.
    for (; left >= 8; p += 8, left -= 8)
        h = Rotl(h ^ Round(0, Word(p)), 27) * kP1 + kP4;
    for (; left; ++p, --left)
        h = Rotl(h ^ (*p * kP5), 11) * kP1;
    h ^= h >> 33;
    h *= kP2;
    h ^= h >> 29;
    h *= kP3;
    h ^= h >> 32;
    return h;
}

std::uint64_t ContentHash::Of(const char* data, std::size_t size)
{
    ContentHash hash;
    hash.Add(data, size);
    return hash.Value();
}
