// Tests of the toolpath's motion interpreter (no toolkit needed).
//
// TOOLPATH_DIR names the folder of the golden programs: each NAME.ngc beside
// NAME.dump, what gcode-toolpath-dump must print for it. On a mismatch the
// test writes NAME.dump.new beside it.
//
// The re-run after edits has a fixed seed under `make test`; a longer run:
//   TOOLPATH_RUN_SEED=<number, or "random"> TOOLPATH_RUN_SECONDS=<n>
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "toolpath/dump.h"
#include "toolpath/incremental.h"
#include "toolpath/motion.h"

#ifndef TOOLPATH_DIR
#error "TOOLPATH_DIR must name the folder of the golden programs"
#endif

namespace fs = std::filesystem;
using namespace toolpath;

namespace {

struct Recorder : MotionSink {
    std::vector<Move> moves;
    std::vector<std::pair<std::int64_t, std::string>> marks;
    void OnMove(const Move& m) override { moves.push_back(m); }
    void OnMark(std::int64_t line, std::string_view reason) override { marks.emplace_back(line, std::string(reason)); }
};

Recorder Interpret(const std::string& program) {
    Recorder r;
    Interpreter in;
    ForEachLine(program.data(), program.size(), 0,
                [&](std::int64_t line, const char* text, std::size_t length) { in.Line(line, text, length, r); });
    return r;
}

std::string DumpWhole(const std::string& program) {
    std::string out;
    DumpWriter w(out);
    Interpreter in;
    ForEachLine(program.data(), program.size(), 0,
                [&](std::int64_t line, const char* text, std::size_t length) { in.Line(line, text, length, w); });
    return out;
}

std::string DumpInPieces(const std::string& program, std::size_t piece) {
    std::string out;
    DumpWriter w(out);
    Interpreter in;
    LineFeeder feeder(in, w);
    for (std::size_t i = 0; i < program.size(); i += piece)
        feeder.Feed(program.data() + i, std::min(piece, program.size() - i));
    feeder.Finish();
    return out;
}

std::string Show(const Point& p) {
    return "(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ", " + std::to_string(p.z) + ")";
}

::testing::AssertionResult Near(const Point& got, const Point& want) {
    const double d = std::max({std::fabs(got.x - want.x), std::fabs(got.y - want.y), std::fabs(got.z - want.z)});
    if (d < 1e-6) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << Show(got) << ", want " << Show(want);
}

std::vector<GoldenSample> GoldenPrograms() { return GoldenSamples(TOOLPATH_DIR, ".dump"); }

}  // namespace

// --- golden programs, one feature each -------------------------------------------

TEST(ToolpathGolden, ProgramsDumpAsExpected) {
    const std::vector<GoldenSample> programs = GoldenPrograms();
    ASSERT_GE(programs.size(), 10u) << "golden programs missing in " << TOOLPATH_DIR;
    for (const GoldenSample& g : programs)
        ExpectAsGolden(g, DumpWhole(g.text));
}

// The dump tool reads a file in pieces: wherever a piece ends (inside a
// number, between the CR and the LF of a line end), the moves are those of
// the whole text.
TEST(ToolpathGolden, PiecesGiveTheDumpOfTheWhole) {
    for (const GoldenSample& g : GoldenPrograms()) {
        const std::string whole = DumpWhole(g.text);
        for (std::size_t piece : {1, 2, 3, 7, 64})
            EXPECT_EQ(DumpInPieces(g.text, piece), whole) << g.name << " in pieces of " << piece;
    }
}

// --- lines --------------------------------------------------------------------

TEST(ToolpathLines, LineEndsAndTheLastLine) {
    struct Row { const char* text; std::size_t size; std::vector<std::string> lines; };
    const Row rows[] = {
        {"", 0, {}},
        {"a", 1, {"a"}},
        {"a\n", 2, {"a"}},
        {"a\r\nb", 4, {"a", "b"}},
        {"a\rb\r", 4, {"a", "b"}},
        {"\n\n", 2, {"", ""}},
        {"\r\r\n\n", 4, {"", "", ""}},
        {"a\n\rb", 4, {"a", "", "b"}},
        {"x\0y\n", 4, {std::string("x\0y", 3)}},
    };
    for (const Row& row : rows) {
        std::vector<std::string> got;
        std::int64_t expectLine = 5;
        ForEachLine(row.text, row.size, 5, [&](std::int64_t line, const char* t, std::size_t n) {
            EXPECT_EQ(line, expectLine++);
            got.emplace_back(t, n);
        });
        EXPECT_EQ(got, row.lines) << "text of " << row.size << " bytes";
    }
}

// Numbers are read by hand, without the locale: each must come out as the
// double nearest its decimal value, as strtod in the C locale gives it, for
// short and long numbers, with and without a point, with leading zeros.
TEST(ToolpathLines, NumbersReadExactly) {
    std::mt19937_64 random(7);
    for (int i = 0; i < 20000; ++i) {
        std::string digits;
        const int whole = static_cast<int>(random() % 12), decimals = static_cast<int>(random() % 14);
        for (int k = 0; k < whole; ++k) digits += static_cast<char>('0' + random() % 10);
        const bool point = decimals > 0 || random() % 2;
        if (point) digits += '.';
        for (int k = 0; k < decimals; ++k) digits += static_cast<char>('0' + random() % 10);
        if (whole + decimals == 0) digits = "0";
        if (i % 7 == 0) digits = "000" + digits;            // leading zeros count for nothing
        for (const std::string& line : {"G0 X" + digits, "G0 X-" + digits, "G0 X[" + digits + "]"}) {
            const Recorder r = Interpret(line);
            const double want = std::strtod(digits.c_str(), nullptr);
            if (!(std::fabs(want) <= 1e9)) continue;       // out of range: marked, as the bad-input table holds
            ASSERT_EQ(r.moves.size(), 1u) << line;
            const double got = line.find('-') != std::string::npos ? -r.moves[0].to.x : r.moves[0].to.x;
            ASSERT_EQ(got, want) << line;
        }
    }
}

// Lines of plain words are read by a short way of their own; a block
// delete "/" in front sends the same line the full way (the interpreter
// runs such lines), and both must give the same moves, marks and state.
TEST(ToolpathLines, PlainWordsReadAsTheFullWayReadsThem) {
    std::vector<std::string> programs;
    for (const GoldenSample& g : GoldenPrograms()) programs.push_back(g.text);
    const char* const tricky[] = {
        "X1 2", "X1. 5", "X1 .5", "x-1.5y+2", "G1X1(c)Y2", "G1 X1 (open", "X1;Y2 (", "X-", "X+.5",
        "X1.2.3", "E5 X1", "G1 X1 X2", "N10 G0 X1", "G2 X1 Y1 R1", "G0 G80 X3", "M30", "X1\tY2\fZ3",
        "G1 F-1 X2", "S-5", "G1 X1e3", "O10", "G1 X1 O10", "X1 M2 (end)", "  (only a comment)", "G20 X1",
    };
    std::string lines;
    for (const char* t : tricky) lines += std::string("G0 X0 Y0 Z0\nG1 F10\n") + t + "\nX7 Y7\n";
    programs.push_back(lines);
    for (const std::string& program : programs) {
        std::string fullWay;
        ForEachLine(program.data(), program.size(), 0, [&](std::int64_t, const char* t, std::size_t n) {
            const std::string line(t, n);
            const std::size_t first = line.find_first_not_of(" \t");
            fullWay += (first != std::string::npos && line[first] == '/' ? "" : "/") + line + "\n";
        });
        EXPECT_EQ(DumpWhole(fullWay), DumpWhole(program)) << program;
    }
}

// A line too long for any machine is marked, and reading it in pieces keeps
// only what marking it needs.
TEST(ToolpathLines, OverlongLineIsMarkedWholeOrInPieces) {
    const std::string program = "G0 X1\n(" + std::string(Interpreter::kMaxLineBytes, 'a') + ")\nG0 X2\n";
    const Recorder r = Interpret(program);
    ASSERT_EQ(r.marks.size(), 1u);
    EXPECT_EQ(r.marks[0].first, 1);
    EXPECT_EQ(r.marks[0].second, "line longer than 1 MiB: not read");
    ASSERT_EQ(r.moves.size(), 2u);
    EXPECT_EQ(r.moves[1].to.x, 2);
    EXPECT_EQ(DumpInPieces(program, 4096), DumpWhole(program));
}

// --- arcs against points worked out by hand --------------------------------------

TEST(ToolpathArcs, CentresEndsAndMidpoints) {
    const double s = std::sqrt(0.5);
    struct Row {
        const char* name;
        const char* program;   // its last move is the arc
        MoveKind kind;
        Plane plane;
        Point from, to, centre, middle;
        double sweep;          // in quarter turns
    };
    const Row rows[] = {
        {"quadrant ccw by I J", "G0 X10 Y0\nG3 X0 Y10 I-10 J0", MoveKind::Ccw, Plane::XY,
         {10, 0, 0}, {0, 10, 0}, {0, 0, 0}, {10 * s, 10 * s, 0}, 1},
        {"quadrant cw by I J", "G0 X0 Y10\nG2 X10 Y0 I0 J-10", MoveKind::Cw, Plane::XY,
         {0, 10, 0}, {10, 0, 0}, {0, 0, 0}, {10 * s, 10 * s, 0}, 1},
        {"three quadrants cw by I J", "G0 X10 Y0\nG2 X0 Y10 I-10", MoveKind::Cw, Plane::XY,
         {10, 0, 0}, {0, 10, 0}, {0, 0, 0}, {-10 * s, -10 * s, 0}, 3},
        {"R short way ccw", "G0 X10 Y0\nG3 X0 Y10 R10", MoveKind::Ccw, Plane::XY,
         {10, 0, 0}, {0, 10, 0}, {0, 0, 0}, {10 * s, 10 * s, 0}, 1},
        {"negative R long way ccw", "G0 X10 Y0\nG3 X0 Y10 R-10", MoveKind::Ccw, Plane::XY,
         {10, 0, 0}, {0, 10, 0}, {10, 10, 0}, {10 + 10 * s, 10 + 10 * s, 0}, 3},
        {"R short way cw", "G0 X10 Y0\nG2 X0 Y10 R10", MoveKind::Cw, Plane::XY,
         {10, 0, 0}, {0, 10, 0}, {10, 10, 0}, {10 - 10 * s, 10 - 10 * s, 0}, 1},
        {"negative R long way cw", "G0 X10 Y0\nG2 X0 Y10 R-10", MoveKind::Cw, Plane::XY,
         {10, 0, 0}, {0, 10, 0}, {0, 0, 0}, {-10 * s, -10 * s, 0}, 3},
        {"half circle by R", "G2 X10 Y0 R5", MoveKind::Cw, Plane::XY,
         {0, 0, 0}, {10, 0, 0}, {5, 0, 0}, {5, 5, 0}, 2},
        {"full circle with the end given", "G0 X10 Y0\nG2 X10 Y0 I-10 J0", MoveKind::Cw, Plane::XY,
         {10, 0, 0}, {10, 0, 0}, {0, 0, 0}, {-10, 0, 0}, 4},
        {"full circle by I alone", "G0 X10 Y0\nG3 I-10", MoveKind::Ccw, Plane::XY,
         {10, 0, 0}, {10, 0, 0}, {0, 0, 0}, {-10, 0, 0}, 4},
        {"helix: half a turn down", "G0 X10 Y0 Z3\nG3 X-10 Y0 Z-5 I-10 J0", MoveKind::Ccw, Plane::XY,
         {10, 0, 3}, {-10, 0, -5}, {0, 0, 3}, {0, 10, -1}, 2},
        {"XZ: quarter from Z towards X is ccw", "G18 G0 X0 Z10\nG3 X10 Z0 I0 K-10", MoveKind::Ccw, Plane::XZ,
         {0, 0, 10}, {10, 0, 0}, {0, 0, 0}, {10 * s, 0, 10 * s}, 1},
        {"XZ: R, cw", "G18 G0 X10 Z0\nG2 X0 Z10 R10", MoveKind::Cw, Plane::XZ,
         {10, 0, 0}, {0, 0, 10}, {0, 0, 0}, {10 * s, 0, 10 * s}, 1},
        {"YZ: quarter from Y towards Z is ccw", "G19 G0 Y10 Z0\nG3 Y0 Z10 J-10 K0", MoveKind::Ccw, Plane::YZ,
         {0, 10, 0}, {0, 0, 10}, {0, 0, 0}, {0, 10 * s, 10 * s}, 1},
        {"YZ: helix along X", "G19 G0 X0 Y10 Z0\nG2 X4 Y-10 Z0 J-10", MoveKind::Cw, Plane::YZ,
         {0, 10, 0}, {4, -10, 0}, {0, 0, 0}, {2, 0, -10}, 2},
        {"inches", "G20 G0 X1 Y0\nG3 X0 Y1 I-1 J0", MoveKind::Ccw, Plane::XY,
         {25.4, 0, 0}, {0, 25.4, 0}, {0, 0, 0}, {25.4 * s, 25.4 * s, 0}, 1},
        {"inches by R", "G20 G0 X1 Y0\nG2 X-1 Y0 R1", MoveKind::Cw, Plane::XY,
         {25.4, 0, 0}, {-25.4, 0, 0}, {0, 0, 0}, {0, -25.4, 0}, 2},
        {"incremental end, incremental centre", "G0 X5 Y5\nG91 G2 X10 Y0 I5 J0", MoveKind::Cw, Plane::XY,
         {5, 5, 0}, {15, 5, 0}, {10, 5, 0}, {10, 10, 0}, 2},
        {"absolute centre (G90.1)", "G0 X5 Y5\nG90.1 G3 X15 Y5 I10 J5", MoveKind::Ccw, Plane::XY,
         {5, 5, 0}, {15, 5, 0}, {10, 5, 0}, {10, 0, 0}, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Recorder r = Interpret(row.program);
        EXPECT_TRUE(r.marks.empty()) << r.marks[0].second;
        ASSERT_FALSE(r.moves.empty());
        const Move& m = r.moves.back();
        EXPECT_EQ(m.kind, row.kind);
        EXPECT_EQ(m.plane, row.plane);
        EXPECT_TRUE(Near(m.from, row.from));
        EXPECT_TRUE(Near(m.to, row.to));
        EXPECT_TRUE(Near(m.centre, row.centre));
        EXPECT_TRUE(Near(PointAlong(m, 0.5), row.middle)) << "halfway";
        EXPECT_TRUE(Near(PointAlong(m, 1), row.to)) << "at the end";
        EXPECT_NEAR(Sweep(m), row.sweep * std::acos(-1.0) / 2, 1e-9);
    }
}

TEST(ToolpathArcs, FeedsInMillimetresPerMinute) {
    const double quarter = 10 * std::acos(-1.0) / 2;   // a quarter of a circle of radius 10
    struct Row { const char* program; double feed; };
    const Row rows[] = {
        {"G1 X10 F600", 600},
        {"G1 X10", 0},
        {"G20 G1 X1 F10", 254},
        {"G20 F10\nG21 G1 X1", 254},                  // F is read in the units in force
        {"G1 X1 F100\nG0 X2", 0},                      // rapids carry none
        {"G1 X1 F100\nG2 X11 Y10 I0 J10", 100},
        {"G95 S1000 G1 X1 F0.1", 100},                // mm per revolution
        {"G93 G1 X3 Y4 F2", 10},                      // 5 mm in half a minute
        {"G0 X10\nG93 G3 X0 Y10 I-10 F1", quarter},
        {"G93 G1 X1 F1\nG94 G1 X2", 0},               // no F for the new mode yet
    };
    for (const Row& row : rows) {
        const Recorder r = Interpret(row.program);
        ASSERT_FALSE(r.moves.empty()) << row.program;
        EXPECT_TRUE(r.marks.empty()) << row.program;
        EXPECT_NEAR(r.moves.back().feed, row.feed, 1e-9) << row.program;
    }
}

// --- input it cannot read: marked with the reason, and nothing of the line runs ---

TEST(ToolpathBadInput, MarkedWithTheReasonAndThePathGoesOn) {
    struct Row { std::string line, reason; };
    const std::vector<Row> rows = {
        {"E5", "unknown word E"},
        {"G1 X", "letter X without a number"},
        {"G1 XY2", "letter X without a number"},
        {"G1 X.", "a point without digits"},
        {"G1 X1 X2", "X twice on one line"},
        {"G0 G1 X3", "G0 and G1 on one line: they exclude each other"},
        {"G20 G21 X3", "G20 and G21 on one line: they exclude each other"},
        {"G81 G80 X1 Z-1 R1", "G81 and G80 on one line: they exclude each other"},
        {"G91 G2 X10 R1", "arc radius 1.0000 cannot reach its end 10.0000 away"},
        {"G20 G2 X5 Y2 I1 J1", "arc end off its circle: radius 35.9210 at the start, 103.2856 at the end"},
        {"G2 X3 Y2 R1 I1", "arc with both R and a centre"},
        {"G2 X3 Y2", "arc without a centre (I, J, K) or a radius (R)"},
        {"G2 X1 Y2 R5", "arc by R with its end at its start: a full circle needs I, J or K"},
        {"G2 X3 Y2 R0", "arc with R0"},
        {"G2 X3 I0 J0", "arc with its centre at its start"},
        {"G91 X[1/0]", "division by zero"},
        {"X[5 MOD 0]", "division by zero"},
        {"X[0**-1]", "division by zero"},
        {"X[SQRT[-1]]", "SQRT of -1.0000, below zero"},
        {"X[LN[0]]", "LN of 0.0000, not above zero"},
        {"X[ACOS[2]]", "ACOS of 2.0000, outside -1 to 1"},
        {"X[-8**0.5]", "a negative number to a broken power"},
        {"X[10**400]", "value out of range"},
        {"X[1+2", "\"]\" missing"},
        {"X[ATAN[1]]", "ATAN needs two values: ATAN[a]/[b]"},
        {"X[1 FOO 2]", "cannot read the expression at \"FOO2]\""},
        {"X[]", "cannot read a value at \"]\""},
        {"X99999999999", "X1e+11 out of range"},
        {"G12 X1", "unknown G code G12"},
        {"G1.55 X1", "G1.5500 is no G code"},
        {"M3.5", "M3.5000 is no M code"},
        {"M3 M5", "M3 and M5 on one line: they exclude each other"},
        {"X1 (open", "comment not closed"},
        {"X1 ! Y2", "unexpected character \"!\""},
        {std::string("X1 \x01"), "unexpected byte 0x01"},
        {"#0=1", "parameter number 0 out of range (1 to 9999)"},
        {"#1.5=1", "parameter number 1.5000 is not a whole number"},
        {"#1", "\"=\" missing after #1"},
        {"X#5221", "#5221 holds a value the machine keeps, unknown here"},
        {"X#<a>", "named parameters are not run"},
        {"G80 X1", "axis words without a motion in force (after G80)"},
        {"G93 G1 X5", "inverse-time feed (G93) needs an F word on every feed move"},
        {"F-1", "F is negative"},
        {"G92", "G92 without axis words"},
        {"G92 G1 X1", "G92 and G1 both want the axis words"},
        {"G53 G0 X0", "G53 moves in machine coordinates, unknown here: not drawn"},
        {"O100 call", "O100 CALL: subroutines, loops and conditionals are not run"},
        {"O200 if [#1 GT 0]", "O200 IF: subroutines, loops and conditionals are not run"},
        {"X" + std::string(40, '[') + "1" + std::string(40, ']'), "expression nested more than 32 deep"},
        {"X" + std::string(40, '#') + "1", "expression nested more than 32 deep"},
        {"X" + std::string(5000, '1'), "more than 4096 characters of words on one line"},
    };
    for (const Row& row : rows) {
        // The line between two good ones: a bad line that changed units,
        // distance mode, feed or position would move the second.
        const std::string program = "G0 X1 Y2 Z3\n" + row.line + "\nG1 X4 F1\n";
        const Recorder r = Interpret(program);
        ASSERT_EQ(r.marks.size(), 1u) << row.line;
        EXPECT_EQ(r.marks[0].first, 1) << row.line;
        EXPECT_EQ(r.marks[0].second, row.reason) << row.line;
        ASSERT_EQ(r.moves.size(), 2u) << row.line;
        EXPECT_TRUE(Near(r.moves[1].from, Point{1, 2, 3})) << row.line;
        EXPECT_TRUE(Near(r.moves[1].to, Point{4, 2, 3})) << row.line;
        EXPECT_EQ(r.moves[1].kind, MoveKind::Feed) << row.line;
        EXPECT_EQ(r.moves[1].feed, 1) << row.line;
    }
}

// --- re-running after edits against a run of the whole text ----------------------

namespace {

struct Lines : LineSource {
    std::vector<std::string> lines;
    mutable std::int64_t read = 0;    // lines handed out: what a re-run cost
    std::int64_t LineCount() const override { return static_cast<std::int64_t>(lines.size()); }
    std::string_view Line(std::int64_t line, std::string&) const override {
        ++read;
        return lines[static_cast<std::size_t>(line)];
    }
};

// What each line produced, in the form of the dump without its line number,
// so that lines that moved compare equal.
struct PerLine : MotionSink {
    std::vector<std::pair<std::int64_t, std::string>> events;
    void OnMove(const Move& m) override {
        std::string s;
        DumpWriter w(s);
        w.OnMove(m);
        events.emplace_back(m.line, s.substr(s.find(' ')));
    }
    void OnMark(std::int64_t line, std::string_view reason) override {
        events.emplace_back(line, " mark " + std::string(reason));
    }
};

std::vector<std::string> FullRun(const Lines& text) {
    std::vector<std::string> out(text.lines.size());
    Interpreter in;
    PerLine sink;
    for (std::size_t i = 0; i < text.lines.size(); ++i)
        in.Line(static_cast<std::int64_t>(i), text.lines[i].data(), text.lines[i].size(), sink);
    for (const auto& e : sink.events) out[static_cast<std::size_t>(e.first)] += e.second;
    return out;
}

// Lines that change the state in ways that last (units, distance modes,
// planes, parameters, offsets, the program's end) and ways that do not
// (absolute moves), with bad lines among them.
std::string RandomLine(std::mt19937& random) {
    static const char* const kLines[] = {
        "G0 X1 Y2 Z3", "G1 X10 Y-4 F300", "X5", "Y7.5", "G2 X10 Y0 I5 J0", "G3 X0 Y0 R5",
        "G91", "G90", "G20", "G21", "G18", "G17", "G19", "G90.1", "G91.1", "#1=[#1+1]",
        "#2=3", "G0 X#1 Y#2", "G92 X0", "G92.1", "G93", "G94", "G1 X1 F2", "E5", "G1 X",
        "(comment)", "", "M30", "G80", "G81 X1 Y1 Z-1 R1", "G0 X0 Y0 Z0", "G2 X3 R1",
        "G91 G1 X1", "F100", "N10 G0 X2",
    };
    return kLines[random() % (sizeof kLines / sizeof kLines[0])];
}

unsigned long Seed() {
    const char* given = std::getenv("TOOLPATH_RUN_SEED");
    if (!given) return 20261231;
    if (std::string(given) == "random")
        return static_cast<unsigned long>(std::chrono::steady_clock::now().time_since_epoch().count());
    return std::strtoul(given, nullptr, 10);
}

// The first line whose moves and marks differ from a run of the whole text.
::testing::AssertionResult SameAsFullRun(const Lines& text, const std::vector<std::string>& kept) {
    const std::vector<std::string> want = FullRun(text);
    if (kept.size() != want.size())
        return ::testing::AssertionFailure() << kept.size() << " lines kept, " << want.size() << " in the text";
    for (std::size_t l = 0; l < want.size(); ++l)
        if (kept[l] != want[l])
            return ::testing::AssertionFailure() << "line " << l << ": kept \"" << kept[l] << "\", the full run gives \""
                                                 << want[l] << "\"";
    return ::testing::AssertionSuccess();
}

// Runs Reinterpret as the view does, with the budget given, until done;
// puts what the sink got in place of what `kept` had for the lines re-run.
void RerunInto(const Lines& text, Checkpoints& cps, std::int64_t from, std::int64_t dirtyEnd,
               std::int64_t budget, std::vector<std::string>& kept, std::int64_t* lines) {
    for (;;) {
        PerLine sink;
        const Rerun r = Reinterpret(text, cps, from, dirtyEnd, sink, budget);
        ASSERT_LE(r.firstLine, from);
        ASSERT_LE(r.firstLine, r.endLine);
        for (std::int64_t l = r.firstLine; l < r.endLine; ++l) kept[static_cast<std::size_t>(l)].clear();
        for (const auto& e : sink.events) {
            ASSERT_GE(e.first, r.firstLine);
            ASSERT_LT(e.first, r.endLine);
            kept[static_cast<std::size_t>(e.first)] += e.second;
        }
        if (lines) *lines += r.endLine - r.firstLine;
        if (r.done) return;
        ASSERT_GT(r.endLine, r.firstLine) << "no progress";
        from = r.endLine;
    }
}

}  // namespace

TEST(ToolpathIncremental, RandomEditsGiveTheFullRun) {
    const unsigned long seed = Seed();
    const char* seconds = std::getenv("TOOLPATH_RUN_SECONDS");
    const double limit = seconds ? std::atof(seconds) : 0;
    const auto started = std::chrono::steady_clock::now();
    std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
    long edits = 0;
    int documents = 0;
    do {
        ++documents;
        Lines text;
        const int size = 3000 + static_cast<int>(random() % 4000);
        for (int i = 0; i < size; ++i) text.lines.push_back(RandomLine(random));
        Checkpoints cps;
        std::vector<std::string> kept(text.lines.size());
        RerunInto(text, cps, 0, 0, -1, kept, nullptr);
        ASSERT_EQ(kept, FullRun(text)) << "seed " << seed << ": first run";
        for (int step = 0; step < 60; ++step, ++edits) {
            // One edit, or now and then two before the re-run, as when keys
            // come faster than the view re-runs: the lines to read again
            // then cover both.
            std::int64_t from = 0, dirtyEnd = 0;
            std::string what;
            const int count = random() % 4 ? 1 : 2;
            for (int e = 0; e < count; ++e) {
                const std::int64_t lines = text.LineCount();
                const std::int64_t first = lines ? static_cast<std::int64_t>(random() % (lines + 1)) : 0;
                const std::int64_t removed = std::min<std::int64_t>(lines - first, random() % 4 ? random() % 3 : random() % 2000);
                const std::int64_t added = random() % 4 ? random() % 3 : random() % 2000;
                std::vector<std::string> fresh;
                for (std::int64_t i = 0; i < added; ++i) fresh.push_back(RandomLine(random));
                text.lines.erase(text.lines.begin() + first, text.lines.begin() + first + removed);
                text.lines.insert(text.lines.begin() + first, fresh.begin(), fresh.end());
                kept.erase(kept.begin() + first, kept.begin() + first + removed);
                kept.insert(kept.begin() + first, static_cast<std::size_t>(added), std::string("stale"));
                cps.Edited(first, removed, added);
                // Where the earlier edit's lines are now.
                auto moved = [&](std::int64_t l, std::int64_t inside) {
                    return l <= first ? l : l >= first + removed ? l + added - removed : inside;
                };
                if (e == 0) {
                    from = first;
                    dirtyEnd = first + added;
                } else {
                    from = std::min(moved(from, first), first);
                    dirtyEnd = std::max(moved(dirtyEnd, first + added), first + added);
                }
                what += " lines " + std::to_string(first) + " +" + std::to_string(removed) + " -> " + std::to_string(added);
            }
            const std::int64_t budget = random() % 3 ? -1 : 1 + static_cast<std::int64_t>(random() % 3000);
            RerunInto(text, cps, from, dirtyEnd, budget, kept, nullptr);
            const std::vector<std::string> want = FullRun(text);
            for (std::size_t l = 0; l < want.size(); ++l)
                ASSERT_EQ(kept[l], want[l]) << "seed " << seed << ", edit " << edits << " (" << what << ", budget "
                                            << budget << "): line " << l;
            for (const auto& e : cps.Entries()) ASSERT_LT(e.line, text.LineCount()) << "seed " << seed << ", edit " << edits << " (" << what << ")";
        }
    } while (documents < 4 ||
             std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() < limit);
    RecordProperty("seed", std::to_string(seed));
    std::printf("toolpath re-run: seed %lu, %ld edits\n", seed, edits);
}

// An edit that leaves the state as it was runs again only from the
// checkpoint before it to the one after; one that changes the units runs to
// the end; a run cut by its budget goes on where it stopped.
TEST(ToolpathIncremental, RerunsStopWhereTheStateJoins) {
    Lines text;
    for (int i = 0; i < 20000; ++i) text.lines.push_back("G1 X" + std::to_string(i % 100) + " Y1 F100");
    Checkpoints cps;
    std::vector<std::string> kept(text.lines.size());
    std::int64_t ran = 0;
    RerunInto(text, cps, 0, 0, -1, kept, &ran);
    EXPECT_EQ(ran, 20000);
    EXPECT_GE(cps.Size(), 20000 / kCheckpointStride - 1);

    text.lines[10000] = "G1 X7 Y1";   // its end is that of the next line's start: the state joins
    cps.Edited(10000, 1, 1);
    ran = 0;
    RerunInto(text, cps, 10000, 10001, -1, kept, &ran);
    EXPECT_GT(ran, 0);
    EXPECT_LE(ran, 2 * kCheckpointStride + 1);
    EXPECT_TRUE(SameAsFullRun(text, kept));

    text.lines.insert(text.lines.begin() + 10000, "G20");
    kept.insert(kept.begin() + 10000, std::string());
    cps.Edited(10000, 0, 1);
    ran = 0;
    RerunInto(text, cps, 10000, 10001, -1, kept, &ran);
    EXPECT_GE(ran, 20001 - 10000);
    EXPECT_TRUE(SameAsFullRun(text, kept));

    text.lines.erase(text.lines.begin() + 10000);
    kept.erase(kept.begin() + 10000);
    cps.Edited(10000, 1, 0);
    ran = 0;
    RerunInto(text, cps, 10000, 10000, 500, kept, &ran);   // in pieces of 500 lines
    EXPECT_TRUE(SameAsFullRun(text, kept));
}

// Checkpoints on every line (as runs cut by a budget of one line leave
// them): taking a line out puts the checkpoint below it on the line of the
// one above, and the one above, not the stale one, must be where the re-run
// starts (found by the fuzzer); taking the last line out leaves no
// checkpoint on a line that is gone.
TEST(ToolpathIncremental, LineTakenOutBetweenTwoCheckpoints) {
    for (std::int64_t at = 0; at < 5; ++at) {
        Lines text;
        text.lines = {"G0 X1", "G91", "X1", "Y2", "G90 X5"};
        Checkpoints cps;
        std::vector<std::string> kept(text.lines.size());
        RerunInto(text, cps, 0, text.LineCount(), 1, kept, nullptr);
        text.lines.erase(text.lines.begin() + at);
        kept.erase(kept.begin() + at);
        cps.Edited(at, 1, 0);
        RerunInto(text, cps, at, at, 1, kept, nullptr);
        EXPECT_TRUE(SameAsFullRun(text, kept)) << "line " << at << " taken out";
        for (std::size_t i = 1; i < cps.Entries().size(); ++i)
            EXPECT_LT(cps.Entries()[i - 1].line, cps.Entries()[i].line) << "line " << at << " taken out";
        for (const auto& e : cps.Entries()) EXPECT_LT(e.line, text.LineCount()) << "line " << at << " taken out";
    }
}

// A key typed at the top of a big program reads only the lines up to the
// first checkpoint whose state comes out as it was, however long the
// program; two edits re-run together go on past a joined state until the
// lower edit has been read too.
TEST(ToolpathIncremental, AKeyAtTheTopReadsOnlyToTheJoin) {
    Lines text;
    for (int i = 0; i < 200000; ++i)
        text.lines.push_back(i % 3 ? "G1 X" + std::to_string(i % 1000) + " Y2 F300" : "G0 Z5");
    Checkpoints cps;
    std::vector<std::string> kept(text.lines.size());
    RerunInto(text, cps, 0, 0, -1, kept, nullptr);
    EXPECT_EQ(text.read, 200000);

    text.lines[0] = "G0 Z6";          // a digit typed over another
    cps.Edited(0, 1, 1);
    text.read = 0;
    RerunInto(text, cps, 0, 1, -1, kept, nullptr);
    EXPECT_GT(text.read, 0);
    EXPECT_LE(text.read, kCheckpointStride);
    EXPECT_TRUE(SameAsFullRun(text, kept));

    // Both edits leave the state as it was below them; the run that takes
    // them together must not stop at the joins between them.
    text.lines[1] = "G1 X999 Y2 F300";
    text.lines[150001] = "G1 X5 Y5 F300";
    cps.Edited(1, 1, 1);
    cps.Edited(150001, 1, 1);
    text.read = 0;
    RerunInto(text, cps, 1, 150002, -1, kept, nullptr);
    EXPECT_GE(text.read, 150002 - 1);
    EXPECT_LE(text.read, 150002 + kCheckpointStride);
    EXPECT_TRUE(SameAsFullRun(text, kept));
}
