// Loopback addresses that belong to one run of the tests.
//
// The controller's port is fixed at 5007, so two runs of the suite on one
// machine (two build trees, or a developer's run beside CI) would fight over
// any fixed address. The whole of 127.0.0.0/8 reaches this machine, so each
// test process takes a block of it derived from its process id, which no
// other running process has: 127.A.B.C with A from 1 to 254 (never 127.0.x.x,
// and so never 127.0.0.1, which other programs use), and sixteen addresses
// per process in the last part, of which slots 1 to 14 are handed out (so
// that no address ends in .0 or .255). Process ids below 254 * 4096 map to
// distinct blocks.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <string>

namespace loopback {

// The slots of the window tests' process, one per test that needs an
// address of its own. Slots run from 1 to 14.
enum Slot {
    kListener = 1,
    kWholeNumber,
    kShortForm,
    kRefused,
    kSimulator,
    kBusy,
    kDropped,
    kDisconnect,
    kHangUp,
    kNobodyListens,
};

// The address as a number, host order.
inline std::uint32_t Value(int slot)
{
    const auto pid = static_cast<std::uint32_t>(::getpid());
    const std::uint32_t a = 1 + (pid >> 12) % 254;
    const std::uint32_t b = (pid >> 4) & 0xFF;
    const std::uint32_t c = (pid & 0xF) * 16 + static_cast<std::uint32_t>(slot);
    return (127u << 24) | (a << 16) | (b << 8) | c;
}

// Dotted form, e.g. "127.35.201.66".
inline std::string Address(int slot)
{
    const std::uint32_t v = Value(slot);
    return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 0xFF) + "." +
           std::to_string((v >> 8) & 0xFF) + "." + std::to_string(v & 0xFF);
}

}  // namespace loopback
