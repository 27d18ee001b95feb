// Motion interpreter of the toolpath view: reads G-code blocks, keeps the
// modal state a mill keeps, and hands the canonical moves (straight
// traverse, straight feed, arc feed) to a sink. Plain C++17 without the
// toolkit, like the lexer, so the dump tool, the tests and the fuzzer use it
// bare.
#ifndef VELDO_TOOLPATH_MOTION_H
#define VELDO_TOOLPATH_MOTION_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace toolpath {

struct Point { double x = 0, y = 0, z = 0; };           // millimetres, always

inline bool operator==(const Point& a, const Point& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
inline bool operator!=(const Point& a, const Point& b) { return !(a == b); }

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

class MotionSink {
public:
    virtual ~MotionSink() = default;
    virtual void OnMove(const Move& m) = 0;
    virtual void OnMark(std::int64_t line, std::string_view reason) = 0;   // a line not drawn (or drawn only in part), with why
};

// The motion mode in force: what axis words without a G word of their own do.
enum class MotionMode : std::uint8_t { Rapid, Feed, Cw, Ccw, None };

// Everything a line's meaning depends on. Parameters are kept sparse and
// sorted, as programs set few of them: a copy stays small and two states
// compare quickly.
struct ModalState {
    Point position;                     // where the tool is, mm, in the frame the moves are given in
    MotionMode motion = MotionMode::Rapid;
    Plane plane = Plane::XY;
    bool inches = false;                // G20
    bool absolute = true;               // G90 (G91: false)
    bool arcCentreAbsolute = false;     // G90.1 (G91.1, the default: false)
    double feed = 0;                    // mm/min, 0 while none was given
    Point offset;                       // G92 shift: program coordinates + offset = drawn coordinates
    std::vector<std::pair<std::int32_t, double>> parameters;   // #n = value, sorted by n

    bool operator==(const ModalState& o) const {
        return position == o.position && motion == o.motion && plane == o.plane &&
               inches == o.inches && absolute == o.absolute &&
               arcCentreAbsolute == o.arcCentreAbsolute && feed == o.feed &&
               offset == o.offset && parameters == o.parameters;
    }
    bool operator!=(const ModalState& o) const { return !(*this == o); }
};

class Interpreter {
public:
    Interpreter();                                   // the state at program start
    // One line, its line end already removed. Deterministic: the moves and marks depend only on State() and the bytes.
    void Line(std::int64_t line, const char* text, std::size_t length, MotionSink& sink);
    const ModalState& State() const { return state_; }
    void SetState(const ModalState& s) { state_ = s; }

private:
    ModalState state_;
};

// Calls fn(line, text, length) for every line of data (CR, LF and CR LF end a line; a last line without an end counts), line numbers from firstLine on.
template <class Fn> void ForEachLine(const char* data, std::size_t size, std::int64_t firstLine, Fn&& fn) {
    std::size_t start = 0;
    std::int64_t line = firstLine;
    for (std::size_t i = 0; i < size; ++i) {
        const char c = data[i];
        if (c != '\n' && c != '\r') continue;
        fn(line++, data + start, i - start);
        if (c == '\r' && i + 1 < size && data[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < size) fn(line, data + start, size - start);
}

}  // namespace toolpath

#endif
