// Colouring large programs without a window: the lexer's block-wise fast
// path on long texts, the comment state read from parentheses, and the
// bookkeeping of text left uncoloured.
#include <gtest/gtest.h>

#include "lexer/gcode_lexer.h"
#include "lexer/style_gaps.h"

#include <random>
#include <string>
#include <vector>

namespace {

// Styles of [start, start + len) by the literal state machine.
std::vector<char> Reference(const std::string& doc, std::size_t start, std::size_t len, int init) {
    std::vector<char> styles(doc.size(), -1);
    Accessor literal(doc.data(), 0, doc.size(), doc.size(), styles.data());
    ColouriseGCodeGeneric(static_cast<LexPos>(start), static_cast<LexPos>(len), init, literal);
    return std::vector<char>(styles.begin() + static_cast<std::ptrdiff_t>(start),
                             styles.begin() + static_cast<std::ptrdiff_t>(start + len));
}

// Mostly ordinary program text, with long digit runs, stray bytes of every
// value and parentheses rare enough that whole blocks go the fast way.
std::string LongProgram(std::mt19937& rng, std::size_t len) {
    static const char* const pieces[] = {
        "N1234 ", "G01 ", "X-12.5 ", "Y3.25 ", "Z-0.5 ", "F600. ", "M3 ", "S12000 ", "#105=2.0 ",
        "g2 ", "m30", "n7", "I1.0 J-2.0 ", "T1M6 ", "E1 ", "K5 ", "\n", "\n", "\r\n", "\t", "=",
        "#", "G", "N", "O100 ", "(cut)", "(open\n", ")",
        "G1234567890123456789012345678901234567890123456789",      // runs longer than a block
        "#98765432109876543210987654321098765432109876543210",
        "X12345678901234567890123456789012345678901234567890",
    };
    const std::size_t count = sizeof pieces / sizeof pieces[0];
    std::string s;
    while (s.size() < len) {
        if (rng() % 40 == 0)
            s += static_cast<char>(rng() & 0xFF);
        else
            s += pieces[rng() % count];
    }
    s.resize(len);
    return s;
}

}  // namespace

// The fast path works in blocks of 16 and 32 bytes and carries the run of a
// G word, line number or parameter across them; every start offset, range
// end and initial state must still give the literal machine's styles.
TEST(LongTextLexing, MatchesReferenceOverBlocksAndRangeEnds) {
    std::mt19937 rng(2024);
    for (int round = 0; round < 60; ++round) {
        const std::string doc = LongProgram(rng, 2000 + rng() % 3000);
        const std::size_t start = rng() % 70;
        const std::size_t len = doc.size() - start - rng() % 70;
        const int init = static_cast<int>(rng() % 7);
        ASSERT_EQ(StyleRange(doc.data(), doc.size(), start, len, init), Reference(doc, start, len, init))
            << "round " << round << " start " << start << " len " << len << " init " << init;
    }
}

TEST(LongTextLexing, DigitRunsCrossingBlocksKeepTheirStyle) {
    struct Case {
        std::string prefix;  // shifts the run against the block borders
        std::string run;
    };
    const std::string digits(100, '7');
    for (const Case& c : {Case{"", "G" + digits}, Case{"x", "#" + digits}, Case{"   ", "N" + digits},
                          Case{"ab", "X" + digits}, Case{"0123456789012345", "m" + digits}}) {
        const std::string doc = c.prefix + c.run + " G1\n" + std::string(80, ' ');
        for (int init : {0, 3, 5}) {
            ASSERT_EQ(StyleWholeText(doc.data(), doc.size(), init), Reference(doc, 0, doc.size(), init))
                << c.prefix << c.run.substr(0, 2) << " init " << init;
        }
    }
}

// A line may start to be coloured in the middle of a program when the lines
// before it were skipped: the last parenthesis before it must tell the
// state the lexer itself reaches there.
TEST(CommentState, LastParenthesisGivesTheStateAtEveryLineStart) {
    std::mt19937 rng(99);
    for (int round = 0; round < 40; ++round) {
        const std::string doc = LongProgram(rng, 3000);
        const std::vector<char> styles = StyleWholeText(doc.data(), doc.size(), 0);
        for (std::size_t p = 1; p < doc.size(); ++p) {
            if (doc[p - 1] != '\n')
                continue;
            int state = CommentStateAfter(doc.data(), p);
            if (state < 0)
                state = 0;  // no parenthesis yet: the start of the document
            ASSERT_EQ(state, styles[p - 1]) << "round " << round << " line start " << p;
        }
    }
    EXPECT_EQ(-1, CommentStateAfter("G1 X2\n", 6));
    EXPECT_EQ(1, CommentStateAfter("(a) (b\n", 7));
    EXPECT_EQ(0, CommentStateAfter("(a (b) c)\n", 10));
}

// Random additions and removals against a plain set of positions: the
// ranges always are the maximal runs of that set, in order.
TEST(StyleGaps, KeepsMaximalSortedRangesOfTheGapPositions) {
    const std::size_t size = 80;
    std::mt19937 rng(5);
    for (int round = 0; round < 300; ++round) {
        StyleGaps gaps;
        std::vector<bool> model(size, false);
        for (int op = 0; op < 12; ++op) {
            const std::size_t a = rng() % size;
            const std::size_t b = a + rng() % (size - a + 1);
            switch (rng() % 3) {
            case 0:
                gaps.Add(a, b);
                for (std::size_t i = a; i < b; ++i) model[i] = true;
                break;
            case 1:
                gaps.Remove(a, b);
                for (std::size_t i = a; i < b; ++i) model[i] = false;
                break;
            default:
                gaps.ClipAt(a);
                for (std::size_t i = a; i < size; ++i) model[i] = false;
                break;
            }
            std::vector<StyleGaps::Range> runs;
            for (std::size_t i = 0; i < size; ++i) {
                if (!model[i]) continue;
                if (!runs.empty() && runs.back().second == i)
                    ++runs.back().second;
                else
                    runs.emplace_back(i, i + 1);
            }
            ASSERT_EQ(runs, gaps.Ranges()) << "round " << round << " op " << op;
            for (std::size_t i = 0; i < size; ++i) {
                const StyleGaps::Range* r = gaps.Find(i);
                ASSERT_EQ(model[i], r != nullptr) << i;
                if (r) {
                    ASSERT_TRUE(r->first <= i && i < r->second);
                }
            }
            const std::size_t from = rng() % size;
            const std::size_t to = from + rng() % (size - from + 1);
            std::size_t covered = 0;
            for (const StyleGaps::Range& part : gaps.Within(from, to)) {
                ASSERT_TRUE(from <= part.first && part.second <= to && part.first < part.second);
                covered += part.second - part.first;
            }
            std::size_t expected = 0;
            for (std::size_t i = from; i < to; ++i) expected += model[i];
            ASSERT_EQ(expected, covered);
        }
    }
}
