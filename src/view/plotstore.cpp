/*
 * Moves come in as toolpath::Move in doubles, are narrowed to float segments and packed by Packer
 * into blocks that Block::ForEach later decodes in order. Edited and Replace share one pattern:
 * find the blocks that touch the lines, decode them, pack what stays together with what is new,
 * and swap the rebuilt blocks in. Both rely on blocks, moves and marks being ordered by line, and
 * both keep them so. Edited renumbers later lines while Replace does not, so Replace expects line
 * numbers as they stand after the edit. Narrow compares against what is still kept, so it has to
 * be asked before Replace. Nothing here locks.
 */
#include "view/plotstore.h"

#include <algorithm>
#include <cmath>

namespace view {

using toolpath::MoveKind;
using toolpath::Plane;

void Box::Add(float x, float y, float z)
{
    const float p[3] = {x, y, z};
    for (int a = 0; a < 3; ++a) {
        lo[a] = std::min(lo[a], p[a]);
        hi[a] = std::max(hi[a], p[a]);
    }
}

void Box::Add(const Box& b)
{
    // An empty box holds lo at the largest float and hi at the lowest; adding those corners as
    // points would stretch this box over the whole float range.
    if (b.Empty())
        return;
    Add(b.lo[0], b.lo[1], b.lo[2]);
    Add(b.hi[0], b.hi[1], b.hi[2]);
}

// The axes are given in cyclic order, so that a growing angle from u towards v is counterclockwise
// seen from the positive end of w, in all three planes.
void PlaneAxes(Plane p, int& u, int& v, int& w)
{
    u = 0, v = 1, w = 2;
    switch (p) {
    case Plane::XY: u = 0, v = 1, w = 2; break;
    case Plane::XZ: u = 2, v = 0, w = 1; break;  // G18 turns from Z towards X
    case Plane::YZ: u = 1, v = 2, w = 0; break;
    }
}

// Takes the difference of the two end angles in the direction of travel and brings it into range
// by whole turns. Counterclockwise from 90 to 0 degrees gives -90, hence 270; clockwise between
// the same ends gives 90. The radius is measured at the start point only.
double ArcSweep(const Seg& s, double& radius)
{
    int u, v, w;
    PlaneAxes(s.plane, u, v, w);
    const double su = s.from[u] - s.centre[u], sv = s.from[v] - s.centre[v];
    const double eu = s.to[u] - s.centre[u], ev = s.to[v] - s.centre[v];
    radius = std::hypot(su, sv);
    const double a0 = std::atan2(sv, su), a1 = std::atan2(ev, eu);
    const double twoPi = 2 * M_PI;
    double sweep = s.kind == MoveKind::Ccw ? a1 - a0 : a0 - a1;
    // The small tolerance makes a difference of zero, or one just above it from rounding, count as
    // a full circle. It also keeps the result above zero, which Append needs when it divides by
    // the sweep.
    while (sweep <= 1e-9)
        sweep += twoPi;
    while (sweep > twoPi + 1e-9)
        sweep -= twoPi;
    return sweep;
}

double Length(const Seg& s)
{
    if (s.kind == MoveKind::Rapid || s.kind == MoveKind::Feed)
        return std::sqrt(double(s.to[0] - s.from[0]) * (s.to[0] - s.from[0]) +
                         double(s.to[1] - s.from[1]) * (s.to[1] - s.from[1]) +
                         double(s.to[2] - s.from[2]) * (s.to[2] - s.from[2]));
    int u, v, w;
    PlaneAxes(s.plane, u, v, w);
    double r;
    const double sweep = ArcSweep(s, r);
    // Unrolled, a helix is the slanted side of a right triangle: one full turn at radius 10 with a
    // rise of 5 is hypot(62.83, 5), about 63.03.
    return std::hypot(sweep * r, double(s.to[w]) - s.from[w]);
}

// ------------------------------------------------------------------ Block

void Block::Append(const Seg& s)
{
    const bool first = m_kind.empty();
    if (first)
        firstLine = s.line;
    const std::int64_t delta = first ? 0 : s.line - lastLine;
    lastLine = s.line;
    std::uint8_t k = static_cast<std::uint8_t>(static_cast<unsigned>(s.kind) | static_cast<unsigned>(s.plane) << 2);
    // Exact comparison is enough: where a path runs on, the end of one move and the start of the
    // next are the same number, narrowed to float the same way. The first move always counts as a
    // jump, so each block decodes without its predecessor.
    const bool jump = first || s.from[0] != m_last[0] || s.from[1] != m_last[1] || s.from[2] != m_last[2];
    if (jump) {
        k |= 0x10;
        m_from.insert(m_from.end(), s.from, s.from + 3);
    }
    const bool rapid = s.kind == MoveKind::Rapid;
    // Rapids leave the feed state alone and decode with feed 0, so cutting at 500, a rapid and
    // cutting at 500 again store a single feed.
    if (!rapid && (s.feed != m_lastFeed || m_feed.empty())) {
        k |= 0x20;
        m_feed.push_back(s.feed);
        m_lastFeed = s.feed;
    }
    if (delta >= 255) {
        k |= 0x40;
        m_wide.push_back(delta);
        m_delta.push_back(255);
    } else {
        m_delta.push_back(static_cast<std::uint8_t>(delta));
    }
    m_kind.push_back(k);
    m_to.insert(m_to.end(), s.to, s.to + 3);
    for (int a = 0; a < 3; ++a)
        m_last[a] = s.to[a];

    Box own;
    own.Add(s.from[0], s.from[1], s.from[2]);
    own.Add(s.to[0], s.to[1], s.to[2]);
    const double len = Length(s);
    ++totals.moves;
    if (rapid) {
        totals.rapid += len;
    } else {
        totals.cutting += len;
        // Length over feed gives minutes: 100 mm at 200 mm/min adds 0.5. Moves with no feed are
        // counted apart, which also avoids dividing by zero.
        if (s.feed > 0)
            totals.cutMinutes += len / s.feed;
        else
            ++totals.unfed;
    }
    if (!rapid && s.kind != MoveKind::Feed) {
        m_centre.insert(m_centre.end(), s.centre, s.centre + 3);
        // The arc's own extent: its ends, and each point where the circle is
        // furthest along an axis that lies within its sweep.
        int u, v, w;
        PlaneAxes(s.plane, u, v, w);
        double r;
        const double sweep = ArcSweep(s, r);
        const double a0 = std::atan2(double(s.from[v]) - s.centre[v], double(s.from[u]) - s.centre[u]);
        const double dir = s.kind == MoveKind::Ccw ? 1 : -1;
        for (int q = 0; q < 4; ++q) {
            const double a = q * M_PI / 2;
            // How far the arc has turned from its start when it reaches this quarter point. For a
            // counterclockwise arc from 45 to 135 degrees the sweep is 90: the point at 90 is
            // reached after 45 and counts, the one at 0 only after 315 and is passed over.
            double turn = dir * (a - a0);
            turn = std::fmod(turn, 2 * M_PI);
            // fmod keeps the sign of its first argument, so a negative turn still needs one full
            // turn added.
            if (turn < 0)
                turn += 2 * M_PI;
            if (turn > sweep)
                continue;
            float p[3];
            p[u] = static_cast<float>(s.centre[u] + r * std::cos(a));
            p[v] = static_cast<float>(s.centre[v] + r * std::sin(a));
            // The height grows evenly with the angle, so a point halfway through the sweep lies at
            // half the rise.
            p[w] = static_cast<float>(s.from[w] + (double(s.to[w]) - s.from[w]) * turn / sweep);
            own.Add(p[0], p[1], p[2]);
        }
    }
    box.Add(own);
    // The move is already in m_kind, so size - 1 is its index: groups open at moves 0, 32, 64 and
    // so on, and back() below always has a box to add to.
    if ((m_kind.size() - 1) % kGroupMoves == 0)
        m_groups.emplace_back();
    m_groups.back().Add(own);
    totals.extents = box;
}

// Counts capacity rather than size, so the figure falls when Shrink gives spare room back.
std::size_t Block::Bytes() const
{
    return sizeof(Block) + m_to.capacity() * sizeof(float) + m_kind.capacity() + m_delta.capacity() +
           m_wide.capacity() * sizeof(std::int64_t) + m_centre.capacity() * sizeof(float) +
           m_from.capacity() * sizeof(float) + m_feed.capacity() * sizeof(float) + m_groups.capacity() * sizeof(Box);
}

void Block::Shrink()
{
    m_to.shrink_to_fit();
    m_kind.shrink_to_fit();
    m_delta.shrink_to_fit();
    m_wide.shrink_to_fit();
    m_centre.shrink_to_fit();
    m_from.shrink_to_fit();
    m_feed.shrink_to_fit();
    m_groups.shrink_to_fit();
}

// -------------------------------------------------------------- PlotStore

namespace {

// Narrow compares through this same conversion, so a move that comes back unchanged in double
// matches its kept floats exactly.
Seg ToSeg(const toolpath::Move& m)
{
    Seg s;
    s.line = m.line;
    s.kind = m.kind;
    s.plane = m.plane;
    s.from[0] = static_cast<float>(m.from.x), s.from[1] = static_cast<float>(m.from.y),
    s.from[2] = static_cast<float>(m.from.z);
    s.to[0] = static_cast<float>(m.to.x), s.to[1] = static_cast<float>(m.to.y), s.to[2] = static_cast<float>(m.to.z);
    s.centre[0] = static_cast<float>(m.centre.x), s.centre[1] = static_cast<float>(m.centre.y),
    s.centre[2] = static_cast<float>(m.centre.z);
    s.feed = static_cast<float>(m.feed);
    return s;
}

// Packs moves into full blocks; the last one may be part full.
class Packer
{
public:
    // Keeps a reference to out, which must outlive the packer. There is no destructor to hand over
    // the last block, so callers must end with Flush.
    explicit Packer(std::vector<std::unique_ptr<Block>>& out) : m_out(out) {}
    void Add(const Seg& s)
    {
        if (!m_block || m_block->Size() >= Block::kBlockMoves)
            Flush();
        if (!m_block)
            m_block = std::make_unique<Block>();
        m_block->Append(s);
    }
    void Flush()
    {
        // Moving the pointer out leaves m_block null: the next Add starts a new block, and a
        // second Flush does nothing.
        if (m_block) {
            m_block->Shrink();
            m_out.push_back(std::move(m_block));
        }
    }

private:
    std::vector<std::unique_ptr<Block>>& m_out;
    std::unique_ptr<Block> m_block;
};

}  // namespace

void PlotStore::Clear()
{
    m_blocks.clear();
    m_blocks.shrink_to_fit();
    m_marks.clear();
    m_marks.shrink_to_fit();
    m_reasonText.clear();
    m_reasonText.shrink_to_fit();
    m_reasonStart.clear();
    m_reasonStart.shrink_to_fit();
    // The recent entries are indices into m_reasonStart; left in place, they would make Reason
    // read past its now empty end.
    m_recentCount = m_recentNext = 0;
}

void PlotStore::ReplaceMarks(std::int64_t first, std::int64_t end,
                             const std::vector<std::pair<std::int64_t, std::string>>& marks)
{
    // Reason index 0 is the smallest there is, so this pair finds the first mark on the line
    // whatever its reason.
    auto lo = std::lower_bound(m_marks.begin(), m_marks.end(), std::make_pair(first, std::uint32_t(0)));
    auto hi = std::lower_bound(lo, m_marks.end(), std::make_pair(end, std::uint32_t(0)));
    std::vector<std::pair<std::int64_t, std::uint32_t>> fresh;
    fresh.reserve(marks.size());
    for (const auto& m : marks) {
        // A line marked twice (two reasons) is counted once, with its first reason.
        if (!fresh.empty() && fresh.back().first == m.first)
            continue;
        // Reason does not touch m_marks, so lo and hi stay valid until the erase below. The texts
        // of erased marks remain stored until Clear.
        fresh.emplace_back(m.first, Reason(m.second));
    }
    lo = m_marks.erase(lo, hi);
    m_marks.insert(lo, fresh.begin(), fresh.end());
}

// Returns the index of the text, adding it if the recent ones do not hold it. After "abc" and "de"
// m_reasonStart is 0, 3, 5, so reason 1 spans bytes 3 to 5. A reason that has dropped out of the
// ring is stored again under a new index, which costs bytes but changes no answer.
std::uint32_t PlotStore::Reason(const std::string& reason)
{
    for (std::size_t i = 0; i < m_recentCount; ++i) {
        const std::uint32_t r = m_recent[i];
        if (m_reasonStart[r + 1] - m_reasonStart[r] == reason.size() &&
            m_reasonText.compare(m_reasonStart[r], reason.size(), reason) == 0)
            return r;
    }
    if (m_reasonStart.empty())
        m_reasonStart.push_back(0);
    const std::uint32_t r = static_cast<std::uint32_t>(m_reasonStart.size() - 1);
    m_reasonText += reason;
    m_reasonStart.push_back(m_reasonText.size());
    m_recent[m_recentNext] = r;
    m_recentNext = (m_recentNext + 1) % (sizeof m_recent / sizeof m_recent[0]);
    m_recentCount = std::min(m_recentCount + 1, sizeof m_recent / sizeof m_recent[0]);
    return r;
}

// The reason is written only when a mark is found; on -1 the caller's string keeps its content.
std::int64_t PlotStore::MarkAtOrAfter(std::int64_t line, std::string* reason) const
{
    const auto it = std::lower_bound(m_marks.begin(), m_marks.end(), std::make_pair(line, std::uint32_t(0)));
    if (it == m_marks.end())
        return -1;
    if (reason)
        *reason = m_reasonText.substr(m_reasonStart[it->second],
                                      m_reasonStart[it->second + 1] - m_reasonStart[it->second]);
    return it->first;
}

std::int64_t PlotStore::MoveCount() const
{
    std::int64_t n = 0;
    for (const auto& b : m_blocks)
        n += static_cast<std::int64_t>(b->Size());
    return n;
}

std::size_t PlotStore::BlockAtOrAfter(std::int64_t line) const
{
    const auto it = std::lower_bound(m_blocks.begin(), m_blocks.end(), line,
                                     [](const std::unique_ptr<Block>& b, std::int64_t l) { return b->lastLine < l; });
    return static_cast<std::size_t>(it - m_blocks.begin());
}

void PlotStore::Edited(std::int64_t first, std::int64_t removed, std::int64_t added)
{
    const std::int64_t end = first + removed, shift = added - removed;
    std::size_t b = BlockAtOrAfter(first);
    // Blocks holding replaced lines are packed again without them; the
    // blocks after them only move.
    std::size_t e = b;
    while (e < m_blocks.size() && m_blocks[e]->firstLine < end)
        ++e;
    if (e > b) {
        std::vector<std::unique_ptr<Block>> rebuilt;
        Packer pack(rebuilt);
        for (std::size_t i = b; i < e; ++i)
            m_blocks[i]->ForEach([&](const Seg& s) {
                if (s.line < first) {
                    pack.Add(s);
                } else if (s.line >= end) {
                    Seg moved = s;
                    moved.line += shift;
                    pack.Add(moved);
                }
                return true;
            });
        pack.Flush();
        m_blocks.erase(m_blocks.begin() + static_cast<std::ptrdiff_t>(b), m_blocks.begin() + static_cast<std::ptrdiff_t>(e));
        m_blocks.insert(m_blocks.begin() + static_cast<std::ptrdiff_t>(b), std::make_move_iterator(rebuilt.begin()),
                        std::make_move_iterator(rebuilt.end()));
        // The rebuilt blocks already carry shifted lines, so the loop at the end must start behind
        // them or they would shift twice.
        e = b + rebuilt.size();
    }
    auto lo = std::lower_bound(m_marks.begin(), m_marks.end(), std::make_pair(first, std::uint32_t(0)));
    auto hi = std::lower_bound(lo, m_marks.end(), std::make_pair(end, std::uint32_t(0)));
    // Shifted before the erase, because erasing invalidates hi.
    for (auto it = hi; it != m_marks.end(); ++it)
        it->first += shift;
    m_marks.erase(lo, hi);
    if (shift != 0)
        for (std::size_t i = e; i < m_blocks.size(); ++i) {
            // Moves hold only deltas from the line before, so shifting these two numbers renumbers
            // the whole block.
            m_blocks[i]->firstLine += shift;
            m_blocks[i]->lastLine += shift;
        }
}

void PlotStore::Replace(std::int64_t first, std::int64_t end, const std::vector<toolpath::Move>& moves)
{
    std::size_t b = BlockAtOrAfter(first);
    std::size_t e = b;
    while (e < m_blocks.size() && m_blocks[e]->firstLine < end)
        ++e;
    // A part-full block just before joins the new moves, so that a run
    // delivered in many small pieces still ends up in full blocks.
    if (b > 0 && b == e && m_blocks[b - 1]->Size() < Block::kBlockMoves)
        --b;
    if (b == e && moves.empty())
        return;
    std::vector<std::unique_ptr<Block>> rebuilt;
    Packer pack(rebuilt);
    std::size_t next = 0;
    // Packs the new moves not yet taken whose line is below before; next only advances, so
    // repeated calls add nothing twice.
    auto takeNew = [&](std::int64_t before) {
        for (; next < moves.size() && moves[next].line < before; ++next)
            pack.Add(ToSeg(moves[next]));
    };
    for (std::size_t i = b; i < e; ++i)
        m_blocks[i]->ForEach([&](const Seg& s) {
            // Kept moves before first have been packed by now, so the new ones go in just ahead of
            // the first kept move at or after end.
            if (s.line >= end)
                takeNew(end);
            if (s.line < first || s.line >= end)
                pack.Add(s);
            return true;
        });
    // Takes the new moves if no kept move at or after end came up to trigger them.
    takeNew(std::numeric_limits<std::int64_t>::max());
    pack.Flush();
    m_blocks.erase(m_blocks.begin() + static_cast<std::ptrdiff_t>(b), m_blocks.begin() + static_cast<std::ptrdiff_t>(e));
    m_blocks.insert(m_blocks.begin() + static_cast<std::ptrdiff_t>(b), std::make_move_iterator(rebuilt.begin()),
                    std::make_move_iterator(rebuilt.end()));
}

void PlotStore::Narrow(std::int64_t& first, std::int64_t& end, const std::vector<toolpath::Move>& moves) const
{
    std::vector<Seg> kept;
    ForLines(first, end, [&](const Seg& s) {
        kept.push_back(s);
        return true;
    });
    // Equal as kept: floats, feeds only where they count, centres of arcs.
    auto same = [](const Seg& a, const toolpath::Move& m) {
        const Seg b = ToSeg(m);
        if (a.line != b.line || a.kind != b.kind || a.plane != b.plane)
            return false;
        for (int i = 0; i < 3; ++i)
            if (a.from[i] != b.from[i] || a.to[i] != b.to[i])
                return false;
        // Centres are stored for arcs only; on other moves ForEach may leave the centre of an
        // earlier arc in the segment.
        if (a.kind == MoveKind::Cw || a.kind == MoveKind::Ccw)
            for (int i = 0; i < 3; ++i)
                if (a.centre[i] != b.centre[i])
                    return false;
        // A kept rapid decodes with feed 0 whatever feed was in force, so comparing it would
        // report false changes.
        return a.kind == MoveKind::Rapid || a.feed == b.feed;
    };
    const std::size_t n = std::min(kept.size(), moves.size());
    std::size_t head = 0, tail = 0;
    while (head < n && same(kept[head], moves[head]))
        ++head;
    if (head == kept.size() && head == moves.size()) {
        first = end;
        return;
    }
    // Bounded by n - head so that no move is matched from both ends when one list is a
    // repeat-filled or longer version of the other.
    while (tail < n - head && same(kept[kept.size() - 1 - tail], moves[moves.size() - 1 - tail]))
        ++tail;
    // Whole lines: from the line of the first move that differs, old or new,
    // to that of the last.
    std::int64_t lo = end, hi = first;
    if (head < kept.size())
        lo = std::min(lo, kept[head].line);
    if (head < moves.size())
        lo = std::min(lo, moves[head].line);
    if (tail < kept.size())
        hi = std::max(hi, kept[kept.size() - 1 - tail].line + 1);
    if (tail < moves.size())
        hi = std::max(hi, moves[moves.size() - 1 - tail].line + 1);
    // Keeps the result within the range handed in, and end from falling below first.
    first = std::max(first, lo);
    end = std::min(end, std::max(hi, first));
}

// Adds up the totals each block gathered in Append, so no move is decoded; without blocks the
// extents stay empty.
Totals PlotStore::Sum() const
{
    Totals t;
    for (const auto& b : m_blocks) {
        t.extents.Add(b->totals.extents);
        t.cutting += b->totals.cutting;
        t.rapid += b->totals.rapid;
        t.cutMinutes += b->totals.cutMinutes;
        t.moves += b->totals.moves;
        t.unfed += b->totals.unfed;
    }
    return t;
}

std::size_t PlotStore::Bytes() const
{
    std::size_t n = m_blocks.capacity() * sizeof(void*) + m_marks.capacity() * sizeof(m_marks[0]);
    for (const auto& b : m_blocks)
        n += b->Bytes();
    n += m_reasonText.capacity() + m_reasonStart.capacity() * sizeof(std::size_t);
    return n;
}

}  // namespace view
