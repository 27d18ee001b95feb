// G-code lexer of VELDO. See gcode_lexer.h.
//
// Two implementations of one state machine:
//  - ColouriseGCodeGeneric (header): byte by byte through the host
//    operations; used for double-byte code pages and as the reference;
//  - FastColourise (here): the same machine run over the window directly,
//    one table lookup per byte and a memchr through comment bodies. It gives
//    exactly the styles of the generic one (the tests compare them) and is
//    used whenever there is no lead-byte test and the window holds the range.
#include "lexer/gcode_lexer.h"

#include <cstring>

bool IsShiftJisLeadByte(unsigned char ch) {
    return (ch >= 0x81 && ch <= 0x9F) || (ch >= 0xE0 && ch <= 0xFC);
}

namespace {


// Outside a comment, the style of a byte is decided by the byte itself, the
// byte after it and, for a digit, the style of the run it continues; no other
// state crosses a byte. These tables give it without branching on the byte.
struct StyleTables {
    unsigned char digit[256];     // 1 for "0" to "9"
    unsigned char keep[256];      // 0xFF for "0" to "9": a digit keeps the run's style
    unsigned char starts[256];    // style of the run the byte opens when a digit follows
    unsigned char alone[2][256];  // [next byte is a digit][byte]: style of a non-digit
    constexpr StyleTables() : digit(), keep(), starts(), alone() {
        using namespace gcode_detail;
        for (int c = '0'; c <= '9'; ++c) {
            digit[c] = 1;
            keep[c] = 0xFF;
        }
        for (int c = 0; c < 256; ++c) {
            switch (kClass.t[c]) {
            case CC_ADDRESS:
                alone[0][c] = alone[1][c] = GCODE_COMMAND;
                break;
            case CC_ASSIGN:
                alone[0][c] = alone[1][c] = GCODE_OPERATOR;
                break;
            case CC_WORD:
                starts[c] = alone[1][c] = GCODE_COMMAND;
                break;
            case CC_LINENUM:
                starts[c] = alone[1][c] = GCODE_LINENUMBER;
                break;
            case CC_PARAM:
                starts[c] = alone[1][c] = GCODE_IDENTIFIER;
                break;
            default:
                break;
            }
        }
    }
};
constexpr StyleTables kStyle{};

// Styles a comment that is open at q[i] through its closing ")"; returns the
// position after it (n when the comment runs past the range).
inline std::size_t FinishComment(const unsigned char* q, std::size_t n, std::size_t i, char* out) {
    const void* close = std::memchr(q + i, ')', n - i);
    const std::size_t end =
        close ? static_cast<std::size_t>(static_cast<const unsigned char*>(close) - q) + 1 : n;
    std::memset(out + i, GCODE_COMMENT, end - i);
    return end;
}

// The state machine over q[0..n) (document positions start..start+n), with
// `after` the document byte at start+n (a space outside the document). Gives
// every byte the style of the run the reference machine puts it in.
void FastColourise(const unsigned char* q, std::size_t n, unsigned char after,
                   int initStyle, char* out, unsigned char mask) {
    if (n == 0) return;
    if (initStyle != GCODE_DEFAULT && initStyle != GCODE_COMMENT && initStyle != GCODE_COMMAND &&
        initStyle != GCODE_IDENTIFIER && initStyle != GCODE_LINENUMBER) {
        // 2 or any other number: no byte changes the state.
        std::memset(out, static_cast<unsigned char>(initStyle) & mask, n);
        return;
    }

    // Style a digit takes: that of the G/M word, line number or parameter
    // it continues, else 0. The style numbers 0 to 5 fit the mask as they are.
    unsigned char run = 0;
    std::size_t i = 0;
    if (initStyle == GCODE_COMMENT) {
        i = FinishComment(q, n, 0, out);
    } else if (initStyle != GCODE_DEFAULT) {
        // A run is open: its state colours the first byte whatever it is.
        run = static_cast<unsigned char>(initStyle);
        out[0] = static_cast<char>(run);
        i = 1;
    }

    // Digits and other bytes alternate every few bytes in G-code, too often
    // for a branch on them to be predicted: the choice is made with masks
    // (the tables give 0 for a digit where they give a style otherwise).
    const StyleTables& t = kStyle;
    while (i < n) {
        const std::size_t last = n - 1;
        for (; i < last; ++i) {
            const unsigned char c = q[i];
            if (c == '(') break;
            const unsigned char keep = t.keep[c];
            out[i] = static_cast<char>((run & keep) | t.alone[t.digit[q[i + 1]]][c]);
            run = static_cast<unsigned char>((run & keep) | t.starts[c]);
        }
        if (i == last && q[i] != '(') {
            const unsigned char c = q[i];
            out[i] = static_cast<char>(t.digit[c] ? run : t.alone[t.digit[after]][c]);
            break;
        }
        if (i < n) {  // q[i] is "(": a comment opens
            i = FinishComment(q, n, i, out);
            run = 0;
        }
    }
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
