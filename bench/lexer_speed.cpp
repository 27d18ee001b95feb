// The G-code lexer alone over a whole program in memory, against a pass that
// only reads every byte of it: the most any byte-by-byte lexer could reach.
//
//   lexer_speed PROGRAM REPETITIONS
#include "figures.h"

#include "editor/docfile.h"
#include "lexer/gcode_lexer.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Reads every byte once; the sum goes out through an empty asm statement so
// that the compiler can neither drop the loop nor precompute it.
std::uint64_t ReadEveryByte(const std::string& text)
{
    std::uint64_t sum = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = 0; i < text.size(); ++i)
        sum += p[i];
    asm volatile("" : : "r"(sum) : "memory");
    return sum;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PROGRAM REPETITIONS\n", argv[0]);
        return 2;
    }
    const int reps = std::max(1, std::atoi(argv[2]));
    std::string text;
    std::string error;
    if (!ReadFileBytes(argv[1], text, &error)) {
        std::fprintf(stderr, "lexer_speed: %s\n", error.c_str());
        return 1;
    }
    const size_t len = text.size();
    std::vector<char> styles(len);

    std::vector<double> lexer, reads;
    for (int r = 0; r < reps; ++r) {
        double t0 = bench::Now();
        ReadEveryByte(text);
        reads.push_back(bench::Now() - t0);

        Accessor styler(text.data(), 0, len, len, styles.data());
        t0 = bench::Now();
        ColouriseGCodeRange(styler, 0, len, 0);
        lexer.push_back(bench::Now() - t0);
    }

    // The fast path must give what the literal state machine gives.
    const size_t probe = std::min<size_t>(len, 1 << 20);
    const size_t window = std::min(len, probe + 2);
    std::vector<char> reference(window);
    Accessor literal(text.data(), 0, window, len, reference.data());
    ColouriseGCodeGeneric(0, static_cast<LexPos>(probe), 0, literal);
    for (size_t i = 0; i < probe; ++i) {
        if (reference[i] != styles[i]) {
            std::fprintf(stderr, "lexer_speed: styles differ from the reference at %zu\n", i);
            return 1;
        }
    }

    const double mb = 1e6;
    bench::Figure f{"lexer-alone", static_cast<double>(len) / bench::Median(lexer) / mb, "MB/s",
                    "peer read-every-byte", static_cast<double>(len) / bench::Median(reads) / mb,
                    ">= 500 MB/s", false};
    f.met = f.value >= 500;
    bench::Print(f);
    return 0;
}
