// Bookkeeping for colouring a large document out of order.
//
// The editor control keeps one mark: everything before it counts as styled.
// To show the end of a 100 MB program at once, the attachment colours the
// page on screen and moves the mark there, leaving the text in between
// uncoloured. StyleGaps remembers those stretches so that they are coloured
// when they come into view or are printed. Toolkit-free, so that the
// bookkeeping is tested on its own.
#ifndef VELDO_STYLE_GAPS_H
#define VELDO_STYLE_GAPS_H

#include <cstddef>
#include <utility>
#include <vector>

// The state the G-code lexer is in after the bytes [text, text + len): 1 when
// the last parenthesis among them is "(" (a comment is open), 0 when it is
// ")", -1 when there is none (the state comes from before the bytes).
//
// This holds because only a comment carries state across a line end, and a
// comment opens at any "(" seen outside one and closes at the first ")":
// the runs of G/M words, line numbers and parameters always end before a
// byte that is not a digit, so a "(" is never swallowed by them.
int CommentStateAfter(const char* text, std::size_t len);

// Disjoint, sorted half-open ranges [start, end) of positions that have not
// been coloured although they lie before the control's mark.
class StyleGaps
{
public:
    typedef std::pair<std::size_t, std::size_t> Range;

    bool Empty() const { return m_ranges.empty(); }
    const std::vector<Range>& Ranges() const { return m_ranges; }

    // Adds [start, end), merging with touching or overlapping ranges.
    void Add(std::size_t start, std::size_t end);
    // Removes [start, end) (it has been coloured).
    void Remove(std::size_t start, std::size_t end);
    // Forgets everything from pos on: the text there changed or will be
    // coloured again from the control's mark.
    void ClipAt(std::size_t pos);
    // The gap that holds pos, or null.
    const Range* Find(std::size_t pos) const;
    // The parts of the gaps inside [start, end), in order.
    std::vector<Range> Within(std::size_t start, std::size_t end) const;
    void Clear() { m_ranges.clear(); }

private:
    std::vector<Range> m_ranges;
};

#endif  // VELDO_STYLE_GAPS_H
