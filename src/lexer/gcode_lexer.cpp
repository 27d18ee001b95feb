// G-code lexer of VELDO. See gcode_lexer.h.
//
// Two implementations of one state machine:
//  - ColouriseGCodeGeneric (header): byte by byte through the host
//    operations; used for double-byte code pages and as the reference;
//  - FastColourise (here): the same machine run over the window directly,
//    by tables, 16 or 32 bytes at a time with vector instructions where the
//    processor has them, and a memchr through comment bodies. It gives
//    exactly the styles of the generic one (the tests compare them) and is
//    used whenever there is no lead-byte test and the window holds the range.
#include "lexer/gcode_lexer.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__)
// Sixteen bytes outside a comment at once, by the same rules as the tables
// above: q[0..16] must be readable (the last byte's lookahead is q[16]).
// run is the style a digit at q[0] continues; returns the one for q[16].
inline unsigned char ColourBlock16(const unsigned char* q, char* out, unsigned char run) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 1));
    auto set = [](char v) { return _mm_set1_epi8(v); };
    // x in [lo, lo + span] as unsigned bytes
    auto within = [&](__m128i x, char lo, char span) {
        const __m128i d = _mm_sub_epi8(x, set(lo));
        return _mm_cmpeq_epi8(_mm_min_epu8(d, set(span)), d);
    };
    const __m128i digit = within(c, '0', 9);
    const __m128i nextDigit = within(next, '0', 9);
    // Folding to lower case is exact for letters and turns no other byte
    // into one.
    const __m128i low = _mm_or_si128(c, set(0x20));
    const __m128i letter = within(low, 'a', 25);
    const __m128i word = _mm_or_si128(_mm_cmpeq_epi8(low, set('g')), _mm_cmpeq_epi8(low, set('m')));
    const __m128i lineNum = _mm_cmpeq_epi8(low, set('n'));
    // Letters that are not address letters: E G K M N O U V W.
    const __m128i plainLetter = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(low, set('e')), _mm_cmpeq_epi8(low, set('k'))),
        _mm_or_si128(_mm_or_si128(word, within(low, 'n', 1)), within(low, 'u', 2)));
    const __m128i address = _mm_andnot_si128(plainLetter, letter);
    const __m128i param = _mm_cmpeq_epi8(c, set('#'));
    const __m128i assign = _mm_cmpeq_epi8(c, set('='));

    const __m128i starts = _mm_or_si128(
        _mm_or_si128(_mm_and_si128(word, set(GCODE_COMMAND)), _mm_and_si128(lineNum, set(GCODE_LINENUMBER))),
        _mm_and_si128(param, set(GCODE_IDENTIFIER)));
    const __m128i alone = _mm_or_si128(
        _mm_or_si128(_mm_and_si128(address, set(GCODE_COMMAND)), _mm_and_si128(assign, set(GCODE_OPERATOR))),
        _mm_and_si128(starts, nextDigit));

    // A digit takes the style of the nearest non-digit before it that
    // started a run (0 for any other): carried forward over the digits in
    // steps of 1, 2, 4 and 8 bytes, and from the previous block beyond.
    __m128i v = starts;  // digits have no starting style of their own
    __m128i known = _mm_xor_si128(digit, set(-1));
#define VELDO_CARRY_STEP(k)                                                        \
    v = _mm_or_si128(_mm_and_si128(v, known), _mm_andnot_si128(known, _mm_slli_si128(v, k))); \
    known = _mm_or_si128(known, _mm_slli_si128(known, k));
    VELDO_CARRY_STEP(1)
    VELDO_CARRY_STEP(2)
    VELDO_CARRY_STEP(4)
    VELDO_CARRY_STEP(8)
#undef VELDO_CARRY_STEP
    v = _mm_or_si128(v, _mm_andnot_si128(known, set(static_cast<char>(run))));

    const __m128i styles = _mm_or_si128(_mm_and_si128(digit, v), _mm_andnot_si128(digit, alone));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), styles);
    return static_cast<unsigned char>(_mm_extract_epi16(v, 7) >> 8);
}
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VELDO_LEXER_AVX2 1
// Thirty-two bytes at a time where the processor has AVX2; the same rules
// again. Colours blocks from q[i] on while the lookahead stays inside the
// range and no block holds a "("; returns the position reached.
__attribute__((target("avx2"))) std::size_t ColourBlocksAvx2(const unsigned char* q,
                                                               std::size_t n, std::size_t i,
                                                               char* out, unsigned char& run) {
    // Byte classes as the AND of a lookup by low and by high nibble:
    enum : char {
        kAddrAO = 0x01,  // A B C D F H I J L, either case
        kAddrPZ = 0x02,  // P Q R S T X Y Z, either case
        kWord = 0x04,    // G M g m
        kLine = 0x08,    // N n
        kParam = 0x10,   // #
        kAssign = 0x20,  // =
        kDigit = 0x40    // 0 to 9
    };
    const __m256i byLow = _mm256_setr_epi8(
        kAddrPZ | kDigit, kAddrAO | kAddrPZ | kDigit, kAddrAO | kAddrPZ | kDigit,
        kAddrAO | kAddrPZ | kParam | kDigit, kAddrAO | kAddrPZ | kDigit, kDigit, kAddrAO | kDigit,
        kWord | kDigit, kAddrAO | kAddrPZ | kDigit, kAddrAO | kAddrPZ | kDigit, kAddrAO | kAddrPZ, 0,
        kAddrAO, kWord | kAssign, kLine, 0,
        kAddrPZ | kDigit, kAddrAO | kAddrPZ | kDigit, kAddrAO | kAddrPZ | kDigit,
        kAddrAO | kAddrPZ | kParam | kDigit, kAddrAO | kAddrPZ | kDigit, kDigit, kAddrAO | kDigit,
        kWord | kDigit, kAddrAO | kAddrPZ | kDigit, kAddrAO | kAddrPZ | kDigit, kAddrAO | kAddrPZ, 0,
        kAddrAO, kWord | kAssign, kLine, 0);
    const char upperAO = kAddrAO | kWord | kLine;
    const __m256i byHigh = _mm256_setr_epi8(
        0, 0, kParam, kAssign | kDigit, upperAO, kAddrPZ, upperAO, kAddrPZ, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, kParam, kAssign | kDigit, upperAO, kAddrPZ, upperAO, kAddrPZ, 0, 0, 0, 0, 0, 0, 0, 0);
    // Indexed by class >> 2 (G/M 1, N 2, # 4, = 8): the style of a run a
    // byte starts, and of a byte styled alone.
    const __m256i runStyle = _mm256_setr_epi8(
        0, GCODE_COMMAND, GCODE_LINENUMBER, 0, GCODE_IDENTIFIER, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0, GCODE_COMMAND, GCODE_LINENUMBER, 0, GCODE_IDENTIFIER, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i aloneStyle = _mm256_setr_epi8(
        0, 0, 0, 0, 0, 0, 0, 0, GCODE_OPERATOR, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0, GCODE_OPERATOR, 0, 0, 0, 0, 0, 0, 0);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i open = _mm256_set1_epi8('(');

    while (i + 32 < n) {
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + i));
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(c, open)) != 0)
            break;
        const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + i + 1));
        const __m256i cls = _mm256_and_si256(
            _mm256_shuffle_epi8(byLow, _mm256_and_si256(c, nibble)),
            _mm256_shuffle_epi8(byHigh, _mm256_and_si256(_mm256_srli_epi16(c, 4), nibble)));
        const __m256i notDigit = _mm256_cmpeq_epi8(_mm256_and_si256(cls, _mm256_set1_epi8(kDigit)), zero);
        const __m256i nd = _mm256_sub_epi8(next, _mm256_set1_epi8('0'));
        const __m256i nextDigit = _mm256_cmpeq_epi8(_mm256_min_epu8(nd, _mm256_set1_epi8(9)), nd);
        const __m256i index = _mm256_and_si256(_mm256_srli_epi16(cls, 2), nibble);
        const __m256i starts = _mm256_shuffle_epi8(runStyle, index);
        const __m256i notAddress =
            _mm256_cmpeq_epi8(_mm256_and_si256(cls, _mm256_set1_epi8(kAddrAO | kAddrPZ)), zero);
        const __m256i alone = _mm256_or_si256(
            _mm256_or_si256(_mm256_andnot_si256(notAddress, _mm256_set1_epi8(GCODE_COMMAND)),
                            _mm256_shuffle_epi8(aloneStyle, index)),
            _mm256_and_si256(starts, nextDigit));

        // Carry the starting styles forward over digits, as in the 16-byte
        // version; shifts by whole bytes across the two 128-bit lanes.
        __m256i v = starts;
        __m256i known = notDigit;
#define VELDO_SHL(x, k) _mm256_alignr_epi8(x, _mm256_permute2x128_si256(x, x, 0x08), 16 - (k))
#define VELDO_CARRY_STEP(k)                                          \
        v = _mm256_blendv_epi8(VELDO_SHL(v, k), v, known);           \
        known = _mm256_or_si256(known, VELDO_SHL(known, k));
        VELDO_CARRY_STEP(1)
        VELDO_CARRY_STEP(2)
        VELDO_CARRY_STEP(4)
        VELDO_CARRY_STEP(8)
#undef VELDO_CARRY_STEP
#undef VELDO_SHL
        v = _mm256_blendv_epi8(_mm256_permute2x128_si256(v, v, 0x08), v, known);
        known = _mm256_or_si256(known, _mm256_permute2x128_si256(known, known, 0x08));
        v = _mm256_blendv_epi8(_mm256_set1_epi8(static_cast<char>(run)), v, known);

        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_blendv_epi8(v, alone, notDigit));
        run = static_cast<unsigned char>(_mm256_extract_epi8(v, 31));
        i += 32;
    }
    return i;
}

bool g_wideAllowed = true;

bool HaveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have && g_wideAllowed;
}
#endif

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
#if defined(VELDO_LEXER_AVX2)
        if (HaveAvx2())
            i = ColourBlocksAvx2(q, n, i, out, run);
#endif
#if defined(__SSE2__)
        // Whole blocks while the lookahead stays inside the range; a block
        // that holds a "(" goes byte by byte below, up to the comment.
        while (i + 16 < n) {
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + i));
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(c, _mm_set1_epi8('('))) != 0)
                break;
            run = ColourBlock16(q + i, out + i, run);
            i += 16;
        }
#endif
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

void SetWideLexingAllowed(bool allowed) {
#if defined(VELDO_LEXER_AVX2)
    g_wideAllowed = allowed;
#else
    (void)allowed;
#endif
}

bool WideLexingInUse() {
#if defined(VELDO_LEXER_AVX2)
    return HaveAvx2();
#else
    return false;
#endif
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
