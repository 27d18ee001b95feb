// The toolpath view's store without a window: every move comes back as it
// went in, by line and after edits, against a plain list kept beside it.
#include "view/plotstore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using toolpath::Move;
using toolpath::MoveKind;
using toolpath::Plane;

namespace {

// The moves as a plain list: what the store must hold.
struct Model {
    std::vector<Move> moves;
    std::vector<std::pair<std::int64_t, std::string>> marks;

    void Edited(std::int64_t first, std::int64_t removed, std::int64_t added)
    {
        const std::int64_t end = first + removed, shift = added - removed;
        std::vector<Move> kept;
        for (Move m : moves)
            if (m.line < first || m.line >= end) {
                if (m.line >= end)
                    m.line += shift;
                kept.push_back(m);
            }
        moves = kept;
        std::vector<std::pair<std::int64_t, std::string>> km;
        for (auto m : marks)
            if (m.first < first || m.first >= end) {
                if (m.first >= end)
                    m.first += shift;
                km.push_back(m);
            }
        marks = km;
    }
    void Replace(std::int64_t first, std::int64_t end, const std::vector<Move>& fresh)
    {
        std::vector<Move> out;
        for (const Move& m : moves)
            if (m.line < first)
                out.push_back(m);
        out.insert(out.end(), fresh.begin(), fresh.end());
        for (const Move& m : moves)
            if (m.line >= end)
                out.push_back(m);
        moves = out;
    }
};

void ExpectSame(const Move& m, const view::Seg& s, const std::string& where)
{
    SCOPED_TRACE(where);
    ASSERT_EQ(m.line, s.line);
    ASSERT_EQ(m.kind, s.kind);
    const float f[3] = {float(m.from.x), float(m.from.y), float(m.from.z)};
    const float t[3] = {float(m.to.x), float(m.to.y), float(m.to.z)};
    for (int a = 0; a < 3; ++a) {
        ASSERT_EQ(f[a], s.from[a]) << "axis " << a;
        ASSERT_EQ(t[a], s.to[a]) << "axis " << a;
    }
    if (m.kind == MoveKind::Cw || m.kind == MoveKind::Ccw) {
        ASSERT_EQ(m.plane, s.plane);
        const float c[3] = {float(m.centre.x), float(m.centre.y), float(m.centre.z)};
        for (int a = 0; a < 3; ++a)
            ASSERT_EQ(c[a], s.centre[a]) << "centre axis " << a;
    }
    if (m.kind != MoveKind::Rapid) {
        ASSERT_EQ(float(m.feed), s.feed);
    }
}

void ExpectStoreHolds(const view::PlotStore& store, const Model& model, const std::string& where)
{
    std::vector<view::Seg> got;
    store.ForLines(0, std::numeric_limits<std::int64_t>::max(), [&](const view::Seg& s) {
        got.push_back(s);
        return true;
    });
    ASSERT_EQ(model.moves.size(), got.size()) << where;
    for (std::size_t i = 0; i < got.size(); ++i)
        ExpectSame(model.moves[i], got[i], where + ", move " + std::to_string(i));
    ASSERT_EQ(model.marks.size(), store.MarkCount()) << where;
    std::int64_t line = 0;
    for (const auto& m : model.marks) {
        std::string reason;
        line = store.MarkAtOrAfter(line, &reason);
        ASSERT_EQ(m.first, line) << where;
        ASSERT_EQ(m.second, reason) << where;
        ++line;
    }
    EXPECT_EQ(-1, store.MarkAtOrAfter(line)) << where;
}

// A path as programs make them: each move starts where the last ended, now
// and then one that does not (after a line the interpreter could not place),
// arcs in every plane, feeds that change, lines far apart.
std::vector<Move> MakePath(std::mt19937& rng, std::int64_t firstLine, std::int64_t endLine, std::size_t count)
{
    std::vector<Move> out;
    std::uniform_real_distribution<double> coord(-200, 200);
    toolpath::Point at{coord(rng), coord(rng), coord(rng)};
    std::vector<std::int64_t> lines;
    std::uniform_int_distribution<std::int64_t> pick(firstLine, std::max(firstLine, endLine - 1));
    for (std::size_t i = 0; i < count && endLine > firstLine; ++i)
        lines.push_back(pick(rng));
    std::sort(lines.begin(), lines.end());
    double feed = 500;
    for (std::int64_t line : lines) {
        Move m;
        m.line = line;
        m.kind = static_cast<MoveKind>(rng() % 4);
        m.plane = static_cast<Plane>(rng() % 3);
        if (rng() % 17 == 0)
            at = {coord(rng), coord(rng), coord(rng)};
        m.from = at;
        m.to = {coord(rng), coord(rng), coord(rng)};
        m.centre = {coord(rng), coord(rng), coord(rng)};
        if (rng() % 5 == 0)
            feed = double(rng() % 3000);
        m.feed = m.kind == MoveKind::Rapid ? 0 : feed;
        at = m.to;
        out.push_back(m);
    }
    return out;
}

}  // namespace

TEST(PlotStore, HoldsEveryMoveThroughRandomReplacementsAndEdits)
{
    std::mt19937 rng(31);
    view::PlotStore store;
    Model model;
    // Filled in pieces, as the worker delivers a program: several blocks,
    // lines sometimes hundreds apart (their deltas no longer fit a byte).
    std::int64_t line = 0;
    for (int piece = 0; piece < 12; ++piece) {
        const std::int64_t span = (piece % 3 == 0) ? 300000 : 3000;
        const auto moves = MakePath(rng, line, line + span, 1500);
        store.Replace(line, line + span, moves);
        model.Replace(line, line + span, moves);
        line += span;
    }
    ASSERT_GT(store.Blocks().size(), 4u);
    ExpectStoreHolds(store, model, "filled");

    for (int step = 0; step < 300; ++step) {
        const std::string where = "step " + std::to_string(step);
        std::uniform_int_distribution<std::int64_t> at(0, line);
        const std::int64_t first = at(rng);
        if (rng() % 2) {
            const std::int64_t removed = rng() % 4 == 0 ? std::int64_t(rng() % 5000) : 1;
            const std::int64_t added = rng() % 4 == 0 ? std::int64_t(rng() % 5000) : 1;
            store.Edited(first, removed, added);
            model.Edited(first, removed, added);
            line += added - removed;
        } else {
            const std::int64_t end = first + std::int64_t(rng() % 4000);
            const auto moves = MakePath(rng, first, end, rng() % 300);
            std::vector<std::pair<std::int64_t, std::string>> marks;
            for (const Move& m : moves)
                if (rng() % 9 == 0 && (marks.empty() || marks.back().first != m.line))
                    marks.emplace_back(m.line, "reason " + std::to_string(rng() % 4));
            store.Replace(first, end, moves);
            store.ReplaceMarks(first, end, marks);
            model.Replace(first, end, moves);
            std::vector<std::pair<std::int64_t, std::string>> km;
            for (const auto& m : model.marks)
                if (m.first < first)
                    km.push_back(m);
            km.insert(km.end(), marks.begin(), marks.end());
            for (const auto& m : model.marks)
                if (m.first >= end)
                    km.push_back(m);
            model.marks = km;
        }
        ExpectStoreHolds(store, model, where);
        if (HasFatalFailure())
            return;
    }
}

TEST(PlotStore, FindsTheMovesOfOneLine)
{
    std::mt19937 rng(7);
    view::PlotStore store;
    const auto moves = MakePath(rng, 0, 50000, 20000);
    store.Replace(0, 50000, moves);
    for (std::int64_t line : {std::int64_t(0), moves[4095].line, moves[4096].line, moves.back().line,
                              std::int64_t(25000), std::int64_t(49999)}) {
        std::vector<Move> want;
        for (const Move& m : moves)
            if (m.line == line)
                want.push_back(m);
        std::vector<view::Seg> got;
        store.ForLines(line, line + 1, [&](const view::Seg& s) {
            got.push_back(s);
            return true;
        });
        ASSERT_EQ(want.size(), got.size()) << "line " << line;
        for (std::size_t i = 0; i < got.size(); ++i)
            ExpectSame(want[i], got[i], "line " + std::to_string(line));
    }
}

// What a program's straight moves cost: the point, a byte of kind and a
// byte of line, and a share of the box of their run of moves; arcs their
// centre beside. The view's budget is a byte per byte of text, and a move's
// line is rarely under 20 bytes.
TEST(PlotStore, KeepsAMoveInAFewBytes)
{
    struct Case {
        const char* name;
        MoveKind kind;
        double maxBytesPerMove;
    } cases[] = {{"feed", MoveKind::Feed, 15.5}, {"arc", MoveKind::Cw, 27.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Move> moves;
        toolpath::Point at;
        for (int i = 0; i < 100000; ++i) {
            Move m;
            m.line = i * 2;
            m.kind = c.kind;
            m.from = at;
            m.to = {i * 0.5, (i % 7) * 1.0, -1};
            m.centre = {i * 0.5, 3, -1};
            m.feed = 800;
            at = m.to;
            moves.push_back(m);
        }
        view::PlotStore store;
        store.Replace(0, 200000, moves);
        EXPECT_EQ(100000, store.MoveCount());
        EXPECT_LE(double(store.Bytes()) / 100000, c.maxBytesPerMove);
    }
}

TEST(PlotStore, TotalsDistancesAndTime)
{
    // A square of 10 mm sides at 600 mm/min, reached by a 5 mm rapid, and a
    // half circle of radius 5 at 300 mm/min.
    std::vector<Move> moves;
    auto add = [&](MoveKind k, toolpath::Point from, toolpath::Point to, double feed, toolpath::Point c = {}) {
        Move m;
        m.line = std::int64_t(moves.size());
        m.kind = k;
        m.from = from, m.to = to, m.centre = c, m.feed = feed;
        moves.push_back(m);
    };
    add(MoveKind::Rapid, {0, 0, 5}, {0, 0, 0}, 0);
    add(MoveKind::Feed, {0, 0, 0}, {10, 0, 0}, 600);
    add(MoveKind::Feed, {10, 0, 0}, {10, 10, 0}, 600);
    add(MoveKind::Feed, {10, 10, 0}, {0, 10, 0}, 600);
    add(MoveKind::Feed, {0, 10, 0}, {0, 0, 0}, 600);
    add(MoveKind::Ccw, {0, 0, 0}, {10, 0, 0}, 300, {5, 0, 0});
    view::PlotStore store;
    store.Replace(0, 10, moves);
    const view::Totals t = store.Sum();
    EXPECT_NEAR(5.0, t.rapid, 1e-6);
    EXPECT_NEAR(40 + 5 * M_PI, t.cutting, 1e-4);
    EXPECT_NEAR(40.0 / 600 + 5 * M_PI / 300, t.cutMinutes, 1e-6);
    EXPECT_EQ(6, t.moves);
    EXPECT_FLOAT_EQ(-5, t.extents.lo[1]);
    EXPECT_FLOAT_EQ(10, t.extents.hi[1]);
    EXPECT_FLOAT_EQ(5, t.extents.hi[2]);

    // An arc alone reaches only the part of its circle it sweeps: from (0,0)
    // counter-clockwise about (5,0) it passes below, through y -5, never above.
    view::PlotStore arc;
    arc.Replace(0, 10, {moves.back()});
    const view::Box e = arc.Sum().extents;
    EXPECT_FLOAT_EQ(0, e.lo[0]);
    EXPECT_FLOAT_EQ(10, e.hi[0]);
    EXPECT_NEAR(-5, e.lo[1], 1e-5);
    EXPECT_NEAR(0, e.hi[1], 1e-5);
}
