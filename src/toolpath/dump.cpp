/*
 * Turns interpreter output into text, one line per move or mark, and cuts input arriving in pieces
 * of any size into the program lines that the interpreter takes. Feed passes on each line as its
 * end is found and holds an unfinished tail for the next call, so Finish must follow the last
 * piece.
 */
#include "toolpath/dump.h"

#include <algorithm>
#include <cstdio>

namespace toolpath {

namespace {

void Append(std::string& out, double v) {
    char buf[40];
    // A negative zero (a centre's offset that cancelled out) prints as zero.
    const int n = std::snprintf(buf, sizeof buf, " %.4f", v + 0.0);
    out.append(buf, static_cast<std::size_t>(n));
}

void Append(std::string& out, const Point& p) {
    Append(out, p.x);
    Append(out, p.y);
    Append(out, p.z);
}

}  // namespace

void DumpWriter::OnMove(const Move& m) {
    // The enum values index these tables, so their order must match.
    static const char* const kKinds[] = {"rapid", "feed", "cw", "ccw"};
    static const char* const kPlanes[] = {"xy", "xz", "yz"};
    out_ += std::to_string(m.line + 1);
    out_ += ' ';
    out_ += kKinds[static_cast<int>(m.kind)];
    Append(out_, m.from);
    Append(out_, m.to);
    if (m.kind == MoveKind::Cw || m.kind == MoveKind::Ccw) {
        Append(out_, m.centre);
        out_ += ' ';
        out_ += kPlanes[static_cast<int>(m.plane)];
    }
    out_ += '\n';
}

void DumpWriter::OnMark(std::int64_t line, std::string_view reason) {
    out_ += std::to_string(line + 1);
    out_ += " mark ";
    out_.append(reason.data(), reason.size());
    out_ += '\n';
}

void LineFeeder::Append(const char* data, std::size_t size) {
    pendingLine_ = true;
    // Keeps at most kMaxLineBytes + 1 bytes: with kMaxLineBytes - 2 held, room is 3. The extra
    // byte leaves a cut line still longer than the limit.
    const std::size_t room = Interpreter::kMaxLineBytes + 1 - std::min(pending_.size(), Interpreter::kMaxLineBytes + 1);
    pending_.append(data, std::min(size, room));
}

void LineFeeder::EndLine() {
    in_.Line(line_++, pending_.data(), pending_.size(), sink_);
    pending_.clear();
    pendingLine_ = false;
}

void LineFeeder::Feed(const char* data, std::size_t size) {
    std::size_t i = 0;
    // An empty piece leaves the flag set for the next one.
    if (afterCr_ && size > 0) {
        afterCr_ = false;
        if (data[0] == '\n') i = 1;    // the LF of a CR LF the last piece cut
    }
    std::size_t start = i;
    for (; i < size; ++i) {
        const char c = data[i];
        if (c != '\n' && c != '\r') continue;
        if (pending_.empty() && !pendingLine_) {
            // A line lying whole in this piece goes on uncopied, at its full length.
            in_.Line(line_++, data + start, i - start, sink_);
        } else {
            Append(data + start, i - start);
            EndLine();
        }
        if (c == '\r') {
            if (i + 1 < size) {
                if (data[i + 1] == '\n') ++i;
            } else {
                afterCr_ = true;
            }
        }
        start = i + 1;
    }
    if (start < size) Append(data + start, size - start);
}

void LineFeeder::Finish() {
    // A last line without a line end still counts; line_ is not reset.
    if (pendingLine_ && !pending_.empty()) EndLine();
    pending_.clear();
    pendingLine_ = false;
    afterCr_ = false;
}

}  // namespace toolpath
