// Tests of the G-code lexer (no toolkit needed).
//
// GOLDEN_DIR (a string) names the folder of the golden samples: each
// NAME.ngc beside NAME.styled, the expected text in the "{N}" run format of
// gcode-styledump. On a mismatch the test writes NAME.styled.new beside it.
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "lexer/gcode_lexer.h"

#ifndef GOLDEN_DIR
#error "GOLDEN_DIR must name the folder of the golden samples"
#endif

namespace fs = std::filesystem;

namespace {

std::vector<int> Ints(const std::vector<char>& v) {
    std::vector<int> r;
    r.reserve(v.size());
    for (char c : v) r.push_back(static_cast<unsigned char>(c));
    return r;
}

std::vector<int> StylesOf(const std::string& text, int initStyle = 0) {
    return Ints(StyleWholeText(text.data(), text.size(), initStyle));
}

std::string Dump(const std::string& text) {
    std::vector<char> s = StyleWholeText(text.data(), text.size(), 0);
    return FormatStyleRuns(text.data(), text.size(), s.data());
}

std::vector<GoldenSample> GoldenSamples() { return ::GoldenSamples(GOLDEN_DIR, ".styled"); }

// A host that follows the host operations literally and records misuse, to
// run the reference state machine independently of Accessor.
struct RefHost {
    std::string doc;
    bool dbcs = false;
    std::vector<int> styles;  // -1: never written
    LexPos seg = 0;
    int mask = 0;
    int startAtCalls = 0;
    LexPos startAtPos = -1;
    int leadCalls = 0;
    int badColourTo = 0;  // ColourTo below run start - 1

    explicit RefHost(std::string d, bool doubleByte = false)
        : doc(std::move(d)), dbcs(doubleByte), styles(doc.size(), -1) {}

    void StartAt(LexPos pos, int m) {
        ++startAtCalls;
        startAtPos = pos;
        mask = m;
    }
    char SafeGetCharAt(LexPos pos, char chDefault) const {
        if (pos < 0 || pos >= static_cast<LexPos>(doc.size())) return chDefault;
        return doc[static_cast<std::size_t>(pos)];
    }
    bool DoubleByteCodePage() const { return dbcs; }
    bool IsLeadByte(char ch) {
        ++leadCalls;
        return IsShiftJisLeadByte(static_cast<unsigned char>(ch));
    }
    void StartSegment(LexPos pos) { seg = pos; }
    void ColourTo(LexPos pos, int style) {
        if (pos == seg - 1) return;
        if (pos < seg) {
            ++badColourTo;
            return;
        }
        for (LexPos k = seg; k <= pos; ++k) styles[static_cast<std::size_t>(k)] = style & mask;
        seg = pos + 1;
    }
    void Flush() {}
};

// Styles of [start, start+len) by the reference machine (-1 where unwritten).
std::vector<int> RefStyles(const std::string& doc, std::size_t start, std::size_t len,
                           int initStyle, bool dbcs = false) {
    RefHost h(doc, dbcs);
    ColouriseGCodeGeneric(static_cast<LexPos>(start), static_cast<LexPos>(len), initStyle, h);
    EXPECT_EQ(h.badColourTo, 0);
    return std::vector<int>(h.styles.begin() + static_cast<std::ptrdiff_t>(start),
                            h.styles.begin() + static_cast<std::ptrdiff_t>(start + len));
}

std::string RandomGCode(std::mt19937& rng, std::size_t len) {
    // With the bytes just outside the digit and letter ranges (":" "/" "@"
    // "[" "`" "{"): a range check off by one in a fast path shows there.
    static const char alphabet[] =
        "GMNgmnXYZFIJSTxyEeKOUVW#()==0123456789012345678901234567890123456789"
        "   ..--\n\n\n\r\t;/%::/@[`{";
    std::string s;
    s.reserve(len);
    for (std::size_t i = 0; i < len; ++i) {
        if (rng() % 23 == 0)
            s += static_cast<char>(rng() & 0xFF);
        else
            s += alphabet[rng() % (sizeof alphabet - 1)];
    }
    return s;
}

// The suite runs a second time with VELDO_TEST_NO_AVX2 set (see
// tests/CMakeLists.txt): the 32-byte path is switched off before any test,
// as on a processor without AVX2, where the 16-byte path colours most of the
// text.
const bool kNarrowRun = [] {
    const bool narrow = std::getenv("VELDO_TEST_NO_AVX2") != nullptr;
    if (narrow) SetWideLexingAllowed(false);
    return narrow;
}();

std::vector<std::size_t> LineStarts(const std::string& text) {
    std::vector<std::size_t> v{0};
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n' && i + 1 < text.size()) v.push_back(i + 1);
    return v;
}

}  // namespace

// --- golden samples ------------------------------------------------------------

TEST(GCodeLexerGolden, SamplesMatchExpectedStyles) {
    std::vector<GoldenSample> samples = GoldenSamples();
    ASSERT_FALSE(samples.empty()) << "no .ngc samples in " << GOLDEN_DIR;
    for (const GoldenSample& g : samples)
        ExpectAsGolden(g, Dump(g.text));
}

// Colouring resumed at the start of any line, with the style of the byte
// before it as the initial style, gives the styles of one whole pass; both
// when the range runs to the end of the text and when it is that line only.
TEST(GCodeLexerGolden, ResumedAtEveryLineMatchesWholePass) {
    for (const GoldenSample& g : GoldenSamples()) {
        const std::string& t = g.text;
        const std::vector<int> whole = StylesOf(t);
        const std::vector<std::size_t> starts = LineStarts(t);
        for (std::size_t li = 0; li < starts.size(); ++li) {
            const std::size_t p = starts[li];
            const int init = p == 0 ? 0 : whole[p - 1];
            const std::vector<int> want(whole.begin() + static_cast<std::ptrdiff_t>(p), whole.end());
            EXPECT_EQ(Ints(StyleRange(t.data(), t.size(), p, t.size() - p, init)), want)
                << g.name << " resumed at " << p;
            const std::size_t lineEnd = li + 1 < starts.size() ? starts[li + 1] : t.size();
            const std::vector<int> wantLine(whole.begin() + static_cast<std::ptrdiff_t>(p),
                                            whole.begin() + static_cast<std::ptrdiff_t>(lineEnd));
            EXPECT_EQ(Ints(StyleRange(t.data(), t.size(), p, lineEnd - p, init)), wantLine)
                << g.name << " line at " << p;
        }
    }
}

// --- the routine's edge cases -------------------------------------------------

TEST(GCodeLexer, EmptyRangeWritesNothing) {
    const std::string doc = "G1 X2\n(c)\n";
    std::vector<char> buf(doc.size(), 0x55);
    Accessor a(doc.data(), 0, doc.size(), doc.size(), buf.data());
    int sinkCalls = 0;
    a.SetStyleSink([](void* ctx, std::size_t, const char*, std::size_t, int) { ++*static_cast<int*>(ctx); },
                   &sinkCalls);
    for (unsigned start : {0u, 3u, 6u}) {
        ColouriseGCodeDoc(start, 0, 1, nullptr, a);
        a.Flush();
        EXPECT_EQ(a.StyledLength(), 0u);
    }
    EXPECT_EQ(sinkCalls, 0);
    EXPECT_EQ(buf, std::vector<char>(doc.size(), 0x55));

    RefHost h(doc);
    ColouriseGCodeGeneric(0, 0, 0, h);
    EXPECT_EQ(h.styles, std::vector<int>(doc.size(), -1));
    EXPECT_EQ(h.badColourTo, 0);
    EXPECT_TRUE(StyleWholeText("", 0, 0).empty());
}

TEST(GCodeLexer, InitialStyleTwoOrAboveFiveStaysForTheWholeRange) {
    const std::string doc = "N10 G01 X1 (c) #5=2 M3\n(open\n)g1\n";
    for (int init : {2, 6, 7, 31}) {
        EXPECT_EQ(StylesOf(doc, init), std::vector<int>(doc.size(), init)) << init;
        const std::size_t p = doc.find('\n') + 1;
        EXPECT_EQ(Ints(StyleRange(doc.data(), doc.size(), p, doc.size() - p, init)),
                  std::vector<int>(doc.size() - p, init))
            << init;
    }
    // Only the five style bits are written.
    EXPECT_EQ(StylesOf(doc, 40), std::vector<int>(doc.size(), 40 & 31));
}

// The last byte of a range looks at the byte after it: the next document
// byte inside the document, a space past its end, even where the text lies
// in a longer buffer that goes on with a digit (the lengths put the last
// byte at the end of a 16- or 32-byte block, or leave no block at all).
TEST(GCodeLexer, LookaheadPastRangeEndSeesNextDocumentByte) {
    const struct {
        const char* what;
        std::string buffer;  // the document is its first docLen bytes
        std::size_t docLen, len;  // the range starts at 0
        const char* want;  // one digit per byte of the range
    } cases[] = {
        {"range ends before a digit", "X0 G12\n", 7, 4, "3003"},
        {"N before a digit", "N5", 2, 1, "5"},
        {"# before a digit", "#5", 2, 1, "4"},
        {"G before a non-digit", "G.", 2, 1, "0"},
        {"G at the document end", "G", 1, 1, "0"},
        {"G1 whole", "G1", 2, 2, "33"},
        {"one byte, buffer goes on", "G1", 1, 1, "0"},
        {"two bytes, buffer goes on", "XG1", 2, 2, "30"},
        {"16 bytes, buffer goes on", "N10 G01 X1 M30 G1", 16, 16, "5550333030033300"},
        {"16 of 17 bytes", "N10 G01 X1 M30 G1", 17, 16, "5550333030033303"},
        {"32 bytes, buffer goes on", "N10 G01 X1 M30 N20 G02 Y22 M5 XG1", 32, 32,
         "55503330300333055503330300033030"},
        {"32 of 33 bytes", "N10 G01 X1 M30 N20 G02 Y22 M5 XG1", 33, 32,
         "55503330300333055503330300033033"},
        {"33 bytes, buffer goes on", "N10 G01 X1 M30 N20 G02 Y22 M5 XYG1", 33, 33,
         "555033303003330555033303000330330"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(std::strlen(c.want), c.len);
        std::vector<int> want;
        for (const char* p = c.want; *p; ++p) want.push_back(*p - '0');
        EXPECT_EQ(Ints(StyleRange(c.buffer.data(), c.docLen, 0, c.len, 0)), want);
        // The reference machine sees the document alone, never the buffer.
        EXPECT_EQ(RefStyles(c.buffer.substr(0, c.docLen), 0, c.len, 0), want);
    }

    // Through an Accessor whose window ends two bytes past the range.
    const std::string doc = "X0 G12\n";
    std::vector<char> out(6, 0x55);
    Accessor a(doc.data(), 0, 6, doc.size(), out.data());
    ColouriseGCodeDoc(0, 4, 0, nullptr, a);
    EXPECT_EQ(a.StyledLength(), 4u);
    EXPECT_EQ(out[3], GCODE_COMMAND);
    EXPECT_EQ(out[4], 0x55);  // nothing written past the range
}

TEST(GCodeLexer, CommentOverThreeLinesWholeAndResumed) {
    const std::string doc = "G0 (one\ntwo G1\nthree) X\n";
    const std::vector<int> whole = StylesOf(doc);
    const std::size_t open = doc.find('('), close = doc.find(')');
    for (std::size_t k = open; k <= close; ++k) EXPECT_EQ(whole[k], GCODE_COMMENT) << k;
    EXPECT_EQ(whole[close + 1], GCODE_DEFAULT);
    for (std::size_t p : {doc.find("two"), doc.find("three")}) {
        std::vector<int> got = Ints(StyleRange(doc.data(), doc.size(), p, doc.size() - p, GCODE_COMMENT));
        EXPECT_EQ(got, std::vector<int>(whole.begin() + static_cast<std::ptrdiff_t>(p), whole.end()));
    }
}

TEST(GCodeLexer, ParenthesesDoNotNest) {
    EXPECT_EQ(Dump("((a))\n"), "{1}((a){0})\n");
    EXPECT_EQ(Dump(")G1\n"), "{0}){3}G1{0}\n");
}

// --- lead bytes -----------------------------------------------------------------

namespace {
std::vector<int> DbcsStyles(const std::string& doc, int initStyle = 0) {
    Accessor a(doc.data(), 0, doc.size(), doc.size(), true);
    ColouriseGCodeDoc(0, static_cast<int>(doc.size()), initStyle, nullptr, a);
    a.Flush();
    return Ints(a.styles());
}
}  // namespace

TEST(GCodeLexerDoubleByte, TrailBytesAreNeverTested) {
    const std::string doc =
        "X\x81(Y\x82=Z\x83#5 \x84G1 (c\x85)d) \x86N2\n";
    Accessor a(doc.data(), 0, doc.size(), doc.size(), true);
    ColouriseGCodeDoc(0, static_cast<int>(doc.size()), 0, nullptr, a);
    std::vector<char> s = a.styles();
    EXPECT_EQ(FormatStyleRuns(doc.data(), doc.size(), s.data()),
              "{3}X{0}\x81({3}Y{0}\x82={3}Z{0}\x83#5 \x84G1 {1}(c\x85)d){0} \x86N2\n");
    // With a single-byte code page the same bytes are tested.
    EXPECT_NE(Dump(doc), FormatStyleRuns(doc.data(), doc.size(), s.data()));
}

TEST(GCodeLexerDoubleByte, CustomLeadBytePredicate) {
    const std::string doc = "X\x01(Y\n";
    Accessor a(doc.data(), 0, doc.size(), doc.size(), true,
               [](unsigned char c) { return c == 0x01; });
    ColouriseGCodeDoc(0, static_cast<int>(doc.size()), 0, nullptr, a);
    EXPECT_EQ(Ints(a.styles()), (std::vector<int>{3, 0, 0, 3, 0}));
}

// A lead byte and its trail byte never start or end a run: the styles are
// those of the same text with each pair replaced by two plain bytes, and the
// two bytes of a pair always share a style.
TEST(GCodeLexerDoubleByte, PairsBehaveAsPlainTextRandomized) {
    std::mt19937 rng(1234);
    static const char singles[] = "GMNgmnXYZFIJE#()=0123456789 .-\n\n";
    static const char trails[] = "()=#GMNgmnXYZxyz0123456789\n ";
    for (int round = 0; round < 400; ++round) {
        std::string doc, plain;
        std::vector<std::size_t> leads;
        const std::size_t tokens = 1 + rng() % 80;
        for (std::size_t t = 0; t < tokens; ++t) {
            const unsigned r = rng() % 10;
            if (r < 3) {
                unsigned char lead = (rng() & 1) ? static_cast<unsigned char>(0x81 + rng() % 31)
                                                 : static_cast<unsigned char>(0xE0 + rng() % 29);
                unsigned char trail = (rng() % 4 == 0) ? static_cast<unsigned char>(rng() & 0xFF)
                                                       : static_cast<unsigned char>(trails[rng() % (sizeof trails - 1)]);
                leads.push_back(doc.size());
                doc += static_cast<char>(lead);
                doc += static_cast<char>(trail);
                plain += "!!";
            } else if (r == 3) {
                unsigned char c = static_cast<unsigned char>(0xA0 + rng() % 64);  // not lead bytes
                doc += static_cast<char>(c);
                plain += static_cast<char>(c);
            } else {
                char c = singles[rng() % (sizeof singles - 1)];
                doc += c;
                plain += c;
            }
        }
        const std::vector<int> got = DbcsStyles(doc);
        ASSERT_EQ(got, StylesOf(plain)) << "round " << round;
        for (std::size_t l : leads) {
            ASSERT_EQ(got[l], got[l + 1]) << "round " << round << " at " << l;
        }
        // The fast routine is never used here; the reference agrees.
        ASSERT_EQ(got, RefStyles(doc, 0, doc.size(), 0, true)) << "round " << round;
    }
}

TEST(GCodeLexerDoubleByte, LeadByteTestOnlyWithDoubleByteCodePage) {
    const std::string doc = "G1 \x81(X)\n";
    RefHost single(doc, false);
    ColouriseGCodeGeneric(0, static_cast<LexPos>(doc.size()), 0, single);
    EXPECT_EQ(single.leadCalls, 0);
    RefHost dbcs(doc, true);
    ColouriseGCodeGeneric(0, static_cast<LexPos>(doc.size()), 0, dbcs);
    EXPECT_GT(dbcs.leadCalls, 0);
}

// --- properties over random text ---------------------------------------------------

TEST(GCodeLexerProperty, StylesStayWithinZeroToFive) {
    std::mt19937 rng(42);
    for (int round = 0; round < 500; ++round) {
        const std::string doc = RandomGCode(rng, rng() % 300);
        const int init = static_cast<int>(rng() % 6);
        const std::size_t start = doc.empty() ? 0 : rng() % (doc.size() + 1);
        const std::size_t len = rng() % (doc.size() - start + 1);
        for (int s : Ints(StyleRange(doc.data(), doc.size(), start, len, init))) {
            ASSERT_GE(s, 0);
            ASSERT_LE(s, 5) << "round " << round;
        }
        for (int s : DbcsStyles(doc, init)) ASSERT_LE(s, 5) << "round " << round;
    }
}

// The Accessor routine gives exactly the styles of the literal state machine,
// over random text, ranges and initial styles (including 2 and above 5).
TEST(GCodeLexerProperty, MatchesReferenceStateMachine) {
    std::mt19937 rng(7);
    for (int round = 0; round < 3000; ++round) {
        const std::string doc = RandomGCode(rng, rng() % 200);
        const std::size_t start = doc.empty() ? 0 : rng() % (doc.size() + 1);
        const std::size_t len = rng() % (doc.size() - start + 1);
        const int init = (rng() % 4 == 0) ? static_cast<int>(rng() % 40) : static_cast<int>(rng() % 6);
        const std::vector<int> want = RefStyles(doc, start, len, init);
        ASSERT_EQ(Ints(StyleRange(doc.data(), doc.size(), start, len, init)), want)
            << "round " << round << " start " << start << " len " << len << " init " << init;
        // Through the registered signature, with a window of the whole text.
        Accessor a(doc.data(), 0, doc.size(), doc.size());
        ColouriseGCodeDoc(static_cast<unsigned>(start), static_cast<int>(len), init, nullptr, a);
        ASSERT_EQ(Ints(a.styles()), want) << "round " << round;
    }
}

// Each run tests the path it means to: the wide one wherever the processor
// has it, except in the run that switches it off.
TEST(GCodeLexerPaths, WidePathAsTheRunAsks) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    const bool processorHasIt = __builtin_cpu_supports("avx2");
#else
    const bool processorHasIt = false;
#endif
    EXPECT_EQ(WideLexingInUse(), processorHasIt && !kNarrowRun);
    RecordProperty("wide_path", WideLexingInUse() ? "on" : "off");
}

// --- the host and the registration record ----------------------------------------

TEST(GCodeLexerHost, AccessorOperations) {
    const std::string doc = "0123456789";
    // Window over positions 2..7 of a 10-byte document.
    Accessor a(doc.data() + 2, 2, 6, doc.size());
    EXPECT_EQ(a.SafeGetCharAt(-1), ' ');
    EXPECT_EQ(a.SafeGetCharAt(10), ' ');
    EXPECT_EQ(a.SafeGetCharAt(2), '2');
    EXPECT_EQ(a.SafeGetCharAt(7), '7');
    EXPECT_EQ(a[5], '5');
    EXPECT_FALSE(a.DoubleByteCodePage());

    a.StartAt(3, 31);
    a.StartSegment(3);
    a.ColourTo(2, 4);  // run start - 1: nothing, run start stays
    EXPECT_EQ(a.GetStartSegment(), 3);
    EXPECT_EQ(a.StyledLength(), 0u);
    a.ColourTo(4, 33);  // masked to 1
    EXPECT_EQ(a.GetStartSegment(), 5);
    a.ColourTo(5, 5);
    EXPECT_EQ(Ints(a.styles()), (std::vector<int>{1, 1, 5}));

    struct Got {
        std::size_t start = 0;
        std::string styles;
        int mask = 0;
        int calls = 0;
    } got;
    a.SetStyleSink(
        [](void* ctx, std::size_t start, const char* s, std::size_t n, int mask) {
            Got* g = static_cast<Got*>(ctx);
            g->start = start;
            g->styles.assign(s, n);
            g->mask = mask;
            ++g->calls;
        },
        &got);
    a.Flush();
    EXPECT_EQ(got.calls, 1);
    EXPECT_EQ(got.start, 3u);
    EXPECT_EQ(got.styles, std::string("\x01\x01\x05", 3));
    EXPECT_EQ(got.mask, 31);
    a.Flush();  // nothing new
    EXPECT_EQ(got.calls, 1);
}

TEST(GCodeLexerHost, RoutineStartsStylingWithMask31) {
    const std::string doc = "G1 X2\n";
    RefHost h(doc);
    ColouriseGCodeGeneric(1, 4, 0, h);
    EXPECT_EQ(h.startAtCalls, 1);
    EXPECT_EQ(h.startAtPos, 1);
    EXPECT_EQ(h.mask, 31);
    EXPECT_EQ(h.styles[0], -1);  // before the range: untouched
    EXPECT_EQ(h.styles[5], -1);  // after the range: untouched
}

TEST(GCodeLexerHost, RegistrationRecord) {
    EXPECT_EQ(lmGCode.language, 79);
    EXPECT_EQ(lmGCode.fnLexer, &ColouriseGCodeDoc);
    EXPECT_STREQ(lmGCode.languageName, "GCode");
    EXPECT_EQ(lmGCode.fnFolder, nullptr);
    ASSERT_NE(lmGCode.wordListDescriptions, nullptr);
    EXPECT_EQ(lmGCode.wordListDescriptions[0], nullptr);
    EXPECT_EQ(lmGCode.styleBits, 5);
    EXPECT_EQ(GCODE_DEFAULT, 0);
    EXPECT_EQ(GCODE_COMMENT, 1);
    EXPECT_EQ(GCODE_OPERATOR, 2);
    EXPECT_EQ(GCODE_COMMAND, 3);
    EXPECT_EQ(GCODE_IDENTIFIER, 4);
    EXPECT_EQ(GCODE_LINENUMBER, 5);
}
