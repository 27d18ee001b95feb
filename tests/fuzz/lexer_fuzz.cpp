// Coverage-guided fuzz target for the G-code lexer (libFuzzer).
//
// Each input is a whole document. It is coloured in one pass, then again the
// way the editor colours while the user types: resumed at the start of every
// line with the style of the byte before it as the initial state, with only
// the bytes the routine may read handed over. Any difference aborts, and so
// does a style outside 0-5 when the document was started in 0-5. The fast
// path is also held against the byte-by-byte state machine, and the
// double-byte path is run through the same checks.
//
// Build with clang++ -fsanitize=fuzzer,address,undefined (see the Makefile's
// `fuzz` target); every sanitizer report is a finding as well.
#include "lexer/gcode_lexer.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

[[noreturn]] void Fail(const char* what, std::size_t pos, int init, bool dbcs, int want, int got) {
    std::fprintf(stderr,
                 "lexer_fuzz: %s at position %zu (initial style %d, %s code page): "
                 "expected %d, got %d\n",
                 what, pos, init, dbcs ? "double-byte" : "single-byte", want, got);
    std::abort();
}

int At(const std::vector<char>& v, std::size_t k) {
    return static_cast<unsigned char>(v[k]);
}

// Styles of [start, start+length), with the window the editor's host gives
// the routine: the range and the two bytes after it, no more.
std::vector<char> Colour(const char* doc, std::size_t docLen, std::size_t start,
                         std::size_t length, int init, bool dbcs) {
    std::size_t winEnd = start + length + 2;
    if (winEnd > docLen) winEnd = docLen;
    // Poisoned padding: a style the routine should not write shows up as a
    // byte that is no style at all.
    std::vector<char> buf(winEnd - start, static_cast<char>(0xEE));
    Accessor styler(doc + start, start, winEnd - start, docLen, buf.data(), dbcs);
    ColouriseGCodeDoc(static_cast<unsigned int>(start), static_cast<int>(length), init, nullptr,
                      styler);
    styler.Flush();
    if (styler.StyledLength() != length) Fail("styled length", start, init, dbcs,
                                               static_cast<int>(length),
                                               static_cast<int>(styler.StyledLength()));
    buf.resize(length);
    return buf;
}

// The byte-by-byte machine over the whole document, as the reference.
std::vector<char> Reference(const char* doc, std::size_t len, int init, bool dbcs) {
    Accessor styler(doc, 0, len, len, dbcs);
    ColouriseGCodeGeneric(0, static_cast<LexPos>(len), init, styler);
    styler.Flush();
    return styler.styles();
}

// Where the editor may resume: after LF, and after a CR not followed by LF.
std::vector<std::size_t> LineStarts(const char* doc, std::size_t len) {
    std::vector<std::size_t> starts{0};
    for (std::size_t i = 0; i < len; ++i) {
        const bool end = doc[i] == '\n' || (doc[i] == '\r' && (i + 1 == len || doc[i + 1] != '\n'));
        if (end && i + 1 < len) starts.push_back(i + 1);
    }
    return starts;
}

void Check(const char* doc, std::size_t len, int init, bool dbcs,
           const std::vector<std::size_t>& starts) {
    const std::vector<char> whole = Colour(doc, len, 0, len, init, dbcs);
    const int masked = init & GCODE_STYLE_MASK;

    const std::vector<char> ref = Reference(doc, len, init, dbcs);
    for (std::size_t k = 0; k < len; ++k) {
        if (At(ref, k) != At(whole, k)) Fail("one pass differs from the state machine", k, init,
                                             dbcs, At(ref, k), At(whole, k));
        if (init >= 0 && init <= 5 && At(whole, k) > 5)
            Fail("style outside 0-5", k, init, dbcs, 5, At(whole, k));
    }

    if (init != masked) {
        // The host never passes an unmasked style; the routine keeps it as the
        // state and only its five style bits reach the document.
        for (std::size_t k = 0; k < len; ++k)
            if (At(whole, k) != masked) Fail("unmasked initial style", k, init, dbcs, masked,
                                             At(whole, k));
        return;
    }

    // A line start is resumed with the style of a line end: 0, or 1 inside
    // a comment. A document begun inside a word run (3, 4, 5) may leave that
    // style on its first line end, which no host resumes from.
    if (init == GCODE_COMMAND || init == GCODE_IDENTIFIER || init == GCODE_LINENUMBER) return;

    // Line by line, each line continuing from the style the previous call
    // left on the byte before it, as typing restyles.
    std::vector<char> chained(len);
    for (std::size_t li = 0; li < starts.size(); ++li) {
        const std::size_t p = starts[li];
        const std::size_t end = li + 1 < starts.size() ? starts[li + 1] : len;
        const int before = p == 0 ? init : At(chained, p - 1);
        const std::vector<char> line = Colour(doc, len, p, end - p, before, dbcs);
        for (std::size_t k = 0; k < line.size(); ++k) {
            chained[p + k] = line[k];
            if (At(line, k) != At(whole, p + k))
                Fail("line resumed with the style before it differs from one pass", p + k, init,
                     dbcs, At(whole, p + k), At(line, k));
        }
    }

    // From a few line starts to the end of the document, as after a paste or
    // a scroll past unstyled text; few, so that the cost stays linear.
    const std::size_t step = starts.size() / 4 + 1;
    for (std::size_t li = 1; li < starts.size(); li += step) {
        const std::size_t p = starts[li];
        const std::vector<char> rest = Colour(doc, len, p, len - p, At(whole, p - 1), dbcs);
        for (std::size_t k = 0; k < rest.size(); ++k)
            if (At(rest, k) != At(whole, p + k))
                Fail("resumed to the end differs from one pass", p + k, init, dbcs,
                     At(whole, p + k), At(rest, k));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The routine takes the length as an int; documents beyond that are not
    // what a fuzzer produces.
    const char* doc = reinterpret_cast<const char*>(data);
    const std::vector<std::size_t> starts = LineStarts(doc, size);
    for (bool dbcs : {false, true}) {
        // Every style 0-5, and one further initial style taken from the input
        // (2 and above 5 stay for the whole range; above 31 only the style
        // bits reach the document).
        for (int init = 0; init <= 5; ++init) Check(doc, size, init, dbcs, starts);
        if (size > 0) Check(doc, size, 6 + data[size - 1] % 250, dbcs, starts);
    }
    return 0;
}
