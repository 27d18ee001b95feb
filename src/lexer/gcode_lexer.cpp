// G-code lexer of VELDO. See gcode_lexer.h.
//
// Two implementations of one state machine:
//  - ColouriseGCodeGeneric (header): byte by byte through the host
//    operations; used for double-byte code pages and as the reference;
//  - FastColourise (here): the same machine run over the window directly,
//    skipping through runs of plain text, digits and comment bodies. It gives
//    exactly the styles of the generic one (the tests compare them) and is
//    used whenever there is no lead-byte test and the window holds the range.
#include "lexer/gcode_lexer.h"

#include <cstdint>
#include <cstring>

bool IsShiftJisLeadByte(unsigned char ch) {
    return (ch >= 0x81 && ch <= 0x9F) || (ch >= 0xE0 && ch <= 0xFC);
}

namespace {

using gcode_detail::IsDigit;

// Writes styles of consecutive runs into out[0..n). Runs are written in
// increasing order and together cover [0, n), so a short run may be written
// with one 8-byte store whose excess is overwritten by the runs after it.
class RunWriter {
public:
    RunWriter(char* out, std::size_t n, unsigned char mask) : out_(out), n_(n), mask_(mask) {}

    // Colour [seg, end) with style; the next run starts at end.
    inline void FillTo(std::size_t end, int style) {
        if (end <= seg_) return;
        const unsigned char s = static_cast<unsigned char>(style) & mask_;
        const std::size_t len = end - seg_;
        if (len <= 8 && seg_ + 8 <= n_) {
            const std::uint64_t v = 0x0101010101010101ull * s;
            std::memcpy(out_ + seg_, &v, 8);
        } else {
            std::memset(out_ + seg_, s, len);
        }
        seg_ = end;
    }
    std::size_t seg() const { return seg_; }

private:
    char* out_;
    std::size_t n_;
    unsigned char mask_;
    std::size_t seg_ = 0;
};

// The state machine over q[0..n) (document positions start..start+n), with
// `after` the document byte at start+n (a space outside the document).
void FastColourise(const unsigned char* q, std::size_t n, unsigned char after,
                   int initStyle, char* out, unsigned char mask) {
    using namespace gcode_detail;
    const unsigned char* cls = kClass.t;
    RunWriter w(out, n, mask);
    int state = initStyle;
    std::size_t i = 0;

    // Lookahead byte at relative position k (k <= n).
    auto at = [&](std::size_t k) -> unsigned char { return k < n ? q[k] : after; };

    if (state != GCODE_DEFAULT && state != GCODE_COMMENT && state != GCODE_COMMAND &&
        state != GCODE_IDENTIFIER && state != GCODE_LINENUMBER) {
        // 2 or any other number: no byte changes the state.
        w.FillTo(n, state);
        return;
    }

    while (i < n) {
        if (state == GCODE_DEFAULT) {
            // Skip plain text: nothing happens in the default state.
            while (i < n && cls[q[i]] == CC_OTHER) ++i;
            if (i == n) break;
            switch (cls[q[i]]) {
            case CC_ADDRESS:
                w.FillTo(i, GCODE_DEFAULT);
                w.FillTo(i + 1, GCODE_COMMAND);
                ++i;
                continue;
            case CC_ASSIGN:
                w.FillTo(i, GCODE_DEFAULT);
                w.FillTo(i + 1, GCODE_OPERATOR);
                ++i;
                continue;
            case CC_OPEN:
                w.FillTo(i, GCODE_DEFAULT);
                state = GCODE_COMMENT;
                ++i;
                continue;
            case CC_WORD:
            case CC_LINENUM:
            case CC_PARAM: {
                if (!IsDigit(static_cast<char>(at(i + 1)))) {
                    ++i;
                    continue;
                }
                const unsigned char c = cls[q[i]];
                w.FillTo(i, GCODE_DEFAULT);
                state = c == CC_WORD ? GCODE_COMMAND
                                     : c == CC_LINENUM ? GCODE_LINENUMBER : GCODE_IDENTIFIER;
                break;  // to the digit run below, still at the letter
            }
            default:
                ++i;
                continue;
            }
        }
        if (state == GCODE_COMMENT) {
            const void* close = std::memchr(q + i, ')', n - i);
            if (!close) {
                i = n;
                break;
            }
            const std::size_t j = static_cast<std::size_t>(static_cast<const unsigned char*>(close) - q);
            w.FillTo(j + 1, GCODE_COMMENT);
            state = GCODE_DEFAULT;
            i = j + 1;
            continue;
        }
        // States 3, 4, 5 at position i: the run ends at the last position whose
        // next byte is not a digit; only next bytes are tested.
        std::size_t k = i + 1;
        while (k < n && IsDigit(static_cast<char>(q[k]))) ++k;
        if (k == n) {
            // The run reaches the end of the range (whether the byte after it
            // is a digit or not, the range ends in this style).
            i = n;
            break;
        }
        w.FillTo(k, state);
        state = GCODE_DEFAULT;
        i = k;
    }
    w.FillTo(n, state);
}

}  // namespace

void ColouriseGCodeRange(Accessor& styler, std::size_t startPos, std::size_t length,
                         int initStyle) {
    const LexPos S = static_cast<LexPos>(startPos);
    const LexPos L = static_cast<LexPos>(length);
    const LexPos E = S + L;
    const bool windowHoldsRange = S >= styler.winStart_ && E <= styler.docLen_ &&
                                  E <= styler.winStart_ + styler.winLen_;
    if (styler.DoubleByteCodePage() || !windowHoldsRange) {
        ColouriseGCodeGeneric(S, L, initStyle, styler);
        return;
    }
    styler.StartAt(S, GCODE_STYLE_MASK);
    styler.StartSegment(S);
    if (L <= 0) return;
    const LexPos off = S - styler.winStart_;
    const unsigned char after = static_cast<unsigned char>(styler.SafeGetCharAt(E, ' '));
    FastColourise(reinterpret_cast<const unsigned char*>(styler.window_) + off,
                  static_cast<std::size_t>(L), after, initStyle, styler.styles_ + off,
                  styler.mask_);
    styler.segStart_ = E;
}

void ColouriseGCodeDoc(unsigned int startPos, int length, int initStyle,
                       WordList* /*keywordlists*/[], Accessor& styler) {
    if (length < 0) {
        // Nothing to colour; the generic routine does only the bookkeeping.
        ColouriseGCodeGeneric(static_cast<LexPos>(startPos), static_cast<LexPos>(length),
                              initStyle, styler);
        return;
    }
    ColouriseGCodeRange(styler, startPos, static_cast<std::size_t>(length), initStyle);
}

namespace {
const char* const kNoWordLists[] = {nullptr};
}

const LexerModule lmGCode = {
    GCODE_LEXER_NUMBER,  // lexer number 79
    ColouriseGCodeDoc,   // colouring routine
    "GCode",             // name
    nullptr,             // no folding routine
    kNoWordLists,        // no keyword lists
    5,                   // style bits
};

std::vector<char> StyleWholeText(const char* text, std::size_t len, int initStyle) {
    Accessor styler(text, 0, len, len);
    ColouriseGCodeRange(styler, 0, len, initStyle);
    styler.Flush();
    return styler.styles();
}

std::vector<char> StyleRange(const char* text, std::size_t docLen, std::size_t start,
                             std::size_t length, int initStyle) {
    if (start > docLen) start = docLen;
    std::size_t winEnd = start + length + 2;
    if (winEnd > docLen) winEnd = docLen;
    Accessor styler(text + start, start, winEnd - start, docLen);
    ColouriseGCodeRange(styler, start, length, initStyle);
    styler.Flush();
    return styler.styles();
}

std::string FormatStyleRuns(const char* text, std::size_t len, const char* styles) {
    std::string out;
    out.reserve(len + len / 4 + 8);
    for (std::size_t i = 0; i < len; ++i) {
        if (i == 0 || styles[i] != styles[i - 1]) {
            out += '{';
            out += std::to_string(static_cast<int>(static_cast<unsigned char>(styles[i])));
            out += '}';
        }
        out += text[i];
    }
    return out;
}
