// The moves of a program as the toolpath view keeps them: compact enough to
// hold a 1 GB program's path in less memory than its text, indexed by line
// (for the caret) and by space (for the mouse and for drawing only what is
// visible). No toolkit: the window, the bench and the tests use it bare.
#pragma once

#include "toolpath/motion.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace view {

struct Box {
    float lo[3] = {std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                   std::numeric_limits<float>::max()};
    float hi[3] = {std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest(),
                   std::numeric_limits<float>::lowest()};
    bool Empty() const { return lo[0] > hi[0]; }
    void Add(float x, float y, float z);
    void Add(const Box& b);
};

// A move as the store gives it back: float coordinates, as kept.
struct Seg {
    std::int64_t line = 0;
    toolpath::MoveKind kind = toolpath::MoveKind::Rapid;
    toolpath::Plane plane = toolpath::Plane::XY;
    float from[3] = {0, 0, 0};
    float to[3] = {0, 0, 0};
    float centre[3] = {0, 0, 0};
    float feed = 0;
};

// Totals over the whole program for the status line.
struct Totals {
    Box extents;
    double cutting = 0;     // mm along feed moves and arcs
    double rapid = 0;       // mm along rapids
    double cutMinutes = 0;  // time of the feed moves at their feeds (moves without a feed add nothing)
    std::int64_t moves = 0;
    std::int64_t unfed = 0; // feed moves without any feed in force
};

// Up to kBlockMoves consecutive moves. Each move keeps only its end point;
// its start is the previous move's end unless the move is flagged as a
// jump, whose start is kept beside (rare: the first move, and the path
// after a line the interpreter could not place). Lines are deltas from the
// previous move's line, arcs keep their centre, feeds are kept where they
// change.
class Block
{
public:
    static constexpr std::size_t kBlockMoves = 2048;

    std::int64_t firstLine = 0;  // line of the first move
    std::int64_t lastLine = 0;   // line of the last move
    Box box;                     // every point of every move, arcs' whole circles bounded by their extent
    Totals totals;

    // The box of each run of kGroupMoves moves, so that drawing a small
    // part of the picture passes over most of a block's moves unprojected.
    static constexpr std::size_t kGroupMoves = 32;
    const std::vector<Box>& Groups() const { return m_groups; }

    std::size_t Size() const { return m_kind.size(); }
    void Append(const Seg& s);
    // Decodes every move in order; fn(const Seg&) returns false to stop.
    template <class Fn> void ForEach(Fn&& fn) const;
    std::size_t Bytes() const;
    void Shrink();

private:
    std::vector<float> m_to;          // 3 per move
    std::vector<std::uint8_t> m_kind; // kind | plane << 2 | jump << 4 | feed change << 5 | wide line delta << 6
    std::vector<std::uint8_t> m_delta;// line delta from the previous move (first move: 0), 255 = kept in m_wide
    std::vector<std::int64_t> m_wide;
    std::vector<float> m_centre;      // 3 per arc
    std::vector<float> m_from;        // 3 per jump
    std::vector<float> m_feed;        // 1 per feed change
    std::vector<Box> m_groups;
    float m_last[3] = {0, 0, 0};
    float m_lastFeed = 0;
};

// The whole path, in blocks ordered by line.
class PlotStore
{
public:
    void Clear();
    bool Empty() const { return m_blocks.empty(); }
    std::int64_t MoveCount() const;
    // Lines [first, first+removed) of the text were replaced by `added`
    // lines: their moves go, those of later lines move with them.
    void Edited(std::int64_t first, std::int64_t removed, std::int64_t added);
    // Drops the moves of lines [first, end) and takes `moves` (ordered by
    // line, each within [first, end)) in their place.
    void Replace(std::int64_t first, std::int64_t end, const std::vector<toolpath::Move>& moves);
    // Narrows lines [first, end), whose moves are to become `moves`, to the
    // lines from the first to the last whose moves would change: a re-run
    // after an edit passes over many lines it finds as they were.
    void Narrow(std::int64_t& first, std::int64_t& end, const std::vector<toolpath::Move>& moves) const;
    // The same for the lines the interpreter marked (not drawn, or drawn in
    // part), each with its reason.
    void ReplaceMarks(std::int64_t first, std::int64_t end,
                      const std::vector<std::pair<std::int64_t, std::string>>& marks);
    std::size_t MarkCount() const { return m_marks.size(); }
    // The first marked line at or after line (-1: none), and its reason.
    std::int64_t MarkAtOrAfter(std::int64_t line, std::string* reason = nullptr) const;

    // The moves of lines [first, end), in order; fn(const Seg&) returns false to stop.
    template <class Fn> void ForLines(std::int64_t first, std::int64_t end, Fn&& fn) const;
    // First block whose last line is at or after line.
    std::size_t BlockAtOrAfter(std::int64_t line) const;
    // Blocks, for drawing and searching by space.
    const std::vector<std::unique_ptr<Block>>& Blocks() const { return m_blocks; }
    Totals Sum() const;
    // Heap bytes the store holds.
    std::size_t Bytes() const;

private:
    std::vector<std::unique_ptr<Block>> m_blocks;
    // Marked lines, ordered, each with an index into the reasons seen.
    std::vector<std::pair<std::int64_t, std::uint32_t>> m_marks;
    // The reasons one after another in one string, so that a reason costs
    // its bytes and an offset; the last few are looked for before one is
    // added, as the lines marked for one reason mostly come together.
    std::uint32_t Reason(const std::string& reason);
    std::string m_reasonText;
    std::vector<std::size_t> m_reasonStart;  // of each reason, then the end of the last
    std::uint32_t m_recent[16] = {};
    std::size_t m_recentCount = 0, m_recentNext = 0;
};

// Length of a move (arcs along the arc, helical ones with their rise).
double Length(const Seg& s);
// The angle an arc turns through from its start to its end, in (0, 2pi]
// (equal ends: a full circle), and the radius.
double ArcSweep(const Seg& s, double& radius);
// The in-plane axes (u, v) and the normal axis w of an arc's plane.
void PlaneAxes(toolpath::Plane p, int& u, int& v, int& w);

template <class Fn> void Block::ForEach(Fn&& fn) const
{
    Seg s;
    std::size_t arc = 0, jump = 0, feed = 0, wide = 0;
    std::int64_t line = firstLine;
    float prev[3] = {0, 0, 0};
    float f = 0;
    for (std::size_t i = 0; i < m_kind.size(); ++i) {
        const std::uint8_t k = m_kind[i];
        if (k & 0x40)
            line += m_wide[wide++];
        else
            line += m_delta[i];
        s.line = line;
        s.kind = static_cast<toolpath::MoveKind>(k & 3);
        s.plane = static_cast<toolpath::Plane>((k >> 2) & 3);
        if (k & 0x10) {
            for (int a = 0; a < 3; ++a)
                s.from[a] = m_from[3 * jump + a];
            ++jump;
        } else {
            for (int a = 0; a < 3; ++a)
                s.from[a] = prev[a];
        }
        for (int a = 0; a < 3; ++a)
            prev[a] = s.to[a] = m_to[3 * i + a];
        if (k & 0x20)
            f = m_feed[feed++];
        s.feed = s.kind == toolpath::MoveKind::Rapid ? 0 : f;
        if (s.kind == toolpath::MoveKind::Cw || s.kind == toolpath::MoveKind::Ccw) {
            for (int a = 0; a < 3; ++a)
                s.centre[a] = m_centre[3 * arc + a];
            ++arc;
        }
        if (!fn(static_cast<const Seg&>(s)))
            return;
    }
}

template <class Fn> void PlotStore::ForLines(std::int64_t first, std::int64_t end, Fn&& fn) const
{
    for (std::size_t b = BlockAtOrAfter(first); b < m_blocks.size() && m_blocks[b]->firstLine < end; ++b) {
        bool go = true;
        m_blocks[b]->ForEach([&](const Seg& s) {
            if (s.line >= end)
                return go = false;
            if (s.line >= first)
                go = fn(s);
            return go;
        });
        if (!go)
            return;
    }
}

}  // namespace view
