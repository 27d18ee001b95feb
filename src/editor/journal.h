// The recovery journal: every change made to the open document, written in
// the background to a file in the user's state folder, so that the text can
// be rebuilt after the program was ended from outside (a power cut, a kill,
// the desktop going away). Nothing here needs a window.
//
// A journal file is a header followed by records, little-endian throughout:
//   header  "VELDOJ\r\n", u16 version, u16 flags (1: the whole text follows),
//           u32 name length, name bytes, the file's stamp (u8 exists, u64
//           device, inode, size, i64 seconds, nanoseconds), u64 hash and u64
//           length of the bytes loaded, i64 time (ms), [u64 length, text],
//           u32 CRC32C of all of it
//   record  u8 kind, u64 sequence (1, 2, ...), i64 time (ms), u64 position,
//           u64 length, payload, u32 CRC32C of the record before it
//           'I' insert: payload the length inserted bytes
//           'D' delete: payload the u32 CRC32C of the deleted bytes
//           'P' a save in place begins: payload (length bytes) u32 length and
//               the file's name, then the name of the copy of its old bytes
//           'C' that save finished: no payload
//           'M' the changes since the last 'M' are one whole action: in a
//               journal with flag 2, changes after the last one are dropped
//           'S' a save begins: position the hash, length the length of the
//               bytes it writes; no payload
// A save starts the file afresh: it is emptied and gets a new header.
#pragma once

#include "editor/docfile.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>
#include <vector>

uint32_t Crc32c(const void* data, size_t len, uint32_t crc = 0);

// Texts up to this size are kept whole in the header, so that the journal
// alone rebuilds them when their file changed or went.
constexpr unsigned long long kJournalWholeTextLimit = 1ull << 20;

struct JournalHeader
{
    std::string name;  // the file's name as bytes; empty for a new document
    FileStamp stamp;
    uint64_t baseHash = 0;
    uint64_t baseLength = 0;
    int64_t time = 0;  // ms since the epoch
    bool hasText = false;
    bool marked = false;  // whole actions end in 'M' records (flag 2)
    std::string text;  // the loaded bytes when hasText
};

struct JournalChange
{
    char kind = 0;  // 'I' or 'D'
    uint64_t seq = 0;
    int64_t time = 0;
    uint64_t pos = 0;
    uint64_t len = 0;
    std::string bytes;      // inserted bytes
    uint32_t deletedCrc = 0;
};

struct JournalContents
{
    bool headerOk = false;
    JournalHeader header;
    std::vector<JournalChange> changes;
    // A save in place that began and never finished.
    bool unfinishedSave = false;
    std::string saveTarget;
    std::string keptCopy;
    // A save that began after the last change, with its bytes' hash and
    // length: a file that holds them has every change.
    bool saving = false;
    uint64_t savingHash = 0;
    uint64_t savingLength = 0;
    // Whether reading stopped before the end (a record cut short, a bad
    // checksum, a sequence out of step), and the time of the last whole
    // record before that point (of the header when there is none).
    bool damaged = false;
    uint64_t damageOffset = 0;
    int64_t lastGoodTime = 0;
};

std::string EncodeJournalHeader(const JournalHeader& header);
void AppendInsertRecord(std::string& out, uint64_t seq, int64_t time, uint64_t pos, const char* data, size_t len);
void AppendDeleteRecord(std::string& out, uint64_t seq, int64_t time, uint64_t pos, uint64_t len, uint32_t crc);
void AppendSaveIntentRecord(std::string& out, uint64_t seq, int64_t time, const std::string& target,
                            const std::string& copy);
void AppendSaveBeginsRecord(std::string& out, uint64_t seq, int64_t time, uint64_t hash, uint64_t length);
void AppendMarkRecord(std::string& out, uint64_t seq, int64_t time);
void AppendSaveDoneRecord(std::string& out, uint64_t seq, int64_t time);

// Reads every whole record; never trusts a length beyond the bytes given.
JournalContents ParseJournal(const char* data, size_t len);

// Applies changes to base, every one that fits, in order. A change fits
// when its position lies within the text and, for a delete, the deleted
// bytes have the recorded checksum; the first one that does not stops the
// replay. Returns how many were applied; out holds the text after them.
size_t ReplayChanges(const char* base, size_t baseLen, const std::vector<JournalChange>& changes,
                     std::string& out, unsigned long long maxLength = ~0ull);

// Milliseconds since the epoch, the journal's clock.
int64_t JournalNow();

// The folder journals live in: $XDG_STATE_HOME/veldo (an absolute one only),
// else ~/.local/state/veldo, made 0700 where missing. Empty, with the reason
// in why, when it can't be made or is not the user's own alone.
std::string JournalFolder(std::string& why);

// Whether an open file descriptor is a regular file of this user's that no
// one else may read or write; why tells otherwise.
bool JournalFileIsPrivate(int fd, std::string& why);

// The journal of one document, written by a thread of its own. The calls
// that record changes only append to memory (no system call, no lock); Mark
// hands what came since the last Mark to the thread, which writes and
// flushes it within a fraction of a second. Marked only between whole
// actions of the user, the file never ends half way through one: a line-end
// conversion killed part-way comes back as the text before it, not a mix.
class JournalWriter
{
public:
    // Makes a new journal file in folder, locked for as long as the writer
    // lives. Null, with the reason in why, when it can't.
    static std::unique_ptr<JournalWriter> Create(const std::string& folder, std::string& why);
    // Stops the thread after writing what is pending; the file stays. Not
    // in a forked child (see Ours).
    ~JournalWriter();

    JournalWriter(const JournalWriter&) = delete;
    JournalWriter& operator=(const JournalWriter&) = delete;

    // False in a child forked from the process that made the writer: there
    // it records nothing to disk, and must not be destroyed either (the
    // parent's thread may have been waiting on its conditions at the fork).
    bool Ours() const;

    const std::string& Path() const { return m_path; }

    // Starts the journal afresh on the document described by header.
    void Begin(const JournalHeader& header);
    void Insert(uint64_t pos, const char* data, size_t len);
    void Delete(uint64_t pos, uint64_t len, uint32_t crc);
    void SaveIntent(const std::string& target, const std::string& copy);
    void SaveDone();
    void SaveBegins(uint64_t hash, uint64_t length);
    // The changes recorded so far are one whole action: they may go to disk.
    void Mark();

    // Writes and flushes everything recorded so far, waiting for it. False
    // when the journal could not be written (see Failed).
    bool Sync();
    // Whether writing failed; why receives the system's reason.
    bool Failed(std::string* why = nullptr) const;
    // Changes recorded since the last Begin.
    uint64_t Changes() const { return m_changes; }

    // Stops writing and removes the file.
    void Remove();

private:
    JournalWriter(int fd, std::string path);
    void Run();
    void Append(const std::string& bytes);

    int m_fd;
    const std::string m_path;
    const pid_t m_owner;  // the process whose thread writes
    uint64_t m_seq = 0;  // GUI thread only
    uint64_t m_changes = 0;
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::string m_open;  // GUI thread only: changes not yet marked
    std::string m_pending;
    bool m_restart = false;
    bool m_urgent = false;
    bool m_stop = false;
    uint64_t m_queued = 0;   // appends so far
    uint64_t m_written = 0;  // appends durable so far
    std::atomic<bool> m_failed{false};
    std::string m_why;
    std::thread m_thread;
};

// A journal found in the folder that no running program holds: opened and
// locked, so that no other program offers it meanwhile.
struct FoundJournal
{
    std::string path;
    int fd = -1;
    JournalContents contents;
};

// Every journal in folder left by a program no longer running. The caller
// owns each fd (close it, or Discard the journal).
std::vector<FoundJournal> FindLeftJournals(const std::string& folder);
void DiscardJournal(FoundJournal& found);
void ReleaseJournal(FoundJournal& found);

// What a journal gives back, put onto the text it was made for.
struct JournalRecovery
{
    enum Base
    {
        OntoFile,  // the file still holds the loaded bytes: the changes go on it
        Unnamed,   // the file changed or went, but the journal holds the whole text
        Saved,     // a save cut short after its text was in place: nothing is lost
        Nothing    // the file changed or went, and there is nothing to build on
    };
    Base base = Nothing;
    std::string text;
    size_t applied = 0;
    size_t total = 0;
    // Whether every change recorded was applied; otherwise nothing after
    // lostFrom (ms since the epoch) could be recovered.
    bool complete = false;
    int64_t lostFrom = 0;
};

// fileBytes: what the journal's file holds now, or null when it is gone.
JournalRecovery RecoverJournal(const JournalContents& contents, const char* fileBytes, size_t fileLen,
                               bool fileExists, unsigned long long maxLength = ~0ull);

// Copies of a file's old bytes that a save in place keeps until the new ones
// are on disk (.NAME.old-XXXXXX beside it, NAME.old-XXXXXX in the cache
// folder): one still there means that save never finished.
std::vector<std::string> KeptCopiesOf(const std::string& target);
// Whether a running program's journal (one whose lock is held) is for target.
bool JournalInUseFor(const std::string& folder, const std::string& target);
// Writes the copy's bytes over target in place and removes the copy.
bool PutBackKeptCopy(const std::string& copy, const std::string& target, std::string& why);
