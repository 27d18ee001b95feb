// The journal's reader under libFuzzer: any bytes at all are read without a
// crash, a hang or a read outside them, and what they replay is consistent
// with what the reader said it holds.
#include "editor/journal.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    const JournalContents c = ParseJournal(bytes, size);
    if (!c.headerOk && !c.changes.empty())
        std::abort();
    // Onto the header's own text, and onto a file of the length it names
    // (never more than the input: a hostile length must not make the
    // fuzzer allocate gigabytes).
    const std::string file(static_cast<size_t>(std::min<uint64_t>(c.header.baseLength, size)), 'G');
    for (int onto = 0; onto < 2; ++onto) {
        const JournalRecovery r = RecoverJournal(c, file.data(), file.size(), onto == 0, 1u << 24);
        if (r.applied > r.total)
            std::abort();
        if (r.base == JournalRecovery::Nothing && (r.applied != 0 || !r.text.empty()))
            std::abort();
        if (r.complete && (c.damaged || r.applied != r.total))
            std::abort();
    }
    return 0;
}
