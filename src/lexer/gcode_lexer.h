// G-code lexer of VELDO: splits G-code text into styled runs.
//
// Plain C++17, no toolkit dependency. The colouring routine talks to its host
// through `Accessor`, a concrete (non-virtual) class over a contiguous byte
// window of the document, so the per-byte operations inline away.
//
// Host operations used by the routine:
//   StartAt(pos, mask)      start styling at pos; only the bits of `mask` (31)
//                           of each style byte are written
//   SafeGetCharAt(pos)      the stored byte; a space (0x20) outside the document
//   DoubleByteCodePage()    whether lead-byte tests are to be made at all
//   IsLeadByte(ch)          lead byte of a double-byte character?
//   StartSegment(pos)       start a run at pos
//   ColourTo(pos, style)    colour [run start, pos] with style, next run starts
//                           at pos + 1; pos == run start - 1 colours nothing
//   Flush()                 write the collected styles (called by the host,
//                           after the routine returns)
#ifndef VELDO_GCODE_LEXER_H
#define VELDO_GCODE_LEXER_H

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

// Style numbers written by the lexer. While scanning, the style of the run
// being built is also the lexer's state.
enum GCodeStyle {
    GCODE_DEFAULT = 0,     // everything not marked otherwise
    GCODE_COMMENT = 1,     // "(" through the next ")", across line ends
    GCODE_OPERATOR = 2,    // a single "="
    GCODE_COMMAND = 3,     // G/M word with its digits; a lone address letter
    GCODE_IDENTIFIER = 4,  // "#" and the digits after it
    GCODE_LINENUMBER = 5   // N/n and the digits after it
};

// Lexer number of the G-code lexer in the program's language table.
enum { GCODE_LEXER_NUMBER = 79 };

// Mask passed to StartAt: the five style bits.
enum { GCODE_STYLE_MASK = 31 };

// Signed document position (a run start minus one may be -1).
typedef std::ptrdiff_t LexPos;

// Keyword lists are not used by this lexer.
struct WordList;

class Accessor;

// Tells whether a byte is the lead byte of a double-byte character.
typedef bool (*LeadByteFn)(unsigned char ch);

// Lead bytes of Shift-JIS (code page 932): 0x81-0x9F and 0xE0-0xFC.
bool IsShiftJisLeadByte(unsigned char ch);

// Receives the collected styles on Flush(): `length` style bytes for document
// positions startPos..startPos+length-1; only the bits of `mask` are meant to
// be written into the document.
typedef void (*StyleSinkFn)(void* ctx, std::size_t startPos, const char* styles,
                            std::size_t length, int mask);

class Accessor {
public:
    // window[k] is the document byte at position windowStartPos + k, for
    // k < windowLen; docLen is the length of the whole document. To colour
    // [start, start+length) the window must cover
    // [start, min(docLen, start+length+2)). Reads inside the document but
    // outside the window return a space.
    //
    // Styles are collected into an internal buffer the size of the window.
    // With doubleByteCodePage set, lead bytes are told by isLeadByte, or by
    // IsShiftJisLeadByte when it is null.
    Accessor(const char* window, std::size_t windowStartPos, std::size_t windowLen,
             std::size_t docLen, bool doubleByteCodePage = false,
             LeadByteFn isLeadByte = nullptr)
        : Accessor(window, windowStartPos, windowLen, docLen, nullptr,
                   doubleByteCodePage, isLeadByte) {}

    // Same, but styles go to the caller's buffer: styleBuf[k] receives the
    // style of document position windowStartPos + k (windowLen bytes). Only
    // positions of the coloured range are written.
    Accessor(const char* window, std::size_t windowStartPos, std::size_t windowLen,
             std::size_t docLen, char* styleBuf, bool doubleByteCodePage = false,
             LeadByteFn isLeadByte = nullptr)
        : window_(window),
          winStart_(static_cast<LexPos>(windowStartPos)),
          winLen_(static_cast<LexPos>(windowLen)),
          docLen_(static_cast<LexPos>(docLen)),
          dbcs_(doubleByteCodePage),
          isLead_(isLeadByte ? isLeadByte : &IsShiftJisLeadByte) {
        if (styleBuf) {
            styles_ = styleBuf;
        } else {
            own_.resize(windowLen);
            styles_ = own_.data();
        }
        styleStart_ = segStart_ = flushed_ = winStart_;
    }

    Accessor(const Accessor&) = delete;
    Accessor& operator=(const Accessor&) = delete;

    // --- the host operations -------------------------------------------
    void StartAt(LexPos start, int mask = GCODE_STYLE_MASK) {
        styleStart_ = segStart_ = flushed_ = start;
        mask_ = static_cast<unsigned char>(mask);
    }

    char SafeGetCharAt(LexPos pos, char chDefault = ' ') const {
        LexPos k = pos - winStart_;
        if (pos < 0 || pos >= docLen_ || k < 0 || k >= winLen_) return chDefault;
        return window_[k];
    }
    char operator[](LexPos pos) const { return SafeGetCharAt(pos); }

    bool DoubleByteCodePage() const { return dbcs_; }
    bool IsLeadByte(char ch) const { return isLead_(static_cast<unsigned char>(ch)); }

    void StartSegment(LexPos pos) { segStart_ = pos; }
    LexPos GetStartSegment() const { return segStart_; }

    void ColourTo(LexPos pos, int style) {
        if (pos < segStart_) return;  // pos == run start - 1: empty run
        LexPos from = segStart_ - winStart_;
        LexPos to = pos - winStart_ + 1;  // exclusive
        if (from < 0) from = 0;
        if (to > winLen_) to = winLen_;
        if (to > from)
            std::memset(styles_ + from, static_cast<unsigned char>(style) & mask_,
                        static_cast<std::size_t>(to - from));
        segStart_ = pos + 1;
    }

    void Flush() {
        // Only positions inside the window hold collected styles.
        LexPos from = flushed_ > winStart_ ? flushed_ : winStart_;
        LexPos to = segStart_ < winStart_ + winLen_ ? segStart_ : winStart_ + winLen_;
        if (sink_ && to > from)
            sink_(sinkCtx_, static_cast<std::size_t>(from), styles_ + (from - winStart_),
                  static_cast<std::size_t>(to - from), mask_);
        if (segStart_ > flushed_) flushed_ = segStart_;
    }

    // --- results ---------------------------------------------------------
    // Where Flush() sends the styles (none by default: they stay readable
    // through StyleData()/styles()).
    void SetStyleSink(StyleSinkFn sink, void* ctx) {
        sink_ = sink;
        sinkCtx_ = ctx;
    }

    // Position given to the last StartAt, and how many positions from there
    // have been coloured.
    LexPos StyleStart() const { return styleStart_; }
    std::size_t StyledLength() const {
        LexPos end = segStart_ < winStart_ + winLen_ ? segStart_ : winStart_ + winLen_;
        if (styleStart_ < winStart_ || end <= styleStart_) return 0;
        return static_cast<std::size_t>(end - styleStart_);
    }
    // Style of position StyleStart() + k is StyleData()[k], k < StyledLength().
    const char* StyleData() const {
        return StyledLength() ? styles_ + (styleStart_ - winStart_) : styles_;
    }
    std::vector<char> styles() const {
        const char* d = StyleData();
        return std::vector<char>(d, d + StyledLength());
    }

private:
    friend void ColouriseGCodeRange(Accessor& styler, std::size_t startPos,
                                    std::size_t length, int initStyle);

    const char* window_;
    LexPos winStart_;
    LexPos winLen_;
    LexPos docLen_;
    bool dbcs_;
    LeadByteFn isLead_;
    std::vector<char> own_;
    char* styles_ = nullptr;
    unsigned char mask_ = GCODE_STYLE_MASK;
    LexPos styleStart_ = 0;
    LexPos segStart_ = 0;
    LexPos flushed_ = 0;
    StyleSinkFn sink_ = nullptr;
    void* sinkCtx_ = nullptr;
};

// The colouring routine: colours [startPos, startPos+length) starting in the
// state initStyle. keywordlists is ignored (may be null). The caller flushes.
void ColouriseGCodeDoc(unsigned int startPos, int length, int initStyle,
                       WordList* keywordlists[], Accessor& styler);

// Same routine without the 32-bit limits of the registered signature.
void ColouriseGCodeRange(Accessor& styler, std::size_t startPos, std::size_t length,
                         int initStyle);

// Registration record of a lexer.
typedef void (*LexerFunction)(unsigned int startPos, int length, int initStyle,
                              WordList* keywordlists[], Accessor& styler);
struct LexerModule {
    int language;                             // lexer number
    LexerFunction fnLexer;                    // colouring routine
    const char* languageName;                 // name
    LexerFunction fnFolder;                   // folding routine (none)
    const char* const* wordListDescriptions;  // null-terminated list
    int styleBits;                            // style bits used
};

// The G-code lexer module: number 79, ColouriseGCodeDoc, "GCode", no folder,
// no keyword lists, 5 style bits.
extern const LexerModule lmGCode;

// --- conveniences for tools and tests ----------------------------------------

// Styles of the whole text from one pass with the given initial style.
std::vector<char> StyleWholeText(const char* text, std::size_t len, int initStyle = 0);

// Styles of [start, start+length) of a document of docLen bytes, coloured in
// one call starting in initStyle; the window given to the Accessor is only
// the part the routine may read.
std::vector<char> StyleRange(const char* text, std::size_t docLen, std::size_t start,
                             std::size_t length, int initStyle);

// Text with "{N}" inserted before every run whose style differs from the
// previous byte's style, and before the first byte (N = style number).
std::string FormatStyleRuns(const char* text, std::size_t len, const char* styles);

// Whether the 32-byte path may be taken where the processor has AVX2 (it may
// unless told otherwise). The program never turns it off; the tests do, to
// run the 16-byte path as the main one, as on a processor without AVX2.
void SetWideLexingAllowed(bool allowed);

// Whether the 32-byte path is taken: allowed and the processor has AVX2.
bool WideLexingInUse();

// --- the state machine, literally, over any host -----------------------------
//
// Used for double-byte code pages and by tests as the reference. The host
// needs the operations listed at the top of this file.
namespace gcode_detail {

inline bool IsDigit(char ch) {
    return static_cast<unsigned>(static_cast<unsigned char>(ch)) - '0' < 10u;
}

enum CharClass : unsigned char {
    CC_OTHER = 0,
    CC_ADDRESS,  // A B C D F H I J L P Q R S T X Y Z, either case
    CC_WORD,     // G M g m
    CC_LINENUM,  // N n
    CC_PARAM,    // #
    CC_OPEN,     // (
    CC_ASSIGN    // =
};

// Class of each byte as tested in the default state (")" and digits are
// plain there).
struct ClassTable {
    unsigned char t[256];
    constexpr ClassTable() : t() {
        const char* address = "ABCDFHIJLPQRSTXYZabcdfhijlpqrstxyz";
        for (const char* p = address; *p; ++p) t[static_cast<unsigned char>(*p)] = CC_ADDRESS;
        t[static_cast<unsigned char>('G')] = CC_WORD;
        t[static_cast<unsigned char>('M')] = CC_WORD;
        t[static_cast<unsigned char>('g')] = CC_WORD;
        t[static_cast<unsigned char>('m')] = CC_WORD;
        t[static_cast<unsigned char>('N')] = CC_LINENUM;
        t[static_cast<unsigned char>('n')] = CC_LINENUM;
        t[static_cast<unsigned char>('#')] = CC_PARAM;
        t[static_cast<unsigned char>('(')] = CC_OPEN;
        t[static_cast<unsigned char>('=')] = CC_ASSIGN;
    }
};
inline constexpr ClassTable kClass{};

}  // namespace gcode_detail

template <class Host>
void ColouriseGCodeGeneric(LexPos startPos, LexPos length, int initStyle, Host& styler) {
    using namespace gcode_detail;
    styler.StartAt(startPos, GCODE_STYLE_MASK);
    int state = initStyle;
    char chNext = styler.SafeGetCharAt(startPos, ' ');
    styler.StartSegment(startPos);
    const LexPos endPos = startPos + length;
    const bool dbcs = styler.DoubleByteCodePage();
    for (LexPos i = startPos; i < endPos; i++) {
        const char ch = chNext;
        chNext = styler.SafeGetCharAt(i + 1, ' ');
        if (dbcs && styler.IsLeadByte(ch)) {
            chNext = styler.SafeGetCharAt(i + 2, ' ');
            i++;
            continue;
        }
        switch (state) {
        case GCODE_DEFAULT:
            switch (kClass.t[static_cast<unsigned char>(ch)]) {
            case CC_PARAM:
                if (IsDigit(chNext)) {
                    styler.ColourTo(i - 1, state);
                    state = GCODE_IDENTIFIER;
                }
                break;
            case CC_OPEN:
                styler.ColourTo(i - 1, state);
                state = GCODE_COMMENT;
                break;
            case CC_ASSIGN:
                styler.ColourTo(i - 1, state);
                styler.ColourTo(i, GCODE_OPERATOR);
                break;
            case CC_ADDRESS:
                styler.ColourTo(i - 1, state);
                styler.ColourTo(i, GCODE_COMMAND);
                break;
            case CC_WORD:
                if (IsDigit(chNext)) {
                    styler.ColourTo(i - 1, state);
                    state = GCODE_COMMAND;
                }
                break;
            case CC_LINENUM:
                if (IsDigit(chNext)) {
                    styler.ColourTo(i - 1, state);
                    state = GCODE_LINENUMBER;
                }
                break;
            default:
                break;
            }
            break;
        case GCODE_COMMENT:
            if (ch == ')') {
                styler.ColourTo(i, GCODE_COMMENT);
                state = GCODE_DEFAULT;
            }
            break;
        case GCODE_COMMAND:
        case GCODE_IDENTIFIER:
        case GCODE_LINENUMBER:
            if (!IsDigit(chNext)) {
                styler.ColourTo(i, state);
                state = GCODE_DEFAULT;
            }
            break;
        default:  // 2 or any other number: stays for the whole range
            break;
        }
    }
    styler.ColourTo(endPos - 1, state);
}

#endif  // VELDO_GCODE_LEXER_H
