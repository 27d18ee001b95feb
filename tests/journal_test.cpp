// The recovery journal without a window: its format, reading damaged and
// cut journals, replaying onto the right text only, the writer and its
// file's privacy.
#include "editor/contenthash.h"
#include "editor/journal.h"

#include "account_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <thread>
#include <random>
#include <sstream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A private state folder for the case, as the environment names it.
class JournalFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char name[] = "/tmp/veldo-journal-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(name));
        m_root = name;
        const char* old = std::getenv("XDG_STATE_HOME");
        m_hadOld = old != nullptr;
        if (old)
            m_old = old;
        setenv("XDG_STATE_HOME", (m_root + "/state").c_str(), 1);
    }
    void TearDown() override
    {
        if (m_hadOld)
            setenv("XDG_STATE_HOME", m_old.c_str(), 1);
        else
            unsetenv("XDG_STATE_HOME");
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }
    std::string m_root;
    std::string m_old;
    bool m_hadOld = false;
};

// A recorded session: a base text, a header for it, and changes made to a
// model of the text; after[k] is the text after the first k changes.
struct Session
{
    std::string base;
    JournalHeader header;
    std::vector<JournalChange> changes;
    std::vector<std::string> after;
    std::string bytes;              // the journal as written
    std::vector<size_t> recordEnds;  // where each record ends in bytes
};

Session RecordSession(unsigned seed, size_t baseLen, int steps)
{
    std::mt19937 rng(seed);
    Session s;
    for (size_t i = 0; i < baseLen; ++i)
        s.base.push_back("G01 X1.5\n(;)%\r"[rng() % 14]);
    s.header.name = "/tmp/part.ngc";
    s.header.stamp.known = s.header.stamp.exists = true;
    s.header.stamp.size = baseLen;
    s.header.stamp.modifiedSec = 1700000000;
    s.header.baseHash = ContentHash::Of(s.base.data(), s.base.size());
    s.header.baseLength = baseLen;
    s.header.time = 1000;
    s.bytes = EncodeJournalHeader(s.header);
    std::string text = s.base;
    s.after.push_back(text);
    for (int k = 0; k < steps; ++k) {
        JournalChange c;
        c.seq = static_cast<uint64_t>(k) + 1;
        c.time = 2000 + k;
        if (text.empty() || rng() % 3 != 0) {
            c.kind = 'I';
            c.pos = rng() % (text.size() + 1);
            const size_t n = rng() % 5 == 0 ? 0 : 1 + rng() % 20;
            for (size_t i = 0; i < n; ++i)
                c.bytes.push_back(static_cast<char>(rng() % 256));
            c.len = n;
            text.insert(static_cast<size_t>(c.pos), c.bytes);
            AppendInsertRecord(s.bytes, c.seq, c.time, c.pos, c.bytes.data(), c.bytes.size());
        } else {
            c.kind = 'D';
            c.pos = rng() % text.size();
            c.len = 1 + rng() % std::min<size_t>(30, text.size() - c.pos);
            c.deletedCrc = Crc32c(text.data() + c.pos, c.len);
            text.erase(static_cast<size_t>(c.pos), static_cast<size_t>(c.len));
            AppendDeleteRecord(s.bytes, c.seq, c.time, c.pos, c.len, c.deletedCrc);
        }
        s.recordEnds.push_back(s.bytes.size());
        s.changes.push_back(c);
        s.after.push_back(text);
    }
    return s;
}

}  // namespace

TEST(JournalFormat, Crc32cKnownValues)
{
    // The standard check value of CRC-32C, and the same in pieces.
    EXPECT_EQ(0xE3069283u, Crc32c("123456789", 9));
    EXPECT_EQ(0xE3069283u, Crc32c("6789", 4, Crc32c("12345", 5)));
    EXPECT_EQ(0u, Crc32c("", 0));
    std::string big(1000, 'x');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7);
    EXPECT_EQ(Crc32c(big.data(), big.size()), Crc32c(big.data() + 3, 997, Crc32c(big.data(), 3)));
}

TEST(JournalFormat, RoundTripOfEveryKind)
{
    JournalHeader h;
    h.name = std::string("/tmp/\xE4 odd\nname.ngc");
    h.stamp.known = h.stamp.exists = true;
    h.stamp.device = 0x1234567890ull;
    h.stamp.inode = 42;
    h.stamp.size = 3;
    h.stamp.modifiedSec = 1700000001;
    h.stamp.modifiedNsec = 999999999;
    h.baseHash = 0xFEDCBA9876543210ull;
    h.baseLength = 3;
    h.time = 1234567;
    h.hasText = true;
    h.text = std::string("a\0b", 3);
    std::string bytes = EncodeJournalHeader(h);
    AppendInsertRecord(bytes, 1, 10, 1, "\0\xff", 2);
    AppendDeleteRecord(bytes, 2, 11, 0, 2, Crc32c("a\0", 2));
    AppendSaveIntentRecord(bytes, 3, 12, "/tmp/x.ngc", "/tmp/.x.ngc.old-AbCdEf");

    JournalContents c = ParseJournal(bytes.data(), bytes.size());
    ASSERT_TRUE(c.headerOk);
    EXPECT_FALSE(c.damaged);
    EXPECT_EQ(h.name, c.header.name);
    EXPECT_TRUE(c.header.stamp == h.stamp);
    EXPECT_EQ(h.baseHash, c.header.baseHash);
    EXPECT_EQ(h.baseLength, c.header.baseLength);
    EXPECT_EQ(h.time, c.header.time);
    EXPECT_TRUE(c.header.hasText);
    EXPECT_EQ(h.text, c.header.text);
    ASSERT_EQ(2u, c.changes.size());
    EXPECT_EQ('I', c.changes[0].kind);
    EXPECT_EQ(std::string("\0\xff", 2), c.changes[0].bytes);
    EXPECT_EQ(1u, c.changes[0].pos);
    EXPECT_EQ('D', c.changes[1].kind);
    EXPECT_EQ(2u, c.changes[1].len);
    EXPECT_EQ(11, c.changes[1].time);
    EXPECT_TRUE(c.unfinishedSave);
    EXPECT_EQ("/tmp/x.ngc", c.saveTarget);
    EXPECT_EQ("/tmp/.x.ngc.old-AbCdEf", c.keptCopy);
    EXPECT_EQ(12, c.lastGoodTime);

    std::string out;
    EXPECT_EQ(2u, ReplayChanges(h.text.data(), h.text.size(), c.changes, out));
    EXPECT_EQ(std::string("\xff\0b", 3), out);

    AppendSaveDoneRecord(bytes, 4, 13);
    EXPECT_FALSE(ParseJournal(bytes.data(), bytes.size()).unfinishedSave);
}

// Every prefix of a journal gives exactly the records wholly inside it, and
// says it is damaged unless it ends on a record's end.
TEST(JournalFormat, CutAtEveryOffsetReplaysItsWholeRecords)
{
    const Session s = RecordSession(7, 200, 60);
    const size_t headerEnd = EncodeJournalHeader(s.header).size();
    for (size_t cut = 0; cut <= s.bytes.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        const JournalContents c = ParseJournal(s.bytes.data(), cut);
        if (cut < headerEnd) {
            ASSERT_FALSE(c.headerOk);
            ASSERT_TRUE(c.changes.empty());
            continue;
        }
        ASSERT_TRUE(c.headerOk);
        size_t whole = 0;
        while (whole < s.recordEnds.size() && s.recordEnds[whole] <= cut)
            ++whole;
        ASSERT_EQ(whole, c.changes.size());
        const bool onBoundary = cut == headerEnd || (whole > 0 && s.recordEnds[whole - 1] == cut);
        ASSERT_EQ(!onBoundary, c.damaged);
        const JournalRecovery r = RecoverJournal(c, s.base.data(), s.base.size(), true);
        ASSERT_EQ(JournalRecovery::OntoFile, r.base);
        ASSERT_EQ(whole, r.applied);
        ASSERT_EQ(s.after[whole], r.text);
        ASSERT_EQ(onBoundary, r.complete);
        if (!onBoundary) {
            ASSERT_EQ(whole ? s.changes[whole - 1].time : s.header.time, r.lostFrom);
        }
    }
}

// The piece list against a plain string, on long random sessions.
TEST(JournalFormat, ReplayMatchesTheTextItWasRecordedOn)
{
    for (unsigned seed : {1u, 2u, 3u}) {
        const Session s = RecordSession(seed, seed == 3 ? 0 : 5000, 3000);
        const JournalContents c = ParseJournal(s.bytes.data(), s.bytes.size());
        std::string out;
        ASSERT_EQ(s.changes.size(), ReplayChanges(s.base.data(), s.base.size(), c.changes, out)) << seed;
        EXPECT_EQ(s.after.back(), out) << seed;
    }
}

// A line-end conversion of a large program is one change per line, run
// after run over the same text, front to back and, undone, back to front;
// each run leaves a piece per line. Replayed, every change costs a step:
// a replay that shifted the pieces behind each change took minutes here.
TEST(JournalFormat, RunsOfLineEndChangesReplayInTime)
{
    const size_t lines = 300000;
    std::string lf;
    for (size_t i = 0; i < lines; ++i)
        lf += "N" + std::to_string(i * 10) + " G1 X" + std::to_string(i % 997) + "\n";
    std::string crlf;
    for (char ch : lf)
        crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);

    // Where each line end is in the text with LF ends; the k-th line end
    // sits k bytes later once the k lines before it end in CRLF.
    std::vector<uint64_t> ends;
    for (size_t i = 0; i < lf.size(); ++i)
        if (lf[i] == '\n')
            ends.push_back(i);
    std::vector<JournalChange> changes;
    const uint32_t crOnly = Crc32c("\r", 1);
    auto insertCr = [&](size_t k) {
        JournalChange c;
        c.kind = 'I';
        c.pos = ends[k] + k;
        c.len = 1;
        c.bytes = "\r";
        changes.push_back(c);
    };
    // To CRLF front to back, back to LF front to back, to CRLF again back
    // to front (as undoing the second run does).
    for (size_t k = 0; k < lines; ++k)
        insertCr(k);
    for (size_t k = 0; k < lines; ++k) {
        JournalChange c;
        c.kind = 'D';
        c.pos = ends[k];
        c.len = 1;
        c.deletedCrc = crOnly;
        changes.push_back(c);
    }
    for (size_t k = lines; k-- > 0;) {
        JournalChange c;
        c.kind = 'I';
        c.pos = ends[k];
        c.len = 1;
        c.bytes = "\r";
        changes.push_back(c);
    }

    std::string out;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(changes.size(), ReplayChanges(lf.data(), lf.size(), changes, out));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(out == crlf) << out.size() << " bytes, not the " << crlf.size() << " of the CRLF text";
    // Well under a second on a loaded machine; the deadline only tells a
    // replay that grows with the square of the changes from one that does not.
    EXPECT_LT(took, std::chrono::seconds(10));
}

// A record that is damaged or does not fit the text stops the replay at
// that record; everything before it is kept.
TEST(JournalFormat, DamagedRecordsStopTheReplayAtThem)
{
    const Session s = RecordSession(11, 100, 10);
    const size_t start5 = s.recordEnds[4];  // record 6 begins here
    struct Case
    {
        const char* what;
        std::function<void(std::string&)> damage;
        size_t expectApplied;
        bool structural;
    };
    const std::vector<Case> cases = {
        {"a flipped payload byte", [&](std::string& b) { b[s.recordEnds[5] - 6] ^= 0x40; }, 5, true},
        {"a flipped checksum", [&](std::string& b) { b[s.recordEnds[5] - 1] ^= 1; }, 5, true},
        {"an unknown kind", [&](std::string& b) { b[start5] = 'Z'; }, 5, true},
        {"a sequence number skipped",
         [&](std::string& b) {
             std::string rest;
             AppendInsertRecord(rest, 7, 1, 0, "x", 1);
             b = b.substr(0, start5) + rest;
         },
         5, true},
        {"a length beyond the journal",
         [&](std::string& b) {
             std::string rest;
             AppendInsertRecord(rest, 6, 1, 0, "x", 1);
             rest[1 + 8 + 8 + 8 + 7] = '\x7f';
             b = b.substr(0, start5) + rest;
         },
         5, true},
        {"an insert beyond the text's end",
         [&](std::string& b) {
             std::string rest;
             AppendInsertRecord(rest, 6, 1, s.after[5].size() + 1, "x", 1);
             b = b.substr(0, start5) + rest;
         },
         5, false},
        {"a delete of other bytes than were there",
         [&](std::string& b) {
             std::string rest;
             AppendDeleteRecord(rest, 6, 1, 0, 3, Crc32c(s.after[5].data(), 3) ^ 1);
             b = b.substr(0, start5) + rest;
         },
         5, false},
        {"a delete past the text's end",
         [&](std::string& b) {
             std::string rest;
             AppendDeleteRecord(rest, 6, 1, 1, s.after[5].size(), 0);
             b = b.substr(0, start5) + rest;
         },
         5, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::string bytes = s.bytes;
        k.damage(bytes);
        const JournalContents c = ParseJournal(bytes.data(), bytes.size());
        EXPECT_EQ(k.structural, c.damaged);
        const JournalRecovery r = RecoverJournal(c, s.base.data(), s.base.size(), true);
        EXPECT_EQ(k.expectApplied, r.applied);
        EXPECT_EQ(s.after[k.expectApplied], r.text);
        EXPECT_FALSE(r.complete);
        EXPECT_EQ(k.structural ? s.changes[4].time : 1, r.lostFrom);
    }
}

// Changes go onto the file only when it holds the very bytes they were made
// to; otherwise onto the whole text the journal kept, or nowhere.
TEST(JournalFormat, NeverReplayedOntoAChangedFile)
{
    const Session s = RecordSession(5, 50, 8);
    std::string changed = s.base;
    changed[10] ^= 1;
    JournalContents named = ParseJournal(s.bytes.data(), s.bytes.size());
    JournalContents whole = named;
    whole.header.hasText = true;
    whole.header.text = s.base;
    JournalContents unnamed = whole;
    unnamed.header.name.clear();
    struct Case
    {
        const char* what;
        const JournalContents* journal;
        const std::string* file;  // null: gone
        JournalRecovery::Base expect;
    };
    const std::string longer = s.base + "x";
    // Typed into a program that did not exist yet, under its name.
    const Session fresh = RecordSession(5, 0, 8);
    JournalContents newProgram = ParseJournal(fresh.bytes.data(), fresh.bytes.size());
    newProgram.header.stamp.exists = false;
    newProgram.header.hasText = true;
    const std::string madeSince = "G0\n";
    // Ended during a save, after every change: the file may hold the saved
    // bytes already, or still the loaded ones.
    std::string savingBytes = s.bytes;
    const std::string& saved = s.after.back();
    AppendSaveBeginsRecord(savingBytes, s.changes.size() + 1, 99, ContentHash::Of(saved.data(), saved.size()),
                           saved.size());
    const JournalContents saving = ParseJournal(savingBytes.data(), savingBytes.size());
    ASSERT_FALSE(saving.damaged);
    const std::vector<Case> cases = {
        {"file as loaded", &named, &s.base, JournalRecovery::OntoFile},
        {"one bit changed", &named, &changed, JournalRecovery::Nothing},
        {"grown", &named, &longer, JournalRecovery::Nothing},
        {"gone", &named, nullptr, JournalRecovery::Nothing},
        {"changed, whole text kept", &whole, &changed, JournalRecovery::Unnamed},
        {"gone, whole text kept", &whole, nullptr, JournalRecovery::Unnamed},
        {"a new document", &unnamed, &s.base, JournalRecovery::Unnamed},
        {"a new program, still not there", &newProgram, nullptr, JournalRecovery::OntoFile},
        {"a new program, made since", &newProgram, &madeSince, JournalRecovery::Unnamed},
        {"saving, the file saved", &saving, &saved, JournalRecovery::Saved},
        {"saving, the file still as loaded", &saving, &s.base, JournalRecovery::OntoFile},
        {"saving, the file changed", &saving, &changed, JournalRecovery::Nothing},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const JournalRecovery r = RecoverJournal(*k.journal, k.file ? k.file->data() : nullptr,
                                                 k.file ? k.file->size() : 0, k.file != nullptr);
        EXPECT_EQ(k.expect, r.base);
        if (k.expect == JournalRecovery::Nothing) {
            EXPECT_EQ(0u, r.applied);
            EXPECT_TRUE(r.text.empty());
        } else {
            EXPECT_EQ(k.journal == &newProgram ? fresh.after.back() : s.after.back(), r.text);
            EXPECT_TRUE(r.complete);
        }
    }
}

TEST_F(JournalFolderTest, WriterRecordsLocksAndRemoves)
{
    std::string why;
    const std::string folder = JournalFolder(why);
    ASSERT_FALSE(folder.empty()) << why;
    EXPECT_EQ(m_root + "/state/veldo", folder);
    struct stat st;
    ASSERT_EQ(0, stat(folder.c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 07777);

    const mode_t oldMask = umask(0);  // the file is private whatever the umask
    std::unique_ptr<JournalWriter> w = JournalWriter::Create(folder, why);
    umask(oldMask);
    ASSERT_TRUE(w) << why;
    ASSERT_EQ(0, stat(w->Path().c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);

    const Session s = RecordSession(3, 40, 30);
    w->Begin(s.header);
    for (const JournalChange& c : s.changes) {
        if (c.kind == 'I')
            w->Insert(c.pos, c.bytes.data(), c.bytes.size());
        else
            w->Delete(c.pos, c.len, c.deletedCrc);
    }
    ASSERT_TRUE(w->Sync());
    EXPECT_EQ(s.changes.size(), w->Changes());
    std::string bytes = ReadAll(w->Path());
    JournalContents c = ParseJournal(bytes.data(), bytes.size());
    ASSERT_TRUE(c.headerOk);
    EXPECT_FALSE(c.damaged);
    EXPECT_EQ(s.after.back(), RecoverJournal(c, s.base.data(), s.base.size(), true).text);

    // In use: no one else finds it; nor may anyone take its lock.
    EXPECT_TRUE(FindLeftJournals(folder).empty());
    const int other = open(w->Path().c_str(), O_RDONLY);
    EXPECT_NE(0, flock(other, LOCK_EX | LOCK_NB));
    close(other);

    // Started afresh: the old records are gone, the new header stands.
    JournalHeader fresh = s.header;
    fresh.name = "/tmp/saved.ngc";
    w->Begin(fresh);
    w->Insert(0, "N1", 2);
    ASSERT_TRUE(w->Sync());
    bytes = ReadAll(w->Path());
    c = ParseJournal(bytes.data(), bytes.size());
    EXPECT_EQ("/tmp/saved.ngc", c.header.name);
    ASSERT_EQ(1u, c.changes.size());
    EXPECT_EQ(1u, c.changes[0].seq);

    // Left by a program gone (the writer ends without removing it).
    const std::string path = w->Path();
    w.reset();
    std::vector<FoundJournal> found = FindLeftJournals(folder);
    ASSERT_EQ(1u, found.size());
    EXPECT_EQ(path, found[0].path);
    EXPECT_EQ(1u, found[0].contents.changes.size());
    // Held while offered: a second program does not offer it as well.
    EXPECT_TRUE(FindLeftJournals(folder).empty());
    DiscardJournal(found[0]);
    EXPECT_TRUE(fs::is_empty(folder));

    w = JournalWriter::Create(folder, why);
    ASSERT_TRUE(w);
    w->Remove();
    EXPECT_TRUE(fs::is_empty(folder));
}

// Within a second of a change it is on disk, without anyone asking.
TEST_F(JournalFolderTest, ChangesReachTheDiskUnasked)
{
    std::string why;
    const std::string folder = JournalFolder(why);
    std::unique_ptr<JournalWriter> w = JournalWriter::Create(folder, why);
    ASSERT_TRUE(w);
    JournalHeader h;
    w->Begin(h);
    w->Insert(0, "G1", 2);
    w->Mark();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    size_t changes = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string bytes = ReadAll(w->Path());
        changes = ParseJournal(bytes.data(), bytes.size()).changes.size();
        if (changes == 1)
            break;
        std::this_thread::yield();
    }
    EXPECT_EQ(1u, changes);
}

// The writer marks each whole action: a journal cut inside one (a line-end
// conversion of many changes, ended half way) gives back the text before it,
// never a text half converted.
TEST_F(JournalFolderTest, ACutActionComesBackAsTheTextBeforeIt)
{
    std::string why;
    std::unique_ptr<JournalWriter> w = JournalWriter::Create(JournalFolder(why), why);
    ASSERT_TRUE(w);
    JournalHeader h;
    h.name = "/tmp/part.ngc";
    const std::string base = "G1\nG2\nG3\n";
    h.baseLength = base.size();
    h.baseHash = ContentHash::Of(base.data(), base.size());
    w->Begin(h);
    w->Insert(0, "N1 ", 3);
    w->Mark();  // one action: "N1 G1\nG2\nG3\n"
    // The next: every line end made CR LF, one change each.
    w->Insert(5, "\r", 1);
    w->Insert(9, "\r", 1);
    w->Insert(13, "\r", 1);
    ASSERT_TRUE(w->Sync());
    const std::string bytes = ReadAll(w->Path());
    w->Remove();
    const JournalContents whole = ParseJournal(bytes.data(), bytes.size());
    ASSERT_EQ(4u, whole.changes.size());
    EXPECT_EQ("N1 G1\r\nG2\r\nG3\r\n", RecoverJournal(whole, base.data(), base.size(), true).text);
    // Every cut inside the second action leaves the first one whole.
    bool cutInside = false;
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        const JournalContents c = ParseJournal(bytes.data(), cut);
        if (!c.headerOk)
            continue;
        const JournalRecovery r = RecoverJournal(c, base.data(), base.size(), true);
        SCOPED_TRACE("cut at " + std::to_string(cut));
        EXPECT_TRUE(r.text == base || r.text == "N1 G1\nG2\nG3\n") << r.text;
        cutInside = cutInside || r.text == "N1 G1\nG2\nG3\n";
    }
    EXPECT_TRUE(cutInside);
}

// A child forked from the program (as the tests make one to act as another
// user) has the writer but not its thread: nothing it does may wait for that
// thread or touch the parent's journal.
TEST_F(JournalFolderTest, AForkedChildLeavesItsParentsJournalAlone)
{
    std::string why;
    const std::string folder = JournalFolder(why);
    std::unique_ptr<JournalWriter> w = JournalWriter::Create(folder, why);
    ASSERT_TRUE(w);
    w->Begin(JournalHeader());
    w->Insert(0, "G1", 2);
    ASSERT_TRUE(w->Sync());
    const pid_t pid = fork();
    if (pid == 0) {
        w->Insert(2, "X", 1);
        const bool synced = w->Sync();
        w->Remove();
        const bool ours = w->Ours();
        // Left undestroyed, as the editor leaves it.
        w.release();
        _exit(synced ? 3 : ours ? 4 : 0);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string bytes = ReadAll(w->Path());
    const JournalContents c = ParseJournal(bytes.data(), bytes.size());
    ASSERT_EQ(1u, c.changes.size());
    EXPECT_EQ("G1", c.changes[0].bytes);
    w->Insert(2, "Y", 1);
    EXPECT_TRUE(w->Sync());
}

// A file-size limit stands for a full disk: writing fails, says why, and
// recording goes on costing nothing.
TEST_F(JournalFolderTest, AFailedWriteIsReported)
{
    std::string why;
    const std::string folder = JournalFolder(why);
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        FileSizeLimit limit(4096);
        std::unique_ptr<JournalWriter> w = JournalWriter::Create(folder, why);
        if (!w)
            _exit(2);
        w->Begin(JournalHeader());
        const std::string big(10000, 'x');
        w->Insert(0, big.data(), big.size());
        if (w->Sync())
            _exit(3);
        std::string reason;
        if (!w->Failed(&reason) || reason.find("too large") == std::string::npos)
            _exit(4);
        w->Insert(0, "x", 1);
        w->Remove();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A save in place cut short: its copy of the old bytes is found beside the
// file and in the cache folder, put back over the very file (its other name
// sees it too), and left alone while a running program's journal names it.
TEST_F(JournalFolderTest, AKeptCopyIsFoundAndPutBack)
{
    const std::string work = m_root + "/work";
    ASSERT_TRUE(fs::create_directories(work));
    setenv("XDG_CACHE_HOME", (m_root + "/cache").c_str(), 1);
    ASSERT_TRUE(fs::create_directories(m_root + "/cache/veldo"));
    const std::string target = work + "/part.ngc";
    const std::string old = "N10 G00 X0\nN20 G01 X1 F300\nN30 M30\n";
    {
        std::ofstream(target, std::ios::binary) << "GGGG";
        std::ofstream(work + "/.part.ngc.old-a1B2c3", std::ios::binary) << old;
        std::ofstream(m_root + "/cache/veldo/part.ngc.old-z9Y8x7", std::ios::binary) << old;
        std::ofstream(work + "/.other.ngc.old-a1B2c3", std::ios::binary) << "not this one";
    }
    ASSERT_EQ(0, link(target.c_str(), (work + "/second-name.ngc").c_str()));
    const std::vector<std::string> copies = KeptCopiesOf(target);
    ASSERT_EQ(2u, copies.size());
    EXPECT_EQ(m_root + "/cache/veldo/part.ngc.old-z9Y8x7", copies[0]);
    EXPECT_EQ(work + "/.part.ngc.old-a1B2c3", copies[1]);

    std::string why;
    ASSERT_TRUE(PutBackKeptCopy(copies[1], target, why)) << why;
    EXPECT_EQ(old, ReadAll(target));
    EXPECT_EQ(old, ReadAll(work + "/second-name.ngc"));
    EXPECT_FALSE(fs::exists(copies[1]));
    EXPECT_EQ(1u, KeptCopiesOf(target).size());
    unsetenv("XDG_CACHE_HOME");

    const std::string folder = JournalFolder(why);
    std::unique_ptr<JournalWriter> w = JournalWriter::Create(folder, why);
    ASSERT_TRUE(w);
    JournalHeader h;
    h.name = target;
    w->Begin(h);
    ASSERT_TRUE(w->Sync());
    EXPECT_TRUE(JournalInUseFor(folder, target));
    EXPECT_FALSE(JournalInUseFor(folder, work + "/part.ng"));
    EXPECT_FALSE(JournalInUseFor(folder, work + "/second-name.ngc"));
    w.reset();  // the program ended: its lock went with it
    EXPECT_FALSE(JournalInUseFor(folder, target));
}

// Journals and folders that anyone else could read or has made are refused.
TEST_F(JournalFolderTest, OthersFoldersAndFilesAreRefused)
{
    std::string why;
    const std::string folder = JournalFolder(why);
    ASSERT_FALSE(folder.empty());
    std::unique_ptr<JournalWriter> w = JournalWriter::Create(folder, why);
    ASSERT_TRUE(w);
    w->Begin(JournalHeader());
    ASSERT_TRUE(w->Sync());
    const std::string path = w->Path();
    w.reset();

    chmod(path.c_str(), 0644);
    EXPECT_TRUE(FindLeftJournals(folder).empty()) << "a journal others may read";
    chmod(path.c_str(), 0600);
    chmod(folder.c_str(), 0755);
    EXPECT_TRUE(JournalFolder(why).empty());
    EXPECT_NE(std::string::npos, why.find("other users")) << why;
    EXPECT_TRUE(FindLeftJournals(folder).empty()) << "a folder others may read";
    chmod(folder.c_str(), 0700);
    EXPECT_EQ(1u, FindLeftJournals(folder).size());

    // Relative state homes are not used.
    setenv("XDG_STATE_HOME", "relative/state", 1);
    setenv("HOME", m_root.c_str(), 1);
    EXPECT_EQ(m_root + "/.local/state/veldo", JournalFolder(why)) << why;

    Account nobody;
    const std::string skip = FindNobody(nobody);
    if (!skip.empty()) {
        std::cout << "[ skipped part ] " << skip << "\n";
        return;
    }
    // Root's folder and journal, as seen by another user whose state home
    // points there.
    chmod(m_root.c_str(), 0755);
    chmod((m_root + "/state").c_str(), 0755);
    std::string out;
    ASSERT_TRUE(RunAs(nobody,
                      [&] {
                          std::string reason;
                          setenv("XDG_STATE_HOME", (m_root + "/state").c_str(), 1);
                          std::string r;
                          r += JournalFolder(reason).empty() ? "refused:" + reason : std::string("used");
                          r += FindLeftJournals(folder).empty() ? " none" : " found";
                          return r;
                      },
                      out));
    EXPECT_NE(std::string::npos, out.find("refused:")) << out;
    EXPECT_NE(std::string::npos, out.find("another user")) << out;
    EXPECT_NE(std::string::npos, out.find(" none")) << out;
}
