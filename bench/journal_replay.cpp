// journal_replay PROGRAM REPETITIONS
//
// The recovery at the next start: a journal of 10,000 changes spread over
// the whole program (typing, deletions, a few pastes) read and replayed onto
// the program's bytes, hash check included; beside it the floor of copying
// the bytes once, which any recovered text costs.
#include "editor/contenthash.h"
#include "editor/journal.h"
#include "figures.h"

#include <fstream>
#include <random>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: journal_replay PROGRAM REPETITIONS\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string base((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const int reps = std::max(1, std::atoi(argv[2]));

    JournalHeader h;
    h.name = argv[1];
    h.baseLength = base.size();
    h.baseHash = ContentHash::Of(base.data(), base.size());
    std::string journal = EncodeJournalHeader(h);
    std::mt19937 rng(7);
    uint64_t length = base.size();
    // Only lengths are followed: a deletion's checksum needs the bytes, so
    // deletions are checked against the text as the replay makes it, built
    // here once by the same replay.
    std::vector<JournalChange> changes;
    std::string text = base;
    for (uint64_t seq = 1; seq <= 10000; ++seq) {
        JournalChange c;
        c.seq = seq;
        c.pos = rng() % (length + 1);
        if (rng() % 3 == 0 && length > 0) {
            c.kind = 'D';
            c.len = std::min<uint64_t>(1 + rng() % 40, length - c.pos);
            if (c.len == 0)
                continue;
            c.deletedCrc = Crc32c(text.data() + c.pos, static_cast<size_t>(c.len));
            text.erase(static_cast<size_t>(c.pos), static_cast<size_t>(c.len));
            AppendDeleteRecord(journal, seq, 0, c.pos, c.len, c.deletedCrc);
            length -= c.len;
        } else {
            c.kind = 'I';
            c.bytes = seq % 1000 == 0 ? std::string(64 << 10, 'G') : "G01 X1.5 ";
            c.len = c.bytes.size();
            text.insert(static_cast<size_t>(c.pos), c.bytes);
            AppendInsertRecord(journal, seq, 0, c.pos, c.bytes.data(), c.bytes.size());
            length += c.len;
        }
    }

    std::vector<double> replay, copy;
    for (int r = 0; r < reps; ++r) {
        double t = bench::Now();
        const JournalContents contents = ParseJournal(journal.data(), journal.size());
        const JournalRecovery rec = RecoverJournal(contents, base.data(), base.size(), true);
        replay.push_back(bench::Now() - t);
        if (!rec.complete || rec.text != text) {
            std::fprintf(stderr, "journal_replay: the replay did not give the recorded text\n");
            return 1;
        }
        t = bench::Now();
        std::string copied(base);
        copy.push_back(bench::Now() - t);
        if (copied.size() != base.size())
            return 1;
    }
    bench::Figure f;
    f.name = "journal-replay-10000-" + bench::SizeLabel(static_cast<double>(base.size()));
    f.value = bench::Median(replay);
    f.unit = "s";
    f.peerName = "floor copy-bytes";
    f.peer = bench::Median(copy);
    f.target = "<= 2 s";
    f.met = f.value <= 2;
    bench::Print(f);
    return 0;
}
