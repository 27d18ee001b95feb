// Coverage-guided fuzz target for the motion interpreter (libFuzzer).
//
// Each input is a whole program. It is interpreted line by line, and every
// move must be finite, in program order and on a line of the program, every
// arc's turn above zero and at most a full circle, every mark with a reason.
// The same bytes fed in pieces (the dump tool's way) must give the same
// dump, and so must every line sent the full way rather than the short way
// for plain words (a block delete "/" in front does that, and the line runs), and so must a run from checkpoints after one line is taken out
// (the view's way) give what a run of the edited text gives. Any difference
// aborts; a sanitizer report, a hang (libFuzzer's -timeout) or a crash is a
// finding too.
#include "toolpath/dump.h"
#include "toolpath/incremental.h"
#include "toolpath/motion.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Fail(const char* what, std::int64_t line) {
    std::fprintf(stderr, "toolpath_fuzz: %s (line %lld)\n", what, static_cast<long long>(line + 1));
    std::abort();
}

bool Finite(const toolpath::Point& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// Checks each move as it comes and keeps the dump of the lines it saw.
struct Checker : toolpath::MotionSink {
    std::int64_t lines = 0, last = 0;
    std::string dump;
    toolpath::DumpWriter writer{dump};
    void OnMove(const toolpath::Move& m) override {
        if (m.line < last || m.line >= lines) Fail("move out of program order", m.line);
        last = m.line;
        if (!Finite(m.from) || !Finite(m.to) || !Finite(m.centre) || !std::isfinite(m.feed) || m.feed < 0)
            Fail("move not finite", m.line);
        if (m.kind == toolpath::MoveKind::Cw || m.kind == toolpath::MoveKind::Ccw) {
            const double sweep = toolpath::Sweep(m);
            if (!(sweep > 0 && sweep <= 2 * 3.14159265358979323846 + 1e-9)) Fail("arc turn out of range", m.line);
            if (!Finite(toolpath::PointAlong(m, 0.5))) Fail("arc midpoint not finite", m.line);
        }
        if (!std::isfinite(toolpath::Length(m))) Fail("length not finite", m.line);
        writer.OnMove(m);
    }
    void OnMark(std::int64_t line, std::string_view reason) override {
        if (line < last || line >= lines) Fail("mark out of program order", line);
        last = line;
        if (reason.empty()) Fail("mark without a reason", line);
        writer.OnMark(line, reason);
    }
};

struct Lines : toolpath::LineSource {
    std::vector<std::string> lines;
    std::int64_t LineCount() const override { return static_cast<std::int64_t>(lines.size()); }
    std::string_view Line(std::int64_t line, std::string&) const override {
        return lines[static_cast<std::size_t>(line)];
    }
};

// What each line gave, in the dump's form without its line number, so
// that lines that moved up compare equal.
struct PerLine : toolpath::MotionSink {
    std::vector<std::string>& kept;
    std::string one;
    toolpath::DumpWriter w{one};
    explicit PerLine(std::vector<std::string>& k) : kept(k) {}
    void Keep(std::int64_t line) {
        if (line < 0 || line >= static_cast<std::int64_t>(kept.size())) Fail("line out of the program", line);
        kept[static_cast<std::size_t>(line)] += one.substr(one.find(' '));
        one.clear();
    }
    void OnMove(const toolpath::Move& m) override { w.OnMove(m); Keep(m.line); }
    void OnMark(std::int64_t l, std::string_view r) override { w.OnMark(l, r); Keep(l); }
};

std::string WholeRun(const Lines& text, std::vector<std::string>* perLine = nullptr) {
    Checker c;
    c.lines = text.LineCount();
    toolpath::Interpreter in;
    for (std::size_t i = 0; i < text.lines.size(); ++i)
        in.Line(static_cast<std::int64_t>(i), text.lines[i].data(), text.lines[i].size(), c);
    if (perLine) {
        perLine->assign(text.lines.size(), std::string());
        PerLine sink(*perLine);
        toolpath::Interpreter again;
        for (std::size_t i = 0; i < text.lines.size(); ++i)
            again.Line(static_cast<std::int64_t>(i), text.lines[i].data(), text.lines[i].size(), sink);
    }
    return c.dump;
}

// Re-runs until done, keeping each line's part of the dump.
void Rerun(const Lines& text, toolpath::Checkpoints& cps, std::int64_t from, std::int64_t dirtyEnd,
           std::int64_t budget, std::vector<std::string>& kept) {
    for (int guard = 0;; ++guard) {
        if (guard > 1000000) Fail("re-run makes no progress", from);
        std::vector<std::string> fresh(kept.size());
        PerLine sink(fresh);
        const toolpath::Rerun r = toolpath::Reinterpret(text, cps, from, dirtyEnd, sink, budget);
        if (r.firstLine > from || r.endLine < r.firstLine || r.endLine > text.LineCount()) Fail("re-run range", from);
        for (std::int64_t l = r.firstLine; l < r.endLine; ++l) kept[l] = fresh[l];
        for (std::size_t l = 0; l < fresh.size(); ++l)
            if (!fresh[l].empty() && (static_cast<std::int64_t>(l) < r.firstLine || static_cast<std::int64_t>(l) >= r.endLine))
                Fail("re-run sent a line outside its range", static_cast<std::int64_t>(l));
        const auto& entries = cps.Entries();
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i].line <= 0 || entries[i].line >= text.LineCount() ||
                (i > 0 && entries[i - 1].line >= entries[i].line))
                Fail("checkpoint out of order or on no line", entries[i].line);
        if (r.done) return;
        if (r.endLine <= r.firstLine) Fail("re-run stopped without progress", from);
        from = r.endLine;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    Lines lines;
    toolpath::ForEachLine(text, size, 0, [&](std::int64_t, const char* p, std::size_t n) { lines.lines.emplace_back(p, n); });
    std::vector<std::string> wholeLines;
    const std::string whole = WholeRun(lines, &wholeLines);

    // Every line the full way.
    {
        Lines slashed;
        for (const std::string& l : lines.lines) {
            const std::size_t first = l.find_first_not_of(" \t");
            slashed.lines.push_back(first != std::string::npos && l[first] == '/' ? l : "/" + l);
        }
        if (WholeRun(slashed) != whole) Fail("the short way for plain words differs from the full way", 0);
    }

    // In pieces, as the dump tool reads a file.
    {
        std::string dump;
        toolpath::DumpWriter w(dump);
        toolpath::Interpreter in;
        toolpath::LineFeeder feeder(in, w);
        const std::size_t piece = 1 + (size ? data[0] % 13 : 0);
        for (std::size_t i = 0; i < size; i += piece) feeder.Feed(text + i, std::min(piece, size - i));
        feeder.Finish();
        if (dump != whole) Fail("pieces differ from the whole", 0);
    }

    // From checkpoints, with a budget taken from the input, then after one
    // line is taken out.
    const std::int64_t count = lines.LineCount();
    const std::int64_t budget = size > 1 && data[1] % 2 ? 1 + data[1] % 7 : -1;
    toolpath::Checkpoints cps;
    std::vector<std::string> kept(lines.lines.size());
    Rerun(lines, cps, 0, count, budget, kept);
    if (kept != wholeLines) Fail("run from checkpoints differs from the whole", 0);
    if (count > 1) {
        const std::int64_t at = static_cast<std::int64_t>((size > 2 ? data[2] : 0) % count);
        lines.lines.erase(lines.lines.begin() + at);
        kept.erase(kept.begin() + at);
        cps.Edited(at, 1, 0);
        Rerun(lines, cps, at, at, budget, kept);
        WholeRun(lines, &wholeLines);
        if (kept != wholeLines) Fail("re-run after taking a line out differs from a whole run", at);
    }
    return 0;
}
