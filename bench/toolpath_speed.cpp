// The motion interpreter alone over a whole program in memory, on one
// thread, against a pass that only reads every byte of it. The view has to
// draw a 100 MB program within 1 s and a 1 GB one within 5 s of its text
// being shown, and interpreting is only part of that: the target asks the
// interpreter for the stricter of the two rates, 1 GB in 5 s.
//
//   toolpath_speed PROGRAM REPETITIONS
#include "figures.h"

#include "editor/docfile.h"
#include "toolpath/motion.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::uint64_t ReadEveryByte(const std::string& text)
{
    std::uint64_t sum = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = 0; i < text.size(); ++i)
        sum += p[i];
    asm volatile("" : : "r"(sum) : "memory");
    return sum;
}

// Keeps what a view keeps least: a count and the ends, so that the moves
// cannot be optimised away.
struct CountingSink : toolpath::MotionSink {
    std::int64_t moves = 0, marks = 0, firstMark = -1;
    std::string firstReason;
    double sum = 0;
    void OnMove(const toolpath::Move& m) override
    {
        ++moves;
        sum += m.to.x + m.to.y + m.to.z;
    }
    void OnMark(std::int64_t line, std::string_view reason) override
    {
        if (marks++ == 0) {
            firstMark = line;
            firstReason.assign(reason.data(), reason.size());
        }
    }
};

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
        std::fprintf(stderr, "toolpath_speed: %s\n", error.c_str());
        return 1;
    }
    std::vector<double> runs, reads;
    CountingSink last;
    for (int r = 0; r < reps; ++r) {
        double t0 = bench::Now();
        ReadEveryByte(text);
        reads.push_back(bench::Now() - t0);

        CountingSink sink;
        toolpath::Interpreter in;
        t0 = bench::Now();
        toolpath::ForEachLine(text.data(), text.size(), 0, [&](std::int64_t line, const char* p, std::size_t n) {
            in.Line(line, p, n, sink);
        });
        runs.push_back(bench::Now() - t0);
        asm volatile("" : : "r"(sink.sum) : "memory");
        last = sink;
    }
    // A program the interpreter refused would be fast for the wrong reason.
    std::fprintf(stderr, "toolpath_speed: %lld moves, %lld lines marked", static_cast<long long>(last.moves),
                 static_cast<long long>(last.marks));
    if (last.marks)
        std::fprintf(stderr, " (first: line %lld, %s)", static_cast<long long>(last.firstMark + 1),
                     last.firstReason.c_str());
    std::fprintf(stderr, "\n");
    if (last.moves == 0 || last.marks * 100 > last.moves) {
        std::fprintf(stderr, "toolpath_speed: the program was not read as a milling program\n");
        return 1;
    }

    const double mb = 1e6;
    const double bytes = static_cast<double>(text.size());
    bench::Figure f{"toolpath-interpret-" + bench::SizeLabel(bytes), bytes / bench::Median(runs) / mb, "MB/s",
                    "peer read-every-byte", bytes / bench::Median(reads) / mb, ">= 200 MB/s", false};
    f.met = f.value >= 200;
    bench::Print(f);
    return 0;
}
