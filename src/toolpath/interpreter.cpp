// The motion interpreter: one line at a time, the line's words first read
// in full and checked, then carried out in the order a mill carries them
// out, so that a line that cannot be read changes nothing and the path goes
// on from where it was.
#include "toolpath/motion.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace toolpath {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kMmPerInch = 25.4;
// Farther than any machine travels: a coordinate beyond it is a typing error
// (and would lose the arithmetic its precision).
constexpr double kLargest = 1e9;
// An arc whose end lies off its circle by more than this (or whose R is
// short of its chord by more) is refused, as a control refuses it; below it
// the difference is the rounding of the numbers a post writes.
constexpr double kArcTolerance = 0.005;
constexpr int kMaxDepth = 32;       // brackets and parameter references within one another
constexpr int kMaxAssignments = 64;
constexpr std::int32_t kMaxParameter = 9999;
// Parameters from here on hold what the machine keeps (offsets, stored
// positions): a program reading one it did not set reads a value unknown here.
constexpr std::int32_t kFirstMachineParameter = 5000;

constexpr std::uint32_t Bit(char letter) { return 1u << (letter - 'A'); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// What reading a line's words does with each byte: keeps it, drops it (a
// blank), upper-cases it, or stops to look (a comment starts). One table
// look-up a byte instead of a chain of comparisons.
enum : unsigned char { kKeep, kBlank, kLower, kComment };
struct ByteClasses {
    unsigned char of[256];
    constexpr ByteClasses() : of() {
        for (int c = 'a'; c <= 'z'; ++c) of[c] = kLower;
        of[static_cast<unsigned char>(' ')] = of[static_cast<unsigned char>('\t')] = kBlank;
        of[static_cast<unsigned char>('\v')] = of[static_cast<unsigned char>('\f')] = kBlank;
        of[static_cast<unsigned char>('(')] = of[static_cast<unsigned char>(';')] = kComment;
    }
};
constexpr ByteClasses kByteClasses;
bool IsLetter(char c) { return c >= 'A' && c <= 'Z'; }

const double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                         1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Digits with at most one point, no sign. With the digits' value up to 2^53
// and at most 22 decimals the mantissa and the power of ten are both exact
// doubles, and one division rounds as a correct decimal conversion does;
// longer numbers take strtod's way through the C locale's reading of the
// same characters.
bool ParseNumber(const char*& p, const char* end, double& v) {
    const char* start = p;
    std::uint64_t mantissa = 0;
    const char* q = p;
    while (q < end && static_cast<unsigned char>(*q - '0') < 10) mantissa = mantissa * 10 + static_cast<unsigned>(*q++ - '0');
    const std::ptrdiff_t whole = q - p;
    std::ptrdiff_t decimals = 0;
    if (q < end && *q == '.') {
        const char* fraction = ++q;
        while (q < end && static_cast<unsigned char>(*q - '0') < 10) mantissa = mantissa * 10 + static_cast<unsigned>(*q++ - '0');
        decimals = q - fraction;
    }
    p = q;
    if (whole + decimals == 0) return false;   // "." or nothing
    // Up to 19 digits cannot overflow; a mantissa up to 2^53 is exact.
    if (whole + decimals <= 19 && mantissa <= (std::uint64_t{1} << 53) && decimals <= 22) {
        v = decimals ? static_cast<double>(mantissa) / kPow10[decimals] : static_cast<double>(mantissa);
        return true;
    }
    // Rare: many digits. Locale-free: only digits and one point are in the
    // copy, and the decimal point is rebuilt as a digit shift.
    char buf[64];
    std::size_t len = 0;
    int exp = 0;
    bool seenPoint = false;
    for (const char* r = start; r < p; ++r) {
        if (*r == '.') { seenPoint = true; continue; }
        if (len == 0 && *r == '0') { if (seenPoint) --exp; continue; }
        if (len < 40) { buf[len++] = *r; if (seenPoint) --exp; }
        else if (!seenPoint) ++exp;
    }
    if (len == 0) { v = 0; return true; }
    std::snprintf(buf + len, sizeof buf - len, "e%d", exp);
    // strtod reads an exponent form the same way in every locale.
    v = std::strtod(buf, nullptr);
    return true;
}

int Group(int g10) {
    switch (g10) {
    case 0: case 10: case 20: case 30: case 50: case 51: case 52: case 330: case 331:
    case 382: case 383: case 384: case 385: case 730: case 760: case 800: case 810: case 820:
    case 830: case 840: case 850: case 860: case 870: case 880: case 890:
        return 1;
    case 170: case 180: case 190: return 2;
    case 900: case 910: return 3;
    case 901: case 911: return 4;
    case 930: case 940: case 950: return 5;
    case 200: case 210: return 6;
    case 400: case 410: case 420: case 411: case 421: return 7;
    case 430: case 431: case 432: case 490: return 8;
    case 980: case 990: return 10;
    case 540: case 550: case 560: case 570: case 580: case 590: case 591: case 592: case 593: return 12;
    case 610: case 611: case 640: return 13;
    case 960: case 970: return 14;
    case 40: case 100: case 280: case 281: case 300: case 301: case 530: case 920: case 921:
    case 922: case 923:
        return 0;
    default: return -1;
    }
}

// "G1", "G38.2"
struct GName {
    char text[16];
    explicit GName(int g10) {
        if (g10 % 10) std::snprintf(text, sizeof text, "G%d.%d", g10 / 10, g10 % 10);
        else std::snprintf(text, sizeof text, "G%d", g10 / 10);
    }
};

// How much of the block from p a reason quotes.
int Shown(const char* p, const char* end) { return static_cast<int>(std::min<std::ptrdiff_t>(12, end - p)); }

bool Finite(double v) { return std::isfinite(v) && std::fabs(v) <= 1e300; }

double& Axis(Point& p, int i) { return i == 0 ? p.x : i == 1 ? p.y : p.z; }
double Axis(const Point& p, int i) { return i == 0 ? p.x : i == 1 ? p.y : p.z; }

// The plane's two axes (a, b: turning from a towards b is counter-clockwise)
// and its normal.
void PlaneAxes(Plane plane, int& a, int& b, int& n) {
    switch (plane) {
    case Plane::XY: a = 0; b = 1; n = 2; return;
    case Plane::XZ: a = 2; b = 0; n = 1; return;
    case Plane::YZ: a = 1; b = 2; n = 0; return;
    }
    a = 0; b = 1; n = 2;
}

}  // namespace

double Sweep(const Move& m) {
    int a, b, n;
    PlaneAxes(m.plane, a, b, n);
    const double ca = Axis(m.centre, a), cb = Axis(m.centre, b);
    const double a0 = std::atan2(Axis(m.from, b) - cb, Axis(m.from, a) - ca);
    const double a1 = std::atan2(Axis(m.to, b) - cb, Axis(m.to, a) - ca);
    double sweep = m.kind == MoveKind::Cw ? a0 - a1 : a1 - a0;
    if (sweep <= 0) sweep += 2 * kPi;
    return sweep;
}

Point PointAlong(const Move& m, double t) {
    if (m.kind != MoveKind::Cw && m.kind != MoveKind::Ccw) {
        return Point{m.from.x + t * (m.to.x - m.from.x), m.from.y + t * (m.to.y - m.from.y),
                     m.from.z + t * (m.to.z - m.from.z)};
    }
    int a, b, n;
    PlaneAxes(m.plane, a, b, n);
    const double ca = Axis(m.centre, a), cb = Axis(m.centre, b);
    const double r0 = std::hypot(Axis(m.from, a) - ca, Axis(m.from, b) - cb);
    const double r1 = std::hypot(Axis(m.to, a) - ca, Axis(m.to, b) - cb);
    const double a0 = std::atan2(Axis(m.from, b) - cb, Axis(m.from, a) - ca);
    const double angle = a0 + (m.kind == MoveKind::Cw ? -t : t) * Sweep(m);
    const double r = r0 + t * (r1 - r0);
    Point p;
    Axis(p, a) = ca + r * std::cos(angle);
    Axis(p, b) = cb + r * std::sin(angle);
    Axis(p, n) = Axis(m.from, n) + t * (Axis(m.to, n) - Axis(m.from, n));
    return p;
}

double Length(const Move& m) {
    if (m.kind != MoveKind::Cw && m.kind != MoveKind::Ccw) {
        const double dx = m.to.x - m.from.x, dy = m.to.y - m.from.y, dz = m.to.z - m.from.z;
        return std::sqrt(dx * dx + dy * dy + dz * dz);
    }
    int a, b, n;
    PlaneAxes(m.plane, a, b, n);
    const double ca = Axis(m.centre, a), cb = Axis(m.centre, b);
    const double r0 = std::hypot(Axis(m.from, a) - ca, Axis(m.from, b) - cb);
    const double r1 = std::hypot(Axis(m.to, a) - ca, Axis(m.to, b) - cb);
    return std::hypot((r0 + r1) / 2 * Sweep(m), Axis(m.to, n) - Axis(m.from, n));
}

const double* ModalState::Parameter(std::int32_t n) const {
    if (!parameters) return nullptr;
    auto it = std::lower_bound(parameters->begin(), parameters->end(), n,
                               [](const std::pair<std::int32_t, double>& e, std::int32_t k) { return e.first < k; });
    return it != parameters->end() && it->first == n ? &it->second : nullptr;
}

struct Interpreter::Block {
    std::uint32_t has = 0;              // a bit per letter given
    double value[26];
    int motion = -1, plane = -1, distance = -1, arcDistance = -1, feedMode = -1, units = -1;
    int compensation = -1, toolLength = -1, retract = -1, workSystem = -1, path = -1, spindleMode = -1;
    int nonModal = -1;
    int stop = -1, spindle = -1, toolChange = -1, coolant = -1, subprogram = -1, otherM = -1;
    int assignments = 0;
    // Plain numbers, not pairs: a pair's constructor would clear the whole
    // array on every line, which cost a tenth of the interpreter's time.
    struct Assignment { std::int32_t index; double value; };
    Assignment assign[kMaxAssignments];

    bool Has(char c) const { return (has & Bit(c)) != 0; }
    double V(char c) const { return value[c - 'A']; }
};

Interpreter::Interpreter() = default;

bool Interpreter::Fail(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(reason_, sizeof reason_, fmt, ap);
    va_end(ap);
    return false;
}

// A mark on a line that runs: joined to the line's others by "; ".
void Interpreter::Note(const char* fmt, ...) {
    std::size_t used = std::strlen(note_);
    if (used + 3 >= sizeof note_) return;
    if (used) {
        std::memcpy(note_ + used, "; ", 3);
        used += 2;
    }
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(note_ + used, sizeof note_ - used, fmt, ap);
    va_end(ap);
}

void Interpreter::Line(std::int64_t line, const char* text, std::size_t length, MotionSink& sink) {
    if (length > kMaxLineBytes) {
        sink.OnMark(line, "line longer than 1 MiB: not read");
        return;
    }
    {
        Block b;
        bool words = false;
        if (SimpleLine(text, length, b, words)) {
            if (words && !Execute(line, b, sink)) sink.OnMark(line, reason_);
            return;
        }
    }
    std::size_t n = 0;
    if (!Compact(text, length, n)) {
        sink.OnMark(line, reason_);
        return;
    }
    if (n == 0) return;
    if (state_.ended) {
        sink.OnMark(line, "after the program's end (M2 or M30): not run");
        return;
    }
    Block b;
    if (!Parse(n, b) || !Execute(line, b, sink)) sink.OnMark(line, reason_);
}

// Most lines a post writes are words of a letter and a plain number with
// blanks between and maybe a comment: read straight from the text, they
// skip the copy into block_ and the expression reader, which took a third
// of the time. Anything else (parameters, brackets, a blank inside a word,
// a word that is refused, block delete, the program's end) returns false
// with nothing run, and the line takes the full way, so both ways always
// agree.
bool Interpreter::SimpleLine(const char* text, std::size_t length, Block& b, bool& words) {
    if (length > kMaxBlockChars || state_.ended) return false;
    const char* p = text;
    const char* const end = text + length;
    for (;;) {
        while (p < end && kByteClasses.of[static_cast<unsigned char>(*p)] == kBlank) ++p;
        if (p == end) break;
        char c = *p;
        if (c == '(') {
            const void* close = std::memchr(p + 1, ')', static_cast<std::size_t>(end - p - 1));
            if (!close) return false;
            p = static_cast<const char*>(close) + 1;
            continue;
        }
        if (c == ';') break;
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (!IsLetter(c) || c == 'O' || c == 'E') return false;
        ++p;
        bool negative = false;
        if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
        double v;
        if (p == end || !(IsDigit(*p) || *p == '.') || !ParseNumber(p, end, v)) return false;
        if (negative) v = -v;
        // Digits after a blank would be the same number to the full way;
        // here they start no word, and send the line there.
        if (!Word(c, v, b)) return false;
        words = true;
    }
    return Finish(b);
}

// The line's words into block_: upper case, without spaces, tabs and
// comments. Block delete ("/" first) is taken as switched off, as a machine
// starts: the line runs, so the view shows all the program can cut.
bool Interpreter::Compact(const char* text, std::size_t length, std::size_t& n) {
    std::size_t i = 0;
    while (i < length && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i < length && text[i] == '/') ++i;
    while (i < length && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i < length && text[i] == '%') return true;     // tape start and end: no words
    for (; i < length; ++i) {
        char c = text[i];
        const unsigned char what = kByteClasses.of[static_cast<unsigned char>(c)];
        if (what != kKeep) {
            if (what == kBlank) continue;
            if (what == kLower) {
                c = static_cast<char>(c - 'a' + 'A');
            } else if (c == '(') {
                const void* close = std::memchr(text + i + 1, ')', length - i - 1);
                if (!close) return Fail("comment not closed");
                i = static_cast<std::size_t>(static_cast<const char*>(close) - text);
                continue;
            } else {
                break;   // ';' comments the rest of the line
            }
        }
        if (n == kMaxBlockChars) return Fail("more than %zu characters of words on one line", kMaxBlockChars);
        block_[n++] = c;
    }
    return true;
}

bool Interpreter::ParameterNumber(const char*& p, std::int32_t& n, int depth) {
    if (p < end_ && *p == '<') return Fail("named parameters are not run");
    double v;
    if (!Real(p, v, depth + 1)) return false;
    const double r = std::nearbyint(v);
    if (std::fabs(v - r) > 1e-4) return Fail("parameter number %.4f is not a whole number", v);
    if (r < 1 || r > kMaxParameter) return Fail("parameter number %.0f out of range (1 to %d)", r, kMaxParameter);
    n = static_cast<std::int32_t>(r);
    return true;
}

bool Interpreter::ReadParameter(const char*& p, double& v, int depth) {
    std::int32_t n;
    if (!ParameterNumber(p, n, depth)) return false;
    if (const double* value = state_.Parameter(n)) {
        v = *value;
        return true;
    }
    if (n >= kFirstMachineParameter) return Fail("#%d holds a value the machine keeps, unknown here", n);
    v = 0;   // every parameter starts at zero
    return true;
}

// A value: a number, #n, [expression], a function of a bracketed
// expression, or any of these after a sign.
bool Interpreter::Real(const char*& p, double& v, int depth) {
    if (depth > kMaxDepth) return Fail("expression nested more than %d deep", kMaxDepth);
    if (p >= end_) return Fail("value missing at the end of the line");
    const char c = *p;
    if (IsDigit(c) || c == '.') {
        if (!ParseNumber(p, end_, v)) return Fail("a point without digits");
        return true;
    }
    if (c == '-' || c == '+') {
        ++p;
        if (!Real(p, v, depth + 1)) return false;
        if (c == '-') v = -v;
        return true;
    }
    if (c == '#') {
        ++p;
        return ReadParameter(p, v, depth);
    }
    if (c == '[') {
        ++p;
        if (!Expression(p, v, depth + 1, 0)) return false;
        if (p >= end_ || *p != ']') return Fail("\"]\" missing");
        ++p;
        return true;
    }
    if (IsLetter(c)) {
        static const char* const kNames[] = {"ABS", "ACOS", "ASIN", "ATAN", "COS", "EXP", "FIX",
                                             "FUP", "LN", "ROUND", "SIN", "SQRT", "TAN"};
        int which = -1;
        std::size_t len = 0;
        for (int k = 0; k < 13; ++k) {
            const std::size_t l = std::strlen(kNames[k]);
            if (static_cast<std::size_t>(end_ - p) > l && std::memcmp(p, kNames[k], l) == 0 && p[l] == '[') {
                which = k;
                len = l;
                break;
            }
        }
        if (which < 0) return Fail("cannot read a value at \"%.*s\"", Shown(p, end_), p);
        p += len + 1;
        double a;
        if (!Expression(p, a, depth + 1, 0)) return false;
        if (p >= end_ || *p != ']') return Fail("\"]\" missing");
        ++p;
        const double rad = a * kPi / 180;
        switch (which) {
        case 0: v = std::fabs(a); break;
        case 1:
            if (a < -1 || a > 1) return Fail("ACOS of %.4f, outside -1 to 1", a);
            v = std::acos(a) * 180 / kPi;
            break;
        case 2:
            if (a < -1 || a > 1) return Fail("ASIN of %.4f, outside -1 to 1", a);
            v = std::asin(a) * 180 / kPi;
            break;
        case 3: {
            if (p >= end_ || *p != '/') return Fail("ATAN needs two values: ATAN[a]/[b]");
            ++p;
            if (p >= end_ || *p != '[') return Fail("ATAN needs two values: ATAN[a]/[b]");
            ++p;
            double d;
            if (!Expression(p, d, depth + 1, 0)) return false;
            if (p >= end_ || *p != ']') return Fail("\"]\" missing");
            ++p;
            v = std::atan2(a, d) * 180 / kPi;
            break;
        }
        case 4: v = std::cos(rad); break;
        case 5: v = std::exp(a); break;
        case 6: v = std::floor(a); break;
        case 7: v = std::ceil(a); break;
        case 8:
            if (a <= 0) return Fail("LN of %.4f, not above zero", a);
            v = std::log(a);
            break;
        case 9: v = std::round(a); break;
        case 10: v = std::sin(rad); break;
        case 11:
            if (a < 0) return Fail("SQRT of %.4f, below zero", a);
            v = std::sqrt(a);
            break;
        default:
            if (std::fabs(std::fmod(a, 180.0)) == 90) return Fail("TAN of %.4f degrees", a);
            v = std::tan(rad);
            break;
        }
        if (!Finite(v)) return Fail("value out of range");
        return true;
    }
    return Fail("cannot read a value at \"%.*s\"", Shown(p, end_), p);
}

// Binary operators by precedence, each level left to right: ** above
// * / MOD above + - above the comparisons above AND OR XOR.
bool Interpreter::Expression(const char*& p, double& v, int depth, int minPrecedence) {
    if (!Real(p, v, depth)) return false;
    for (;;) {
        if (p >= end_) return true;
        const std::size_t left = static_cast<std::size_t>(end_ - p);
        auto is = [&](const char* op) {
            const std::size_t l = std::strlen(op);
            return left >= l && std::memcmp(p, op, l) == 0;
        };
        int op = 0, prec = 0;
        std::size_t len = 1;
        if (is("**")) { op = 'P'; prec = 5; len = 2; }
        else if (*p == '*') { op = '*'; prec = 4; }
        else if (*p == '/') { op = '/'; prec = 4; }
        else if (is("MOD")) { op = 'M'; prec = 4; len = 3; }
        else if (*p == '+') { op = '+'; prec = 3; }
        else if (*p == '-') { op = '-'; prec = 3; }
        else if (is("EQ")) { op = 'e'; prec = 2; len = 2; }
        else if (is("NE")) { op = 'n'; prec = 2; len = 2; }
        else if (is("GT")) { op = 'g'; prec = 2; len = 2; }
        else if (is("GE")) { op = 'G'; prec = 2; len = 2; }
        else if (is("LT")) { op = 'l'; prec = 2; len = 2; }
        else if (is("LE")) { op = 'L'; prec = 2; len = 2; }
        else if (is("AND")) { op = '&'; prec = 1; len = 3; }
        else if (is("XOR")) { op = '^'; prec = 1; len = 3; }
        else if (is("OR")) { op = '|'; prec = 1; len = 2; }
        else if (*p == ']') return true;
        else return Fail("cannot read the expression at \"%.*s\"", Shown(p, end_), p);
        if (prec < minPrecedence) return true;
        p += len;
        double r;
        if (!Expression(p, r, depth, prec + 1)) return false;
        switch (op) {
        case 'P':
            if (v < 0 && r != std::floor(r)) return Fail("a negative number to a broken power");
            if (v == 0 && r < 0) return Fail("division by zero");
            v = std::pow(v, r);
            break;
        case '*': v *= r; break;
        case '/':
            if (r == 0) return Fail("division by zero");
            v /= r;
            break;
        case 'M': {
            if (r == 0) return Fail("division by zero");
            double m = std::fmod(v, r);
            if (m != 0 && ((m < 0) != (r < 0))) m += r;
            v = m;
            break;
        }
        case '+': v += r; break;
        case '-': v -= r; break;
        case 'e': v = v == r; break;
        case 'n': v = v != r; break;
        case 'g': v = v > r; break;
        case 'G': v = v >= r; break;
        case 'l': v = v < r; break;
        case 'L': v = v <= r; break;
        case '&': v = (v != 0) && (r != 0); break;
        case '|': v = (v != 0) || (r != 0); break;
        default: v = (v != 0) != (r != 0); break;
        }
        if (!Finite(v)) return Fail("value out of range");
    }
}

bool Interpreter::Parse(std::size_t n, Block& b) {
    const char* p = block_;
    end_ = block_ + n;
    while (p < end_) {
        const char c = *p++;
        if (c == '#') {
            if (b.assignments == kMaxAssignments)
                return Fail("more than %d parameters set on one line", kMaxAssignments);
            std::int32_t index;
            if (!ParameterNumber(p, index, 0)) return false;
            if (p >= end_ || *p != '=') return Fail("\"=\" missing after #%d", index);
            ++p;
            double v;
            if (!Real(p, v, 0)) return false;
            b.assign[b.assignments++] = Block::Assignment{index, v};
            continue;
        }
        if (!IsLetter(c)) {
            if (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f)
                return Fail("unexpected character \"%c\"", c);
            return Fail("unexpected byte 0x%02X", static_cast<unsigned char>(c));
        }
        if (c == 'O') {
            if (p < end_ && *p == '<') return Fail("subroutines, loops and conditionals are not run");
            double v;
            if (p >= end_ || !(IsDigit(*p) || *p == '.') || !ParseNumber(p, end_, v))
                return Fail("letter O without a number");
            static const char* const kFlow[] = {"ENDSUB", "SUB", "CALL", "ENDWHILE", "WHILE", "DO",
                                                "ENDIF", "ELSEIF", "ELSE", "IF", "ENDREPEAT", "REPEAT",
                                                "BREAK", "CONTINUE", "RETURN"};
            for (const char* word : kFlow) {
                const std::size_t l = std::strlen(word);
                if (static_cast<std::size_t>(end_ - p) >= l && std::memcmp(p, word, l) == 0)
                    return Fail("O%.0f %s: subroutines, loops and conditionals are not run", v, word);
            }
            continue;   // a program number
        }
        if (c == 'E') return Fail("unknown word E");
        if (p >= end_ || !(IsDigit(*p) || *p == '.' || *p == '-' || *p == '+' || *p == '#' || *p == '[' ||
                           (IsLetter(*p) && end_ - p > 2 && std::memchr(p, '[', std::min<std::size_t>(6, end_ - p)))))
            return Fail("letter %c without a number", c);
        double v;
        if (!Real(p, v, 0) || !Word(c, v, b)) return false;
    }
    return Finish(b);
}

// One word with its value, into the block.
bool Interpreter::Word(char c, double v, Block& b) {
    if (c == 'G') {
        const double t = v * 10, r = std::nearbyint(t);
        if (std::fabs(t - r) > 1e-6 || r < 0 || r > 9999) return Fail("G%.4f is no G code", v);
        const int g10 = static_cast<int>(r);
        int* slot = nullptr;
        switch (Group(g10)) {
        case 1: slot = &b.motion; break;
        case 2: slot = &b.plane; break;
        case 3: slot = &b.distance; break;
        case 4: slot = &b.arcDistance; break;
        case 5: slot = &b.feedMode; break;
        case 6: slot = &b.units; break;
        case 7: slot = &b.compensation; break;
        case 8: slot = &b.toolLength; break;
        case 10: slot = &b.retract; break;
        case 12: slot = &b.workSystem; break;
        case 13: slot = &b.path; break;
        case 14: slot = &b.spindleMode; break;
        case 0: slot = &b.nonModal; break;
        default: return Fail("unknown G code %s", GName(g10).text);
        }
        // Posts open programs with a safety block such as "G0 G17 G40
        // G80 G90": the cancel of a canned cycle beside a straight or
        // arc motion, which controls take as the motion with no cycle.
        if (slot == &b.motion && *slot >= 0 && (*slot == 800 || g10 == 800) &&
            (*slot <= 30 || g10 <= 30)) {
            *slot = std::min(*slot, g10);
            return true;
        }
        if (*slot >= 0 && *slot != g10)
            return Fail("%s and %s on one line: they exclude each other", GName(*slot).text, GName(g10).text);
        *slot = g10;
        return true;
    }
    if (c == 'M') {
        const double r = std::nearbyint(v);
        if (std::fabs(v - r) > 1e-6 || r < 0 || r > 9999) return Fail("M%.4f is no M code", v);
        const int m = static_cast<int>(r);
        int* slot;
        switch (m) {
        case 0: case 1: case 2: case 30: case 60: slot = &b.stop; break;
        case 3: case 4: case 5: slot = &b.spindle; break;
        case 6: slot = &b.toolChange; break;
        case 7: case 8: case 9: slot = m == 9 ? &b.coolant : &b.otherM; break;
        case 98: case 99: slot = &b.subprogram; break;
        default: return true;   // no motion
        }
        if (*slot >= 0 && *slot != m) return Fail("M%d and M%d on one line: they exclude each other", *slot, m);
        *slot = m;
        return true;
    }
    if (c == 'N') return true;
    if (b.Has(c)) return Fail("%c twice on one line", c);
    if (!(std::fabs(v) <= kLargest)) return Fail("%c%.4g out of range", c, v);
    b.has |= Bit(c);
    b.value[c - 'A'] = v;
    return true;
}

// What a block's words ask of one another once all are read.
bool Interpreter::Finish(const Block& b) {
    if ((b.Has('F') && b.V('F') < 0) || (b.Has('S') && b.V('S') < 0))
        return Fail("%c is negative", b.Has('F') && b.V('F') < 0 ? 'F' : 'S');
    return true;
}

bool Interpreter::Execute(std::int64_t line, Block& b, MotionSink& sink) {
    // The line works on a copy; only a line that ran through changes the
    // state. The parameters are lent to the copy rather than shared, which
    // would cost two atomic counts a line.
    std::shared_ptr<const Parameters> params = std::move(state_.parameters);
    ModalState s = state_;
    state_.parameters = std::move(params);
    note_[0] = 0;

    if (b.units >= 0) s.inches = b.units == 200;
    const double u = s.inches ? kMmPerInch : 1;
    if (b.feedMode >= 0) {
        const FeedMode mode = b.feedMode == 930 ? FeedMode::InverseTime
                            : b.feedMode == 950 ? FeedMode::PerRevolution : FeedMode::PerMinute;
        if (mode != s.feedMode) s.feed = 0;   // an F of one kind means nothing in the other
        s.feedMode = mode;
    }
    if (b.Has('F')) s.feed = s.feedMode == FeedMode::InverseTime ? b.V('F') : b.V('F') * u;
    if (b.Has('S')) s.spindle = b.V('S');
    if (b.plane >= 0) s.plane = b.plane == 170 ? Plane::XY : b.plane == 180 ? Plane::XZ : Plane::YZ;
    if (b.compensation >= 0) s.cutterCompensation = b.compensation != 400;
    if (b.workSystem >= 0 && b.workSystem != s.workSystem) {
        s.workSystem = static_cast<std::uint16_t>(b.workSystem);
        Note("the offsets of %s are the machine's: drawn in program coordinates", GName(b.workSystem).text);
    }
    if (b.distance >= 0) s.absolute = b.distance == 900;
    if (b.arcDistance >= 0) s.arcCentreAbsolute = b.arcDistance == 901;
    if (b.retract >= 0) s.cycleReturnToR = b.retract == 990;

    const std::uint32_t axisBits = Bit('X') | Bit('Y') | Bit('Z');
    const std::uint32_t otherAxisBits = Bit('A') | Bit('B') | Bit('C') | Bit('U') | Bit('V') | Bit('W');
    const bool axisWords = (b.has & (axisBits | otherAxisBits)) != 0;
    const bool nonModalTakesAxes = b.nonModal == 100 || b.nonModal == 280 || b.nonModal == 300 || b.nonModal == 920;
    if (nonModalTakesAxes && b.motion >= 0 && axisWords)
        return Fail("%s and %s both want the axis words", GName(b.nonModal).text, GName(b.motion).text);

    // Where the axis words send the tool, in the drawn frame.
    auto target = [&](const ModalState& st) {
        Point t = st.position;
        for (int i = 0; i < 3; ++i) {
            const char letter = static_cast<char>('X' + i);
            if (!b.Has(letter)) continue;
            const double v = b.V(letter) * u;
            Axis(t, i) = st.absolute ? v + Axis(st.offset, i) : Axis(st.position, i) + v;
        }
        return t;
    };

    if (b.motion >= 0) {
        switch (b.motion) {
        case 0: s.motion = MotionMode::Rapid; s.cycle = 0; break;
        case 10: s.motion = MotionMode::Feed; s.cycle = 0; break;
        case 20: s.motion = MotionMode::Cw; s.cycle = 0; break;
        case 30: s.motion = MotionMode::Ccw; s.cycle = 0; break;
        case 800: s.motion = MotionMode::None; s.cycle = 0; break;
        default: s.motion = MotionMode::Cycle; s.cycle = static_cast<std::uint16_t>(b.motion); break;
        }
    }

    bool move = false;   // the axis words (or an arc's centre) move the tool on this line
    Move m;
    m.line = line;
    std::int64_t g28Line = -1;
    Point g28Via;

    switch (b.nonModal) {
    case 920:
        if (!(b.has & axisBits)) {
            if (!axisWords) return Fail("G92 without axis words");
        }
        for (int i = 0; i < 3; ++i) {
            const char letter = static_cast<char>('X' + i);
            if (b.Has(letter)) Axis(s.offset, i) = Axis(s.position, i) - b.V(letter) * u;
        }
        break;
    case 921: s.offset = Point{}; s.savedOffset = Point{}; break;
    case 922: s.savedOffset = s.offset; s.offset = Point{}; break;
    case 923: s.offset = s.savedOffset; break;
    case 100:
        if (b.Has('L') && (b.V('L') == 2 || b.V('L') == 20)) {
            const int p = b.Has('P') ? static_cast<int>(b.V('P')) : 0;
            const int current = s.workSystem < 590 ? (s.workSystem - 530) / 10 : 6 + (s.workSystem - 590);
            if (p == 0 || p == current) Note("G10 sets work offsets the drawing does not follow");
        }
        break;
    case 280: case 300:
        if (b.has & axisBits) {
            g28Via = target(s);
            g28Line = line;
        }
        Note("%s goes on to a position the machine keeps: not drawn", GName(b.nonModal).text);
        break;
    case 530:
        if (axisWords) return Fail("G53 moves in machine coordinates, unknown here: not drawn");
        break;
    default: break;
    }

    const bool arcMode = s.motion == MotionMode::Cw || s.motion == MotionMode::Ccw;
    int pa, pb, pn;
    PlaneAxes(s.plane, pa, pb, pn);
    const char offsetLetter[3] = {'I', 'J', 'K'};
    const bool planeOffsets = b.Has(offsetLetter[pa]) || b.Has(offsetLetter[pb]);
    if (!nonModalTakesAxes && (axisWords || (arcMode && planeOffsets))) {
        if (s.motion == MotionMode::None) return Fail("axis words without a motion in force (after G80)");
        move = true;
    }

    if (move && s.motion != MotionMode::Cycle) {
        m.from = s.position;
        m.to = target(s);
        if (s.motion == MotionMode::Rapid) {
            m.kind = MoveKind::Rapid;
        } else if (s.motion == MotionMode::Feed) {
            m.kind = MoveKind::Feed;
        } else {
            m.kind = s.motion == MotionMode::Cw ? MoveKind::Cw : MoveKind::Ccw;
            m.plane = s.plane;
            const double fa = Axis(m.from, pa), fb = Axis(m.from, pb);
            const double ta = Axis(m.to, pa), tb = Axis(m.to, pb);
            double ca, cb;
            if (b.Has('R')) {
                if (planeOffsets) return Fail("arc with both R and a centre");
                const double r = std::fabs(b.V('R')) * u;
                const double da = ta - fa, db = tb - fb, d = std::hypot(da, db);
                if (r == 0) return Fail("arc with R0");
                if (d == 0) return Fail("arc by R with its end at its start: a full circle needs I, J or K");
                if (d > 2 * r + kArcTolerance)
                    return Fail("arc radius %.4f cannot reach its end %.4f away", r, d);
                const double h = std::sqrt(std::max(0.0, r * r - d * d / 4));
                // Left of the chord for a counter-clockwise arc up to half a
                // turn; a negative R asks for the longer way round.
                double side = m.kind == MoveKind::Ccw ? 1 : -1;
                if (b.V('R') < 0) side = -side;
                ca = fa + da / 2 - side * h * db / d;
                cb = fb + db / 2 + side * h * da / d;
            } else {
                if (!planeOffsets) return Fail("arc without a centre (I, J, K) or a radius (R)");
                const double oa = b.Has(offsetLetter[pa]) ? b.V(offsetLetter[pa]) * u : 0;
                const double ob = b.Has(offsetLetter[pb]) ? b.V(offsetLetter[pb]) * u : 0;
                if (s.arcCentreAbsolute) {
                    ca = oa + Axis(s.offset, pa);
                    cb = ob + Axis(s.offset, pb);
                } else {
                    ca = fa + oa;
                    cb = fb + ob;
                }
                const double r1 = std::hypot(fa - ca, fb - cb), r2 = std::hypot(ta - ca, tb - cb);
                if (r1 == 0) return Fail("arc with its centre at its start");
                if (std::fabs(r1 - r2) > kArcTolerance)
                    return Fail("arc end off its circle: radius %.4f at the start, %.4f at the end", r1, r2);
            }
            Axis(m.centre, pa) = ca;
            Axis(m.centre, pb) = cb;
            Axis(m.centre, pn) = Axis(m.from, pn);
        }
        if (m.kind != MoveKind::Rapid) {
            if (s.feedMode == FeedMode::PerMinute) {
                m.feed = s.feed;
            } else if (s.feedMode == FeedMode::PerRevolution) {
                m.feed = s.feed * s.spindle;
            } else {
                if (!b.Has('F')) return Fail("inverse-time feed (G93) needs an F word on every feed move");
                const double length = Length(m);
                m.feed = length * s.feed;
            }
        }
        for (double v : {m.to.x, m.to.y, m.to.z, m.centre.x, m.centre.y, m.centre.z})
            if (!(std::fabs(v) <= kLargest)) return Fail("move out of range");
    }

    // Everything that can refuse the line has been asked: from here on it runs.
    if (g28Line >= 0) {
        Move r;
        r.line = line;
        r.kind = MoveKind::Rapid;
        r.from = s.position;
        r.to = g28Via;
        sink.OnMove(r);
        s.position = g28Via;
    }
    if (move) {
        if (s.motion == MotionMode::Cycle) {
            if (s.cycle >= 382 && s.cycle <= 385)
                Note("%s probes: where it stops is not known here, not drawn", GName(s.cycle).text);
            else if (s.cycle >= 730 && s.cycle != 760)
                Note("canned cycle %s is not drawn", GName(s.cycle).text);
            else
                Note("%s is not drawn", GName(s.cycle).text);
        } else {
            sink.OnMove(m);
            s.position = m.to;
            if (s.cutterCompensation) Note("drawn as programmed, without the cutter compensation (G41/G42)");
        }
        if (b.has & otherAxisBits) Note("axes A, B, C, U, V and W are not drawn");
    }
    if (b.subprogram >= 0) Note("M%d: subprograms are not run", b.subprogram);
    if (b.stop == 2 || b.stop == 30) s.ended = true;

    if (b.assignments) {
        auto next = std::make_shared<Parameters>(state_.parameters ? *state_.parameters : Parameters{});
        for (int i = 0; i < b.assignments; ++i) {
            const Block::Assignment& a = b.assign[i];
            auto it = std::lower_bound(next->begin(), next->end(), a.index,
                                       [](const std::pair<std::int32_t, double>& e, std::int32_t k) { return e.first < k; });
            if (it != next->end() && it->first == a.index) it->second = a.value;
            else next->insert(it, {a.index, a.value});
        }
        s.parameters = std::move(next);
    } else {
        s.parameters = std::move(state_.parameters);
    }
    state_ = std::move(s);
    if (note_[0]) sink.OnMark(line, note_);
    return true;
}

}  // namespace toolpath
