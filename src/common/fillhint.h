// What the code that fills large blocks tells the allocator that hands them
// out.
//
// Loading a large program, the editor control allocates its text and style
// buffers and then writes them from the front. Most of that time goes to the
// kernel clearing each fresh page at its first write. Told how far the
// blocks will be written, the program's allocator (bigalloc.cpp, linked into
// the program's executables only) has those pages faulted in on another
// processor while this one copies the text. Where that allocator is not
// linked, as in the tests, nothing here has any effect.
#pragma once

#include <atomic>
#include <cstddef>

// While one of these lives, large blocks allocated will be written from
// their start to `bytes` (or to their end, if they are shorter).
class ExpectedFill
{
public:
    explicit ExpectedFill(std::size_t bytes);
    ~ExpectedFill();
    ExpectedFill(const ExpectedFill&) = delete;
    ExpectedFill& operator=(const ExpectedFill&) = delete;

    // The bytes announced now; 0 when no fill is expected.
    static std::size_t Current();

private:
    std::size_t m_previous;
};
