// The path kept up to date with a text edited while the worker runs: after
// any run of edits the store holds exactly what one interpretation of the
// final text gives.
#include "view/liveplot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>

using toolpath::Move;

namespace {

// A text as the editor control holds it: lines end in CR, LF or CR LF, and
// one more line follows the last line end.
class FakeText : public view::TextSource
{
public:
    std::string text;
    std::int64_t copies = 0;
    std::size_t copiedBytes = 0;

    std::vector<std::size_t> Starts() const
    {
        std::vector<std::size_t> s{0};
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            if (text[i] == '\n' || text[i] == '\r')
                s.push_back(i + 1);
        }
        return s;
    }
    std::int64_t LineOf(std::size_t pos) const
    {
        const auto s = Starts();
        return std::int64_t(std::upper_bound(s.begin(), s.end(), pos) - s.begin()) - 1;
    }
    std::int64_t LineCount() override { return std::int64_t(Starts().size()); }
    void Copy(std::int64_t firstLine, std::size_t maxBytes, std::string& bytes, std::int64_t& endLine) override
    {
        ++copies;
        const auto s = Starts();
        const std::int64_t count = std::int64_t(s.size());
        bytes.clear();
        endLine = firstLine;
        if (firstLine >= count)
            return;
        std::int64_t end = firstLine + 1;
        while (end < count && s[end] - s[firstLine] < maxBytes)
            ++end;
        endLine = end;
        const std::size_t b = s[firstLine], e = end < count ? s[end] : text.size();
        bytes = text.substr(b, e - b);
        copiedBytes += bytes.size();
    }
};

// What the editor reports for an edit: the line of its start replaced by
// itself and the lines it brought.
struct Change {
    std::int64_t first, removed, added;
};
Change Insert(FakeText& t, std::size_t pos, const std::string& s)
{
    const std::int64_t first = t.LineOf(pos), before = t.LineCount();
    t.text.insert(pos, s);
    return {first, 1, 1 + t.LineCount() - before};
}
Change Erase(FakeText& t, std::size_t pos, std::size_t n)
{
    const std::int64_t first = t.LineOf(pos), before = t.LineCount();
    t.text.erase(pos, n);
    return {first, 1 + before - t.LineCount(), 1};
}

class Waker
{
public:
    void Wake()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_woken = true;
        m_cv.notify_all();
    }
    // Pumps until the whole text is drawn; false when that takes minutes.
    bool Finish(view::LivePlot& plot)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        for (;;) {
            plot.Pump();
            if (plot.Finished())
                return true;
            std::unique_lock<std::mutex> lock(m_mutex);
            if (!m_cv.wait_until(lock, deadline, [&] { return m_woken; }))
                return false;
            m_woken = false;
        }
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_woken = false;
};

struct Reference : toolpath::MotionSink {
    std::vector<Move> moves;
    std::vector<std::pair<std::int64_t, std::string>> marks;
    void OnMove(const Move& m) override { moves.push_back(m); }
    void OnMark(std::int64_t line, std::string_view reason) override
    {
        if (marks.empty() || marks.back().first != line)
            marks.emplace_back(line, std::string(reason));
    }
};

Reference Interpret(const std::string& text)
{
    Reference r;
    toolpath::Interpreter in;
    toolpath::ForEachLine(text.data(), text.size(), 0,
                          [&](std::int64_t line, const char* s, std::size_t n) { in.Line(line, s, n, r); });
    return r;
}

void ExpectHolds(const view::PlotStore& store, const std::string& text, const std::string& where)
{
    const Reference want = Interpret(text);
    std::vector<view::Seg> got;
    store.ForLines(0, std::numeric_limits<std::int64_t>::max(), [&](const view::Seg& s) {
        got.push_back(s);
        return true;
    });
    ASSERT_EQ(want.moves.size(), got.size()) << where;
    for (std::size_t i = 0; i < got.size(); ++i) {
        const Move& m = want.moves[i];
        ASSERT_EQ(m.line, got[i].line) << where << ", move " << i;
        ASSERT_EQ(m.kind, got[i].kind) << where << ", move " << i;
        ASSERT_EQ(float(m.to.x), got[i].to[0]) << where << ", move " << i;
        ASSERT_EQ(float(m.to.y), got[i].to[1]) << where << ", move " << i;
        ASSERT_EQ(float(m.to.z), got[i].to[2]) << where << ", move " << i;
        ASSERT_EQ(float(m.from.x), got[i].from[0]) << where << ", move " << i;
    }
    ASSERT_EQ(want.marks.size(), store.MarkCount()) << where;
    if (!want.marks.empty()) {
        EXPECT_EQ(want.marks.front().first, store.MarkAtOrAfter(0)) << where;
    }
}

// A program with modal motion, incremental stretches, parameters and a few
// lines the interpreter marks, so that an edit changes the lines after it.
std::string Program(std::mt19937& rng, int lines)
{
    std::string out = "G21 G90 G17\n#1 = 2.5\n";
    for (int i = 0; i < lines; ++i) {
        switch (rng() % 12) {
        case 0: out += "G91\n"; break;
        case 1: out += "G90\n"; break;
        case 2: out += "G0 Z5\n"; break;
        case 3: out += "G2 X" + std::to_string(rng() % 50) + " Y" + std::to_string(rng() % 50) + " R30\n"; break;
        case 4: out += "X[#1 * " + std::to_string(rng() % 9) + "]\n"; break;
        case 5: out += "#1 = " + std::to_string(rng() % 7) + "\n"; break;
        case 6: out += "G28\n"; break;
        case 7: out += "(comment)\r\n"; break;
        default:
            out += "G1 X" + std::to_string(rng() % 100) + " Y" + std::to_string(rng() % 100) + " F" +
                   std::to_string(100 + rng() % 900) + "\n";
        }
    }
    return out;
}

}  // namespace

TEST(LivePlot, DrawsTheWholeProgramInPieces)
{
    std::mt19937 rng(5);
    FakeText text;
    text.text = Program(rng, 20000);
    Waker waker;
    view::LivePlot plot(text, [&] { waker.Wake(); });
    plot.m_pieceBytes = 4096;  // many pieces, checkpoints between and inside them
    plot.Reset();
    ASSERT_TRUE(waker.Finish(plot));
    ExpectHolds(plot.Store(), text.text, "whole");
    EXPECT_GT(text.copies, 20);
    // Each byte copied out about once, however many pieces.
    EXPECT_LT(text.copiedBytes, text.text.size() * 11 / 10);
}

TEST(LivePlot, FollowsRandomEditsMadeWhileItRuns)
{
    const char* const pieces[] = {"G1 X7", "\n", "G91\n", "G90\r\n", "#1 = 9\n", "Y3", "G2 X1 Y1 R0.1\n", "Z-1\n",
                                  "G0 X0 Y0\n", "(", ")", "\r", "G28\n"};
    for (std::uint32_t seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        FakeText text;
        text.text = Program(rng, 12000);
        Waker waker;
        view::LivePlot plot(text, [&] { waker.Wake(); });
        plot.m_pieceBytes = 16384;
        plot.Reset();
        for (int step = 0; step < 400; ++step) {
            Change c;
            const std::size_t pos = rng() % (text.text.size() + 1);
            if (rng() % 3 == 0 && text.text.size() > 0) {
                c = Erase(text, pos, std::min<std::size_t>(text.text.size() - pos, 1 + rng() % (rng() % 20 ? 8 : 4000)));
            } else {
                c = Insert(text, pos, pieces[rng() % (sizeof pieces / sizeof *pieces)]);
            }
            plot.Edited(c.first, c.removed, c.added);
            // Now and then the window's thread gets round to the worker.
            if (rng() % 4 == 0)
                plot.Pump();
            if (step % 100 == 99) {
                ASSERT_TRUE(waker.Finish(plot));
                ExpectHolds(plot.Store(), text.text, "step " + std::to_string(step));
                if (HasFatalFailure())
                    return;
            }
        }
        // The whole text replaced, as by opening another program.
        text.text = Program(rng, 3000);
        plot.Reset();
        ASSERT_TRUE(waker.Finish(plot));
        ExpectHolds(plot.Store(), text.text, "after reset");
    }
}

TEST(LivePlot, AnEditRunsOnlyNearItsLine)
{
    std::mt19937 rng(9);
    FakeText text;
    text.text = Program(rng, 600000);
    Waker waker;
    view::LivePlot plot(text, [&] { waker.Wake(); });
    plot.Reset();
    ASSERT_TRUE(waker.Finish(plot));
    const std::size_t before = text.copiedBytes;
    const Reference old = Interpret(text.text);
    const std::size_t pos = text.text.size() / 2;
    const Change c = Insert(text, text.text.find('\n', pos) + 1, "G0 X1 Y2 Z3\n");
    std::int64_t changedFrom = std::numeric_limits<std::int64_t>::max(), changedEnd = -1;
    plot.m_onChange = [&](std::int64_t first, std::int64_t end, bool taken) {
        if (taken)
            changedFrom = std::min(changedFrom, first), changedEnd = std::max(changedEnd, end);
    };
    plot.Edited(c.first, c.removed, c.added);
    ASSERT_TRUE(waker.Finish(plot));
    ExpectHolds(plot.Store(), text.text, "after the edit");
    // The lines said to change are those from the first to the last whose
    // moves differ from what the edit left (the edited line's went with it),
    // not all the re-run passed over.
    std::map<std::int64_t, std::vector<float>> was, is;
    auto add = [](std::vector<float>& to, const Move& m) {
        to.insert(to.end(), {float(m.from.x), float(m.from.y), float(m.from.z), float(m.to.x), float(m.to.y),
                             float(m.to.z)});
    };
    for (const Move& m : old.moves) {
        if (m.line >= c.first + c.removed)
            add(was[m.line + c.added - c.removed], m);
        else if (m.line < c.first)
            add(was[m.line], m);
    }
    for (const Move& m : Interpret(text.text).moves)
        add(is[m.line], m);
    std::int64_t differFrom = std::numeric_limits<std::int64_t>::max(), differEnd = -1;
    for (const auto* side : {&was, &is})
        for (const auto& [line, moves] : *side) {
            const auto& other = side == &was ? is : was;
            const auto it = other.find(line);
            if (it == other.end() || it->second != moves)
                differFrom = std::min(differFrom, line), differEnd = std::max(differEnd, line + 1);
        }
    ASSERT_GE(differEnd, 0);
    EXPECT_EQ(differFrom, changedFrom);
    EXPECT_EQ(differEnd, changedEnd);
    // A keystroke copies out a small piece, never the text.
    EXPECT_LT(text.copiedBytes - before, text.text.size() / 10);
}
