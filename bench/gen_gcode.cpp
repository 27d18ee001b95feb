// Writes a large, ordinary milling program for the performance figures:
// numbered blocks, rapid and feed moves, arcs with centre offsets, tool
// changes with spindle and coolant codes, comments and #parameters.
//
// The output depends only on the requested size: a fixed seed and integer
// arithmetic make every run produce the same bytes, so figures from different
// runs are taken on the same text.
//
// The arcs of the plain program end anywhere, which costs the colouring
// nothing; with --toolpath every arc ends on its circle, so that a motion
// interpreter draws the whole program (the same blocks otherwise).
//
//   gen-gcode [--toolpath] OUTPUT BYTES
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// splitmix64: small, fast and identical on every platform.
class Random
{
public:
    explicit Random(std::uint64_t seed) : m_state(seed) {}
    std::uint64_t Next()
    {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [lo, hi].
    long Range(long lo, long hi) { return lo + static_cast<long>(Next() % static_cast<std::uint64_t>(hi - lo + 1)); }
    bool Chance(int percent) { return Range(0, 99) < percent; }

private:
    std::uint64_t m_state;
};

// Coordinates are kept in ten-thousandths of a millimetre, printed with four
// decimals as many posts do.
void AppendMillimetres(std::string& out, long value)
{
    char buf[32];
    const long whole = value / 10000;
    long frac = value % 10000;
    if (frac < 0)
        frac = -frac;
    const char* sign = (value < 0 && whole == 0) ? "-" : "";
    std::snprintf(buf, sizeof buf, "%s%ld.%04ld", sign, whole, frac);
    out += buf;
}

void AppendWord(std::string& out, char letter, long millis)
{
    out += ' ';
    out += letter;
    AppendMillimetres(out, millis);
}

const char* const kOperations[] = {
    "FACE MILL TOP", "POCKET ROUGH", "POCKET FINISH", "CONTOUR OUTSIDE", "SLOT 6MM",
    "DRILL PATTERN", "CHAMFER EDGES", "ADAPTIVE CLEARING", "PARALLEL FINISH", "BORE 12H7",
};
const char* const kTools[] = {
    "D50 FACE MILL", "D10 FLAT END MILL", "D6 FLAT END MILL", "D8 BALL END MILL",
    "D6.8 DRILL", "D12 CHAMFER MILL", "D16 BULL NOSE R1",
};

class Program
{
public:
    Program(Random& random, bool arcsOnTheirCircles) : m_random(random), m_exactArcs(arcsOnTheirCircles) {}

    // Appends the next block (one line) of the program to out.
    void Next(std::string& out)
    {
        if (m_blocksLeft <= 0) {
            StartOperation(out);
            return;
        }
        --m_blocksLeft;
        const int kind = static_cast<int>(m_random.Range(0, 99));
        Number(out);
        if (kind < 64) {
            Feed(out);
        } else if (kind < 76) {
            Arc(out);
        } else if (kind < 82) {
            Rapid(out);
        } else if (kind < 86) {
            out += " G01";
            m_z -= m_random.Range(1000, 8000);
            AppendWord(out, 'Z', m_z);
            out += " F";
            out += std::to_string(m_random.Range(1, 6) * 100);
            out += '.';
        } else if (kind < 89) {
            // Parameters drive the depth of the next passes.
            out += " #";
            out += std::to_string(100 + m_random.Range(0, 30));
            out += '=';
            AppendMillimetres(out, m_random.Range(-50000, 50000));
        } else {
            Feed(out);
            out += " (";
            const long passes = m_random.Range(2, 400);
            out += m_random.Chance(50) ? "STEP " : "PASS ";
            out += std::to_string(m_random.Range(1, passes));
            out += " OF ";
            out += std::to_string(passes);
            out += ')';
        }
        out += '\n';
    }

private:
    void Number(std::string& out)
    {
        m_block += 10;
        out += 'N';
        out += std::to_string(m_block);
    }

    void Feed(std::string& out)
    {
        // Some posts repeat the modal G1 on every block, others only after a
        // change of motion; both kinds occur in the shop.
        out += (m_modalG == 1 && m_random.Chance(30)) ? "" : " G01";
        m_modalG = 1;
        m_x += m_random.Range(-40000, 40000);
        m_y += m_random.Range(-40000, 40000);
        AppendWord(out, 'X', m_x);
        AppendWord(out, 'Y', m_y);
        // Surface finishing moves all three axes at once.
        if (m_random.Chance(75)) {
            m_z = m_random.Range(-250000, 20000);
            AppendWord(out, 'Z', m_z);
        }
        if (m_random.Chance(40)) {
            out += " F";
            out += std::to_string(m_random.Range(4, 30) * 100);
            out += '.';
        }
    }

    void Arc(std::string& out)
    {
        m_modalG = m_random.Chance(50) ? 2 : 3;
        out += m_modalG == 2 ? " G02" : " G03";
        long i = m_random.Range(-60000, 60000);
        long j = m_random.Range(-60000, 60000);
        long dx = m_random.Range(-50000, 50000);
        long dy = m_random.Range(-50000, 50000);
        if (m_exactArcs) {
            // The centre on the chord's perpendicular bisector, a whole
            // number of eighths of the chord from its middle: the start and
            // the end are then exactly as far from it, in whole units.
            dx -= dx % 8;
            dy -= dy % 8;
            if (dx == 0 && dy == 0)
                dx = 8;
            const long eighths = i % 9;
            i = dx / 2 - eighths * dy / 8;
            j = dy / 2 + eighths * dx / 8;
        }
        m_x += dx;
        m_y += dy;
        AppendWord(out, 'X', m_x);
        AppendWord(out, 'Y', m_y);
        AppendWord(out, 'I', i);
        AppendWord(out, 'J', j);
    }

    void Rapid(std::string& out)
    {
        m_modalG = 0;
        out += " G00";
        m_x = m_random.Range(-1000000, 4000000);
        m_y = m_random.Range(-1000000, 3000000);
        AppendWord(out, 'X', m_x);
        AppendWord(out, 'Y', m_y);
        m_z = 50000;
        AppendWord(out, 'Z', m_z);
    }

    void StartOperation(std::string& out)
    {
        const int op = static_cast<int>(m_random.Range(0, 9));
        const int tool = static_cast<int>(m_random.Range(1, 7));
        out += "(";
        out += kOperations[op];
        out += " - T";
        out += std::to_string(tool);
        out += ' ';
        out += kTools[tool - 1];
        out += ")\n";
        Number(out);
        out += " G0 G17 G21 G40 G49 G80 G90\n";
        Number(out);
        out += " T";
        out += std::to_string(tool);
        out += " M6\n";
        Number(out);
        out += " S";
        out += std::to_string(m_random.Range(20, 240) * 100);
        out += " M3";
        out += m_random.Chance(60) ? " M8\n" : "\n";
        Number(out);
        out += " G43 H";
        out += std::to_string(tool);
        m_z = 250000;
        AppendWord(out, 'Z', m_z);
        out += '\n';
        Number(out);
        out += " #";
        out += std::to_string(100 + op);
        out += '=';
        AppendMillimetres(out, -m_random.Range(5000, 200000));
        out += " (DEPTH OF CUT)\n";
        m_modalG = 0;
        m_blocksLeft = m_random.Range(200, 3000);
    }

    Random& m_random;
    bool m_exactArcs;
    long m_block = 0;
    long m_x = 1500000;
    long m_y = 1200000;
    long m_z = 250000;
    int m_modalG = 0;
    long m_blocksLeft = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    const bool toolpath = argc > 1 && std::strcmp(argv[1], "--toolpath") == 0;
    if (toolpath) {
        --argc;
        ++argv;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: gen-gcode [--toolpath] OUTPUT BYTES\n");
        return 2;
    }
    const char* path = argv[1];
    char* end = nullptr;
    errno = 0;
    const unsigned long long target = std::strtoull(argv[2], &end, 10);
    if (errno != 0 || !end || *end != '\0' || target == 0) {
        std::fprintf(stderr, "gen-gcode: not a size in bytes: %s\n", argv[2]);
        return 2;
    }

    std::FILE* f = std::fopen(path, "wb");
    if (!f) {
        std::fprintf(stderr, "gen-gcode: cannot create %s: %s\n", path, std::strerror(errno));
        return 1;
    }

    Random random(20240611);
    Program program(random, toolpath);
    std::string out = "%\n(O1001 - BRACKET LEFT, GENERATED)\n(UNITS MM, WORK OFFSET G54)\n";
    out += "#1=0.000\n#2=2.500 (STOCK ALLOWANCE)\n";
    unsigned long long written = 0;
    std::string block;
    // Whole blocks only: the last one ends the line that crosses the target.
    while (written + out.size() < target) {
        block.clear();
        program.Next(block);
        out += block;
        if (out.size() >= (1u << 20)) {
            if (std::fwrite(out.data(), 1, out.size(), f) != out.size())
                break;
            written += out.size();
            out.clear();
        }
    }
    out += "M30\n%\n";
    const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size() && std::fclose(f) == 0;
    if (!ok) {
        std::fprintf(stderr, "gen-gcode: cannot write %s: %s\n", path, std::strerror(errno));
        return 1;
    }
    written += out.size();
    std::printf("%s: %llu bytes\n", path, written);
    return 0;
}
