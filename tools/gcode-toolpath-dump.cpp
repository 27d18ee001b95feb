// gcode-toolpath-dump FILE
//
// Prints the moves the toolpath view draws for FILE, one a line in program
// order, and the lines it marks (see src/toolpath/dump.h for the form). The
// file is read in pieces, so a program of any size dumps in little memory.
// Exit status 1, with a message on standard error, when FILE cannot be read
// (or the output cannot be written).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "toolpath/dump.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: gcode-toolpath-dump FILE\n");
        return 1;
    }
    std::FILE* f = std::fopen(argv[1], "rb");
    if (!f) {
        std::fprintf(stderr, "gcode-toolpath-dump: cannot read %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    std::string out;
    toolpath::Interpreter in;
    toolpath::DumpWriter writer(out);
    toolpath::LineFeeder feeder(in, writer);
    std::vector<char> buf(1 << 20);
    std::size_t got;
    bool written = true;
    while ((got = std::fread(buf.data(), 1, buf.size(), f)) > 0) {
        feeder.Feed(buf.data(), got);
        if (out.size() >= (1 << 20)) {
            written = written && std::fwrite(out.data(), 1, out.size(), stdout) == out.size();
            out.clear();
        }
    }
    if (std::ferror(f)) {
        const int err = errno;
        std::fclose(f);
        std::fprintf(stderr, "gcode-toolpath-dump: cannot read %s: %s\n", argv[1],
                     err ? std::strerror(err) : "read error");
        return 1;
    }
    std::fclose(f);
    feeder.Finish();
    written = written && std::fwrite(out.data(), 1, out.size(), stdout) == out.size();
    if (!written || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "gcode-toolpath-dump: cannot write the output\n");
        return 1;
    }
    return 0;
}
