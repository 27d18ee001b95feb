// gcode-styledump FILE
//
// Writes FILE's bytes to standard output with "{N}" inserted before every run
// whose style differs from the previous byte's style, and before the first
// byte; N is the style number the G-code lexer gives the byte in one pass over
// the whole file with initial style 0. An empty file gives empty output.
// Exit status 2, with a message on standard error, when FILE cannot be read.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lexer/gcode_lexer.h"

static bool ReadWholeFile(const char* path, std::string& data) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    char buf[1 << 16];
    std::size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, got);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: gcode-styledump FILE\n");
        return 2;
    }
    std::string data;
    errno = 0;
    if (!ReadWholeFile(argv[1], data)) {
        std::fprintf(stderr, "gcode-styledump: cannot read %s: %s\n", argv[1],
                     errno ? std::strerror(errno) : "read error");
        return 2;
    }
    const std::vector<char> styles = StyleWholeText(data.data(), data.size(), 0);
    const std::string out = FormatStyleRuns(data.data(), data.size(), styles.data());
    if (!out.empty() && std::fwrite(out.data(), 1, out.size(), stdout) != out.size()) return 1;
    return std::fflush(stdout) == 0 ? 0 : 1;
}
