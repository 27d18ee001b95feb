// Motion interpreter of the toolpath view: reads G-code blocks, keeps the
// modal state a mill keeps, and hands the canonical moves (straight
// traverse, straight feed, arc feed) to a sink. Plain C++17 without the
// toolkit, like the lexer, so the dump tool, the tests and the fuzzer use it
// bare.
#ifndef VELDO_TOOLPATH_MOTION_H
#define VELDO_TOOLPATH_MOTION_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace toolpath {

struct Point { double x = 0, y = 0, z = 0; };           // millimetres, always

inline bool operator==(const Point& a, const Point& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
inline bool operator!=(const Point& a, const Point& b) { return !(a == b); }

// Cw and Ccw as seen from the positive end of the plane's normal axis
// (+Z for XY, +Y for XZ, +X for YZ): counter-clockwise is a right-handed turn
// about that axis, from X towards Y, from Z towards X, from Y towards Z.
enum class MoveKind : std::uint8_t { Rapid, Feed, Cw, Ccw };
enum class Plane : std::uint8_t { XY, XZ, YZ };

struct Move {
    std::int64_t line = 0;    // 0-based line index in the document
    MoveKind kind = MoveKind::Rapid;
    Plane plane = Plane::XY;  // arcs: their plane
    Point from, to;
    Point centre;             // arcs: the centre; its coordinate along the plane's normal axis is from's
    double feed = 0;          // mm/min in force for Feed/Cw/Ccw (0: none given yet); 0 for rapids
};

// An arc's turn in radians, in its own direction: above 0, 2 pi for a full
// circle (its end over its start in the plane).
double Sweep(const Move& m);
// The point a fraction t (0 to 1) along a move; on an arc the radius goes
// over from the start's to the end's, which may differ by the rounding of
// the numbers the program gives.
Point PointAlong(const Move& m, double t);
// The length of the tool's path, mm.
double Length(const Move& m);

class MotionSink {
public:
    virtual ~MotionSink() = default;
    virtual void OnMove(const Move& m) = 0;
    virtual void OnMark(std::int64_t line, std::string_view reason) = 0;   // a line not drawn (or drawn only in part), with why
};

// The motion mode in force: what axis words without a G word of their own do.
// Cycle: a canned drilling cycle (ModalState::cycle says which).
enum class MotionMode : std::uint8_t { Rapid, Feed, Cw, Ccw, None, Cycle };

enum class FeedMode : std::uint8_t { PerMinute, InverseTime, PerRevolution };   // G94, G93, G95

// Parameters a program set, sorted by number. Shared between copies of a
// state and never changed once made, so that a checkpoint costs a pointer
// for them and two states compare in one step when neither set one since.
using Parameters = std::vector<std::pair<std::int32_t, double>>;

// Everything a line's meaning depends on.
struct ModalState {
    Point position;                     // where the tool is, mm, in the frame the moves are given in
    MotionMode motion = MotionMode::Rapid;
    Plane plane = Plane::XY;
    bool inches = false;                // G20
    bool absolute = true;               // G90 (G91: false)
    bool arcCentreAbsolute = false;     // G90.1 (G91.1, the default: false)
    double feed = 0;                    // mm/min, 0 while none was given (G93: the F word; G95: mm per revolution)
    Point offset;                       // G92 shift: program coordinates + offset = drawn coordinates
    std::shared_ptr<const Parameters> parameters;   // null: none set

    FeedMode feedMode = FeedMode::PerMinute;
    double spindle = 0;                 // S, revolutions per minute
    Point savedOffset;                  // the G92 shift G92.2 put aside, for G92.3
    std::uint16_t workSystem = 540;     // G54 .. G59.3 as ten times the G number
    std::uint16_t cycle = 0;            // ten times the G number of the canned cycle in force
    bool cycleReturnToR = false;        // G99 (G98, the default: back to the height before the cycle)
    bool cutterCompensation = false;    // G41 / G42 in force
    bool ended = false;                 // M2 or M30 was run: the machine reads no further
    double cycleR = 0, cycleQ = 0, cycleP = 0, cycleZ = 0;   // the canned cycle's sticky words, mm (P: seconds)

    bool operator==(const ModalState& o) const {
        return position == o.position && motion == o.motion && plane == o.plane &&
               inches == o.inches && absolute == o.absolute &&
               arcCentreAbsolute == o.arcCentreAbsolute && feed == o.feed &&
               offset == o.offset && SameParameters(o) && feedMode == o.feedMode &&
               spindle == o.spindle && savedOffset == o.savedOffset && workSystem == o.workSystem &&
               cycle == o.cycle && cycleReturnToR == o.cycleReturnToR &&
               cutterCompensation == o.cutterCompensation && ended == o.ended &&
               cycleR == o.cycleR && cycleQ == o.cycleQ && cycleP == o.cycleP && cycleZ == o.cycleZ;
    }
    bool operator!=(const ModalState& o) const { return !(*this == o); }
    bool SameParameters(const ModalState& o) const {
        if (parameters == o.parameters) return true;
        const bool mineEmpty = !parameters || parameters->empty();
        const bool theirsEmpty = !o.parameters || o.parameters->empty();
        if (mineEmpty || theirsEmpty) return mineEmpty && theirsEmpty;
        return *parameters == *o.parameters;
    }
    // The value of #n, or null when the program has not set it.
    const double* Parameter(std::int32_t n) const;
};

class Interpreter {
public:
    Interpreter();                                   // the state at program start
    // One line, its line end already removed. Deterministic: the moves and marks depend only on State() and the bytes.
    void Line(std::int64_t line, const char* text, std::size_t length, MotionSink& sink);
    const ModalState& State() const { return state_; }
    void SetState(const ModalState& s) { state_ = s; }

    // Lines longer than this are marked without being read: no machine
    // takes them, and the reading of a line stays bounded.
    static constexpr std::size_t kMaxLineBytes = 1 << 20;
    // The words of a line without its spaces and comments may be this long.
    static constexpr std::size_t kMaxBlockChars = 4096;

private:
    struct Block;
    bool Compact(const char* text, std::size_t length, std::size_t& n);
    bool Parse(std::size_t n, Block& b);
    bool Word(char letter, double value, Block& b);
    bool Finish(const Block& b);
    bool SimpleLine(const char* text, std::size_t length, Block& b, bool& words);
    bool Execute(std::int64_t line, Block& b, MotionSink& sink);
    bool Real(const char*& p, double& v, int depth);
    bool Expression(const char*& p, double& v, int depth, int minPrecedence);
    bool ReadParameter(const char*& p, double& v, int depth);
    bool ParameterNumber(const char*& p, std::int32_t& n, int depth);
    bool Fail(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void Note(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

    ModalState state_;
    const char* end_ = nullptr;         // end of the block being read
    char block_[kMaxBlockChars];        // the line's words, upper case, without spaces and comments
    char reason_[160];                  // why the line is marked
    char note_[160];                    // a mark on a line that was run nonetheless
};

// The first CR or LF from data[i] on, or size. Sixteen bytes a step where
// the processor has SSE2: a byte at a time, the search for line ends took
// an eighth of the interpreter's time.
inline std::size_t NextLineEnd(const char* data, std::size_t i, std::size_t size) {
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
    for (; i + 16 <= size; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const unsigned mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr))));
        if (mask) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
#endif
    for (; i < size; ++i)
        if (data[i] == '\n' || data[i] == '\r') return i;
    return size;
}

// Calls fn(line, text, length) for every line of data (CR, LF and CR LF end a line; a last line without an end counts), line numbers from firstLine on.
template <class Fn> void ForEachLine(const char* data, std::size_t size, std::int64_t firstLine, Fn&& fn) {
    std::size_t start = 0;
    std::int64_t line = firstLine;
    for (std::size_t i = 0; (i = NextLineEnd(data, i, size)) < size; ++i) {
        const char c = data[i];
        fn(line++, data + start, i - start);
        if (c == '\r' && i + 1 < size && data[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < size) fn(line, data + start, size - start);
}

}  // namespace toolpath

#endif
