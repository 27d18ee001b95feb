// The text form of moves and marks that gcode-toolpath-dump prints and the
// golden tests compare, and the feeding of a program to the interpreter in
// pieces, so that a program of any size is read in bounded memory.
#ifndef VELDO_TOOLPATH_DUMP_H
#define VELDO_TOOLPATH_DUMP_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "toolpath/motion.h"

namespace toolpath {

// One line per move or mark, lines counted from 1, millimetres as %.4f:
//   LINE rapid X0 Y0 Z0 X1 Y1 Z1
//   LINE feed X0 Y0 Z0 X1 Y1 Z1
//   LINE cw X0 Y0 Z0 X1 Y1 Z1 CX CY CZ PLANE      (and ccw; PLANE xy, xz or yz)
//   LINE mark REASON
class DumpWriter : public MotionSink {
public:
    explicit DumpWriter(std::string& out) : out_(out) {}
    void OnMove(const Move& m) override;
    void OnMark(std::int64_t line, std::string_view reason) override;

private:
    std::string& out_;
};

// Splits bytes that arrive in pieces into lines as ForEachLine does (a CR LF
// split between two pieces is one line end) and runs each through the
// interpreter. A line longer than the interpreter reads is kept only up to
// that length and one byte more, which is enough for it to be marked.
class LineFeeder {
public:
    LineFeeder(Interpreter& in, MotionSink& sink) : in_(in), sink_(sink) {}
    void Feed(const char* data, std::size_t size);
    void Finish();                     // the last line, if it has no line end

private:
    void Append(const char* data, std::size_t size);
    void EndLine();

    Interpreter& in_;
    MotionSink& sink_;
    std::string pending_;              // the start of a line the last piece cut
    bool pendingLine_ = false;         // pending_ holds a line begun (maybe still empty)
    bool afterCr_ = false;             // the last piece ended in CR
    std::int64_t line_ = 0;
};

}  // namespace toolpath

#endif
