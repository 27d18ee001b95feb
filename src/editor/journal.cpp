/*
 * Keeps a checksummed log of a document's changes on disk and rebuilds the text from it after the
 * program ended early. While writing, Begin starts the log with a header, Insert and Delete gather
 * records, and Mark closes an action and hands its records to a thread that writes and syncs them.
 * Afterwards FindLeftJournals locks and parses the journals left behind, RecoverJournal picks the
 * text the changes belong to, and ReplayChanges applies them. Both halves share one layout, with a
 * sequence number and a CRC in each record, and a file lock that tells a journal in use from an
 * abandoned one.
 */
#include "editor/journal.h"

#include "editor/contenthash.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <pthread.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// ------------------------------------------------------------------ CRC32C

namespace {

// t[0] serves one byte at a time. t[s][i] is t[0][i] carried on through s further zero bytes,
// which lets CrcSoftware take eight bytes in one step.
struct CrcTable
{
    uint32_t t[8][256];
    CrcTable()
    {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            // 0u - (c & 1u) is all ones when the low bit is set and 0 otherwise, so the polynomial
            // is mixed in without a branch. For i = 0x80, seven shifts bring c to 1 and the eighth
            // leaves 0x82F63B78.
            for (int k = 0; k < 8; ++k)
                c = (c >> 1) ^ (0x82F63B78u & (0u - (c & 1u)));
            t[0][i] = c;
        }
        // A second pass, because an entry here looks up another entry of t[0], which must be
        // complete by then.
        for (uint32_t i = 0; i < 256; ++i)
            for (int s = 1; s < 8; ++s)
                t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
    }
};

// Works on the bare register; Crc32c does the inversions around it. The first byte of a word has
// seven bytes after it and goes through t[7], the last has none and goes through t[0].
uint32_t CrcSoftware(const unsigned char* p, size_t len, uint32_t c)
{
    static const CrcTable table;
    while (len >= 8) {
        uint64_t v;
        // Copied instead of read through a cast pointer, as p may stand at any address.
        std::memcpy(&v, p, 8);
        v ^= c;
        c = table.t[7][v & 0xFF] ^ table.t[6][(v >> 8) & 0xFF] ^ table.t[5][(v >> 16) & 0xFF] ^
            table.t[4][(v >> 24) & 0xFF] ^ table.t[3][(v >> 32) & 0xFF] ^ table.t[2][(v >> 40) & 0xFF] ^
            table.t[1][(v >> 48) & 0xFF] ^ table.t[0][v >> 56];
        p += 8;
        len -= 8;
    }
    while (len--)
        c = (c >> 8) ^ table.t[0][(c ^ *p++) & 0xFF];
    return c;
}

#if defined(__x86_64__)
// A deleted selection of a gigabyte is checksummed on the GUI thread: the
// processor's own instruction does it at several GB/s.
__attribute__((target("sse4.2"))) uint32_t CrcHardware(const unsigned char* p, size_t len, uint32_t c)
{
    uint64_t c64 = c;
    while (len >= 8) {
        uint64_t v;
        std::memcpy(&v, p, 8);
        c64 = __builtin_ia32_crc32di(c64, v);
        p += 8;
        len -= 8;
    }
    // The 64-bit instruction leaves its result in the low half, so the cast loses nothing.
    c = static_cast<uint32_t>(c64);
    while (len--)
        c = __builtin_ia32_crc32qi(c, *p++);
    return c;
}
#endif

}  // namespace

// The register is inverted on the way in and out, so a result passed back as crc carries on where
// it ended: the checksum of "ab" is that of "b" started with that of "a". With no bytes, crc comes
// back unchanged. PieceText::CrcAhead relies on this to run over several pieces.
uint32_t Crc32c(const void* data, size_t len, uint32_t crc)
{
    const auto* p = static_cast<const unsigned char*>(data);
    uint32_t c = ~crc;
#if defined(__x86_64__)
    // Asked of the processor once. Both ways compute the same checksum, so a journal written
    // through one is accepted through the other.
    static const bool hardware = __builtin_cpu_supports("sse4.2");
    if (hardware)
        return ~CrcHardware(p, len, c);
#endif
    return ~CrcSoftware(p, len, c);
}

// ------------------------------------------------------------------ format

namespace {

// Eight bytes with no closing zero: compare it with memcmp and sizeof, not as a C string.
const char kMagic[8] = {'V', 'E', 'L', 'D', 'O', 'J', '\r', '\n'};
// ParseJournal refuses a header with another number, so a change of the layout needs a new one.
constexpr uint16_t kVersion = 1;

// Low byte first, whatever the machine's own order: 0x0102 in 2 bytes goes out as 02 01. Bits
// above the given width are dropped.
void Put(std::string& out, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The checksum is computed before Put adds its four bytes, so it covers the range from `from` up
// to itself. Nothing may be added to the record afterwards.
void PutCrc(std::string& out, size_t from)
{
    Put(out, Crc32c(out.data() + from, out.size() - from), 4);
}

// Reads fixed fields off a byte range, failing once it would pass its end.
struct Cursor
{
    const unsigned char* p;
    size_t left;
    // Stays false once a read has failed, so a run of reads can be checked once at its end.
    bool ok = true;

    // A failed read gives 0 and moves nothing. The bytes are put together low byte first, the
    // reverse of Put.
    uint64_t Get(int bytes)
    {
        if (!ok || left < static_cast<size_t>(bytes)) {
            ok = false;
            return 0;
        }
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v |= static_cast<uint64_t>(p[i]) << (8 * i);
        p += bytes;
        left -= static_cast<size_t>(bytes);
        return v;
    }
    // Gives a pointer into the range itself, not a copy, so it lasts as long as the parsed buffer.
    // The length is compared with what is left before the pointer moves, so a wild length from a
    // damaged file fails here.
    const char* Take(uint64_t n)
    {
        if (!ok || left < n) {
            ok = false;
            return nullptr;
        }
        const char* at = reinterpret_cast<const char*>(p);
        p += n;
        left -= static_cast<size_t>(n);
        return at;
    }
};

// The part common to the records, 1 + 4 * 8 = 33 bytes. ParseJournal reads the fields in this
// order, and some kinds put other values in pos and len.
void AppendRecordHead(std::string& out, char kind, uint64_t seq, int64_t time, uint64_t pos, uint64_t len)
{
    out.push_back(kind);
    Put(out, seq, 8);
    Put(out, static_cast<uint64_t>(time), 8);
    Put(out, pos, 8);
    Put(out, len, 8);
}

}  // namespace

// Without a text the header takes 85 bytes plus the name: 16 up to the name, 65 of fixed fields
// after it, 4 of checksum. The name must stay at offset 16, where JournalInUseFor looks for it
// without parsing the rest.
std::string EncodeJournalHeader(const JournalHeader& h)
{
    std::string out(kMagic, sizeof kMagic);
    Put(out, kVersion, 2);
    Put(out, (h.hasText ? 1 : 0) | (h.marked ? 2 : 0), 2);
    Put(out, h.name.size(), 4);
    out += h.name;
    Put(out, h.stamp.exists ? 1 : 0, 1);
    Put(out, h.stamp.device, 8);
    Put(out, h.stamp.inode, 8);
    Put(out, h.stamp.size, 8);
    Put(out, static_cast<uint64_t>(h.stamp.modifiedSec), 8);
    Put(out, static_cast<uint64_t>(h.stamp.modifiedNsec), 8);
    Put(out, h.baseHash, 8);
    Put(out, h.baseLength, 8);
    Put(out, static_cast<uint64_t>(h.time), 8);
    // The text's length is written besides baseLength, and ParseJournal refuses the header when
    // the two differ.
    if (h.hasText) {
        Put(out, h.text.size(), 8);
        out += h.text;
    }
    PutCrc(out, 0);
    return out;
}

// out may already hold other records; `from` keeps the checksum to this one. Inserting "G1" takes
// 33 + 2 + 4 = 39 bytes.
void AppendInsertRecord(std::string& out, uint64_t seq, int64_t time, uint64_t pos, const char* data, size_t len)
{
    const size_t from = out.size();
    AppendRecordHead(out, 'I', seq, time, pos, len);
    out.append(data, len);
    PutCrc(out, from);
}

// The deleted bytes themselves are not kept, just their checksum, which ReplayChanges compares
// with what it is about to erase.
void AppendDeleteRecord(std::string& out, uint64_t seq, int64_t time, uint64_t pos, uint64_t len, uint32_t crc)
{
    const size_t from = out.size();
    AppendRecordHead(out, 'D', seq, time, pos, len);
    Put(out, crc, 4);
    PutCrc(out, from);
}

// One payload holds both names: the target's length in 4 bytes, the target, and the copy's name as
// the rest. With "/a/b" and "/c" the length field is 4 + 4 + 2 = 10.
void AppendSaveIntentRecord(std::string& out, uint64_t seq, int64_t time, const std::string& target,
                            const std::string& copy)
{
    const size_t from = out.size();
    AppendRecordHead(out, 'P', seq, time, 0, 4 + target.size() + copy.size());
    Put(out, target.size(), 4);
    out += target;
    out += copy;
    PutCrc(out, from);
}

// The position and length fields carry the hash and length of the text being saved. No payload
// follows, so a reader must not take len as a byte count here.
void AppendSaveBeginsRecord(std::string& out, uint64_t seq, int64_t time, uint64_t hash, uint64_t length)
{
    const size_t from = out.size();
    AppendRecordHead(out, 'S', seq, time, hash, length);
    PutCrc(out, from);
}

// Its place is what counts: ParseJournal takes the changes before it as committed.
void AppendMarkRecord(std::string& out, uint64_t seq, int64_t time)
{
    const size_t from = out.size();
    AppendRecordHead(out, 'M', seq, time, 0, 0);
    PutCrc(out, from);
}

void AppendSaveDoneRecord(std::string& out, uint64_t seq, int64_t time)
{
    const size_t from = out.size();
    AppendRecordHead(out, 'C', seq, time, 0, 0);
    PutCrc(out, from);
}

// Reads the header, then record after record until the end or the first that does not hold up.
// Damage in the header gives no contents at all; damage further on keeps what was read before it
// and notes the offset.
JournalContents ParseJournal(const char* data, size_t len)
{
    JournalContents result;
    Cursor c{reinterpret_cast<const unsigned char*>(data), len};
    const char* magic = c.Take(sizeof kMagic);
    if (!magic || std::memcmp(magic, kMagic, sizeof kMagic) != 0) {
        result.damaged = true;
        return result;
    }
    JournalHeader& h = result.header;
    const uint64_t version = c.Get(2);
    const uint64_t flags = c.Get(2);
    const uint64_t nameLen = c.Get(4);
    const char* name = c.Take(nameLen);
    if (name)
        h.name.assign(name, static_cast<size_t>(nameLen));
    h.stamp.known = true;
    h.stamp.exists = c.Get(1) != 0;
    h.stamp.device = c.Get(8);
    h.stamp.inode = c.Get(8);
    h.stamp.size = c.Get(8);
    h.stamp.modifiedSec = static_cast<long long>(c.Get(8));
    h.stamp.modifiedNsec = static_cast<long>(c.Get(8));
    h.baseHash = c.Get(8);
    h.baseLength = c.Get(8);
    h.time = static_cast<int64_t>(c.Get(8));
    h.hasText = (flags & 1) != 0;
    h.marked = (flags & 2) != 0;
    if (h.hasText) {
        const uint64_t textLen = c.Get(8);
        const char* text = c.Take(textLen);
        if (text)
            h.text.assign(text, static_cast<size_t>(textLen));
        if (textLen != h.baseLength)
            c.ok = false;
    }
    // Taken before the checksum is read, as the checksum does not cover itself.
    const size_t headerLen = len - c.left;
    const uint64_t crc = c.Get(4);
    // The fields above were filled in before the checksum had vouched for them, so on a mismatch
    // they are thrown away again.
    if (!c.ok || version != kVersion || crc != Crc32c(data, headerLen)) {
        result.header = JournalHeader();
        result.damaged = true;
        return result;
    }
    result.headerOk = true;
    result.lastGoodTime = h.time;

    // Begin sets the writer's counter to 0 and a record adds one before using it, so the first
    // after a header has number 1. A gap or a repeat ends the parse just as a bad checksum does.
    uint64_t expect = 1;
    // In a journal whose actions are marked, only changes up to the last
    // mark count: the ones after it are part of an action the end cut off,
    // which put back would make a text that never was.
    size_t committed = 0;
    int64_t committedTime = h.time;
    while (c.left > 0) {
        const size_t start = len - c.left;
        // Read through a copy of the cursor: c moves on once the record has been accepted.
        Cursor r = c;
        const char kind = static_cast<char>(r.Get(1));
        JournalChange change;
        change.kind = kind;
        change.seq = r.Get(8);
        change.time = static_cast<int64_t>(r.Get(8));
        change.pos = r.Get(8);
        change.len = r.Get(8);
        const char* payload = nullptr;
        // len counts payload bytes for these two kinds. A delete has its length there with no
        // bytes behind it, and 'S' has the length of the saved text.
        if (kind == 'I' || kind == 'P')
            payload = r.Take(change.len);
        else if (kind == 'D')
            change.deletedCrc = static_cast<uint32_t>(r.Get(4));
        else if (kind != 'C' && kind != 'S' && kind != 'M')
            r.ok = false;
        // The bytes from the record's start up to its checksum. An insert of 5 bytes has 33 + 5 =
        // 38 here, and the next record starts at 42.
        const size_t bodyLen = len - r.left - start;
        const uint64_t crc = r.Get(4);
        if (!r.ok || change.seq != expect || crc != Crc32c(data + start, bodyLen)) {
            result.damaged = true;
            result.damageOffset = start;
            break;
        }
        // Kept aside, as change may be moved into the list before the time is needed.
        const int64_t when = change.time;
        if (kind == 'P') {
            // A second cursor over the payload alone, so a target length that is too large fails
            // here and cannot reach into the next record. What is left after the target is the
            // copy's name.
            Cursor p{reinterpret_cast<const unsigned char*>(payload), static_cast<size_t>(change.len)};
            const uint64_t targetLen = p.Get(4);
            const char* target = p.Take(targetLen);
            if (!p.ok) {
                result.damaged = true;
                result.damageOffset = start;
                break;
            }
            result.unfinishedSave = true;
            result.saveTarget.assign(target, static_cast<size_t>(targetLen));
            result.keptCopy.assign(target + targetLen, p.left);
        } else if (kind == 'C') {
            result.unfinishedSave = false;
        } else if (kind == 'M') {
            // A count, not an index: the changes below it are complete.
            committed = result.changes.size();
            committedTime = when;
        } else if (kind == 'S') {
            result.saving = true;
            result.savingHash = change.pos;
            result.savingLength = change.len;
        } else {
            // An edit after the save began means that the hash noted then no longer stands for the
            // newest text, so RecoverJournal must not take the file as holding everything.
            result.saving = false;
            if (kind == 'I')
                change.bytes.assign(payload, static_cast<size_t>(change.len));
            result.changes.push_back(std::move(change));
        }
        result.lastGoodTime = when;
        c = r;
        ++expect;
    }
    // Insert, insert, mark, insert leaves 3 changes with committed at 2, and the third is dropped.
    // The time goes back to the mark's too, unless damage ended the parse, where the last good
    // record's time stands.
    if (h.marked && result.changes.size() > committed) {
        result.changes.resize(committed);
        if (!result.damaged)
            result.lastGoodTime = committedTime;
    }
    return result;
}

// ------------------------------------------------------------------ replay

namespace {

// The text as a list of pieces of the base and of inserted bytes: a change
// at a random place of a 100 MB text then moves a few pieces, not the text.
struct Piece
{
    // Borrowed from the base text or from a change's bytes, which must both stay in place until
    // Text has copied them.
    const char* p;
    size_t n;
};

// The pieces split where the last change was: before holds those up to it
// in order, after those past it last first. A change moves the split only
// over the pieces between it and the last one, so a run of changes one after
// the other (a line-end conversion makes millions, in either direction, and
// leaves millions of pieces) costs each change a step, never a shift of all
// the pieces behind it.
class PieceText
{
public:
    PieceText(const char* base, size_t baseLen)
    {
        if (baseLen > 0)
            m_after.push_back({base, baseLen});
    }

    // Shifts whole pieces across the split and cuts one where pos falls inside it. pos must not
    // lie past the end of the text, or m_after runs empty under back().
    void MoveTo(uint64_t pos)
    {
        while (m_at > pos) {
            Piece& last = m_before.back();
            if (m_at - last.n >= pos) {
                m_at -= last.n;
                m_after.push_back(last);
                m_before.pop_back();
            } else {
                // The split is at 10, the last piece has 6 bytes and pos is 7: the piece starts at
                // 4, so 3 bytes stay before the split and 3 go behind it.
                const size_t head = static_cast<size_t>(pos - (m_at - last.n));
                m_after.push_back({last.p + head, last.n - head});
                last.n = head;
                m_at = pos;
            }
        }
        while (m_at < pos) {
            Piece& next = m_after.back();
            if (m_at + next.n <= pos) {
                m_at += next.n;
                m_before.push_back(next);
                m_after.pop_back();
            } else {
                // The same cut the other way: with the split at 7, a next piece of 5 bytes and pos
                // 9, 2 bytes go before the split and 3 stay.
                const size_t head = static_cast<size_t>(pos - m_at);
                m_before.push_back({next.p, head});
                next.p += head;
                next.n -= head;
                m_at = pos;
            }
        }
    }

    // At the split.
    void Insert(const char* p, size_t n) { m_before.push_back({p, n}); m_at += n; }

    // The checksum of the n bytes past the split.
    uint32_t CrcAhead(uint64_t n) const
    {
        // Walks m_after from its back, where the piece nearest the split lies, and chains the
        // checksum, so the result does not depend on how the text is cut into pieces.
        uint32_t crc = 0;
        for (size_t k = m_after.size(); n > 0 && k-- > 0;) {
            const size_t take = static_cast<size_t>(std::min<uint64_t>(n, m_after[k].n));
            crc = Crc32c(m_after[k].p, take, crc);
            n -= take;
        }
        return crc;
    }

    // Drops pieces or moves their start and copies no text. The caller must have checked that n
    // bytes follow the split, as nothing here stops at the end.
    void EraseAhead(uint64_t n)
    {
        while (n > 0) {
            Piece& next = m_after.back();
            if (next.n <= n) {
                n -= next.n;
                m_after.pop_back();
            } else {
                next.p += n;
                next.n -= static_cast<size_t>(n);
                n = 0;
            }
        }
    }

    // m_before runs forwards and m_after backwards, which together give the order of the text.
    // length just sizes the buffer.
    void Text(std::string& out, uint64_t length) const
    {
        out.clear();
        out.reserve(static_cast<size_t>(length));
        for (const Piece& piece : m_before)
            out.append(piece.p, piece.n);
        for (size_t k = m_after.size(); k-- > 0;)
            out.append(m_after[k].p, m_after[k].n);
    }

private:
    std::vector<Piece> m_before;
    std::vector<Piece> m_after;
    // The split's place in the text, equal to the sum of the lengths in m_before. Whatever adds to
    // or takes from m_before has to change it too.
    uint64_t m_at = 0;
};

}  // namespace

// Applies changes in order, stops at the first that does not fit and returns how many went in; out
// then holds the text up to that point. base must not point into out, which Text clears before it
// copies the pieces.
size_t ReplayChanges(const char* base, size_t baseLen, const std::vector<JournalChange>& changes,
                     std::string& out, unsigned long long maxLength)
{
    PieceText text(base, baseLen);
    uint64_t length = baseLen;
    size_t applied = 0;
    for (const JournalChange& change : changes) {
        if (change.pos > length)
            break;
        if (change.kind == 'I') {
            if (change.len != change.bytes.size() || change.len > maxLength - length)
                break;
            // An empty insert counts as applied but adds no piece.
            if (change.len > 0) {
                text.MoveTo(change.pos);
                text.Insert(change.bytes.data(), change.bytes.size());
                length += change.len;
            }
        } else if (change.kind == 'D') {
            // pos is at most length by now, so the subtraction cannot wrap. In a text of 10 with
            // pos 8, a len of 3 is more than the 2 bytes left. CrcAhead and EraseAhead rely on
            // this check.
            if (change.len > length - change.pos)
                break;
            text.MoveTo(change.pos);
            // Compared before anything is erased: a mismatch means that the text here is not the
            // one the change was made to, and the changes after it would land wrong as well.
            if (text.CrcAhead(change.len) != change.deletedCrc)
                break;
            text.EraseAhead(change.len);
            length -= change.len;
        } else {
            break;
        }
        ++applied;
    }
    text.Text(out, length);
    return applied;
}

// Milliseconds of the wall clock, which can be set back. The order of records therefore rests on
// their sequence numbers, and the time is there to be shown.
int64_t JournalNow()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// ------------------------------------------------------------------ folder

namespace {

// A folder of this user's that nobody else may enter; made so where missing.
bool PrivateFolder(const std::string& path, bool make, std::string& why)
{
    if (make && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        why = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    // lstat, not stat: a symbolic link in the folder's place is refused as no folder, wherever it
    // leads.
    if (::lstat(path.c_str(), &st) != 0) {
        why = path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        why = path + " is not a folder";
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        why = path + " belongs to another user";
        return false;
    }
    // Group and others must have no rights at all: 0755 leaves 055 and is refused, 0700 leaves 0.
    if ((st.st_mode & 077) != 0) {
        why = path + " may be read by other users";
        return false;
    }
    return true;
}

bool MakeParents(const std::string& path)
{
    // The state folders above ours are the user's own; made as the
    // conventions for them ask (0700) where missing.
    for (size_t i = 1; i < path.size(); ++i) {
        // For "/home/u/.local" this makes "/home" and "/home/u", and the last line makes the whole
        // path. Starting at 1 skips the leading slash, before which there is no name.
        if (path[i] != '/')
            continue;
        const std::string part = path.substr(0, i);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

std::string JournalFolder(std::string& why)
{
    std::string stateHome;
    const char* xdg = std::getenv("XDG_STATE_HOME");
    // A relative path does not count and falls back to HOME, as the result must not depend on the
    // current folder.
    if (xdg && xdg[0] == '/') {
        stateHome = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || home[0] != '/') {
            why = "no home folder is known";
            return std::string();
        }
        stateHome = std::string(home) + "/.local/state";
    }
    // "/x/state//" becomes "/x/state", while a lone "/" stays.
    while (stateHome.size() > 1 && stateHome.back() == '/')
        stateHome.pop_back();
    if (!MakeParents(stateHome)) {
        why = stateHome + ": " + std::strerror(errno);
        return std::string();
    }
    const std::string folder = stateHome + "/veldo";
    if (!PrivateFolder(folder, true, why))
        return std::string();
    return folder;
}

// Asks the open descriptor, not the path, so the answer is about the very file that will be read
// or written even if the name is changed meanwhile.
bool JournalFileIsPrivate(int fd, std::string& why)
{
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        why = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        why = "not a regular file";
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        why = "it belongs to another user";
        return false;
    }
    if ((st.st_mode & 077) != 0) {
        why = "other users may read it";
        return false;
    }
    return true;
}

// ------------------------------------------------------------------ writer

namespace {

// Writes at a given offset and leaves the descriptor's own position alone. pwrite may take fewer
// bytes than asked, so pointer, count and offset move on by what it took. On false, part of the
// bytes may be in the file.
bool WriteAll(int fd, const char* p, size_t n, off_t at, std::string& why)
{
    while (n > 0) {
        const ssize_t w = ::pwrite(fd, p, n, at);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            why = std::strerror(errno);
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
        at += w;
    }
    return true;
}

// A child forked from the program (tests make one to act as another user)
// has its parent's writers without their threads: it must neither wait for
// those threads nor touch its parent's journals. The process id, kept here
// so that no call asks the system for it, tells whose a writer is.
std::atomic<pid_t> g_pid{::getpid()};
// The handler runs in the child after a fork and refreshes the id there. The parent's copy stays
// as it was, so a writer's m_owner no longer matches in the child.
const int g_forksNoted = ::pthread_atfork(nullptr, nullptr, [] { g_pid = ::getpid(); });

}  // namespace

// Makes the file under a fresh name and locks it before a writer exists. The lock is what makes
// FindLeftJournals in another program pass the file by, and the system drops it when this process
// ends, however it ends.
std::unique_ptr<JournalWriter> JournalWriter::Create(const std::string& folder, std::string& why)
{
    std::string path = folder + "/document-XXXXXX.journal";
    // mkostemps writes the name it picked into the buffer, so it needs a writable copy with a
    // closing zero. The 8 is the length of ".journal", the part behind the X's that stays.
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    const int fd = ::mkostemps(name.data(), 8, O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return nullptr;
    }
    path.assign(name.data());
    // A default access list on the folder could have widened the mode.
    if (::fchmod(fd, 0600) != 0 || !JournalFileIsPrivate(fd, why) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // JournalFileIsPrivate puts its reason in why; the two system calls leave theirs in errno.
        if (why.empty())
            why = std::strerror(errno);
        ::close(fd);
        ::unlink(path.c_str());
        return nullptr;
    }
    return std::unique_ptr<JournalWriter>(new JournalWriter(fd, path));
}

// The thread starts in the body, once the descriptor and the path are set, as Run uses the
// descriptor.
JournalWriter::JournalWriter(int fd, std::string path) : m_fd(fd), m_path(std::move(path)), m_owner(g_pid)
{
    m_thread = std::thread([this] { Run(); });
}

bool JournalWriter::Ours() const
{
    return m_owner == g_pid;
}

JournalWriter::~JournalWriter()
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_stop = true;
        m_urgent = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    if (m_fd >= 0)
        ::close(m_fd);
}

// The writer thread's loop: take what is pending under the lock, write and sync it without the
// lock, then report how far it got. m_queued counts hand-overs, not bytes, and m_written follows
// it, which is how Sync knows that its own part is done.
void JournalWriter::Run()
{
    off_t end = 0;
    std::string batch;
    std::unique_lock<std::mutex> hold(m_lock);
    for (;;) {
        // Woken only for a wait at once; otherwise a change is made durable
        // within a quarter of a second, at no cost to the thread recording it.
        m_wake.wait_for(hold, std::chrono::milliseconds(250), [this] { return m_urgent || m_stop; });
        m_urgent = false;
        const bool restart = m_restart;
        m_restart = false;
        const uint64_t upTo = m_queued;
        batch.swap(m_pending);
        // After a failure the batch still holds its last bytes, and the swap has just moved them
        // into m_pending; this drops them.
        m_pending.clear();
        // Read together with the batch, so bytes queued before the stop are still written before
        // the loop ends.
        const bool stop = m_stop;
        if ((batch.empty() && !restart) || m_failed) {
            // Counted as written after a failure too, or Sync would wait for good; it learns of
            // the failure from m_failed.
            m_written = upTo;
            m_done.notify_all();
            if (stop)
                return;
            continue;
        }
        // The disk may take long, and a thread recording a change must not wait for it.
        hold.unlock();
        std::string why;
        bool ok = true;
        if (restart) {
            // Begin asked for a new journal: the file is emptied and the header in this batch goes
            // to its start.
            end = 0;
            ok = ::ftruncate(m_fd, 0) == 0;
            if (!ok)
                why = std::strerror(errno);
        }
        ok = ok && WriteAll(m_fd, batch.data(), batch.size(), end, why);
        // Before m_written moves on, as Sync promises bytes on the disk and not just in the
        // system's cache.
        if (ok && ::fdatasync(m_fd) != 0) {
            ok = false;
            why = std::strerror(errno);
        }
        if (ok)
            end += static_cast<off_t>(batch.size());
        batch.clear();
        // A buffer grown past 1 MiB is given back; a smaller one is used again through the swap.
        if (batch.capacity() > (1u << 20))
            std::string().swap(batch);
        hold.lock();
        if (!ok) {
            m_why = why;
            m_failed = true;
        }
        m_written = upTo;
        m_done.notify_all();
        if (stop)
            return;
    }
}

void JournalWriter::Append(const std::string& bytes)
{
    Mark();
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_failed)
        return;
    m_pending += bytes;
    ++m_queued;
}

// Starts the journal over from a new header. Changes not yet marked are dropped with the old
// contents, and the count begins again at 0 so that the next record is number 1.
void JournalWriter::Begin(const JournalHeader& header)
{
    JournalHeader marked = header;
    marked.marked = true;
    const std::string bytes = EncodeJournalHeader(marked);
    m_open.clear();
    m_changes = 0;
    std::lock_guard<std::mutex> hold(m_lock);
    m_seq = 0;
    // Replaces what was pending instead of adding to it, since those bytes belonged to the
    // contents that the restart cuts away.
    m_pending = bytes;
    m_restart = true;
    ++m_queued;
}

// The record waits in m_open, which the writer thread does not touch, until Mark hands the action
// over whole. That needs no lock, but changes must come from one thread at a time.
void JournalWriter::Insert(uint64_t pos, const char* data, size_t len)
{
    if (m_failed)
        return;
    AppendInsertRecord(m_open, ++m_seq, JournalNow(), pos, data, len);
    ++m_changes;
}

void JournalWriter::Delete(uint64_t pos, uint64_t len, uint32_t crc)
{
    if (m_failed)
        return;
    AppendDeleteRecord(m_open, ++m_seq, JournalNow(), pos, len, crc);
    ++m_changes;
}

// Ends an action: the mark goes in behind its changes and both are handed over in one step under
// the lock, so a batch cannot split them. With no open changes it does nothing.
void JournalWriter::Mark()
{
    if (m_open.empty())
        return;
    AppendMarkRecord(m_open, ++m_seq, JournalNow());
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_failed)
            m_pending += m_open;
        // Counted after a failure as well; the thread then skips the write and still moves
        // m_written on.
        ++m_queued;
    }
    m_open.clear();
    // A large text held twice no longer than it takes to hand it over.
    if (m_open.capacity() > (1u << 20))
        std::string().swap(m_open);
}

void JournalWriter::SaveIntent(const std::string& target, const std::string& copy)
{
    std::string bytes;
    AppendSaveIntentRecord(bytes, ++m_seq, JournalNow(), target, copy);
    Append(bytes);
}

void JournalWriter::SaveBegins(uint64_t hash, uint64_t length)
{
    std::string bytes;
    AppendSaveBeginsRecord(bytes, ++m_seq, JournalNow(), hash, length);
    Append(bytes);
}

void JournalWriter::SaveDone()
{
    std::string bytes;
    AppendSaveDoneRecord(bytes, ++m_seq, JournalNow());
    Append(bytes);
}

// Waits until what was recorded so far is on the disk, the open action included, and returns false
// if writing has failed at some time. In a forked child it returns false at once, since there is
// no thread to answer.
bool JournalWriter::Sync()
{
    if (m_owner != g_pid)
        return false;
    Mark();
    std::unique_lock<std::mutex> hold(m_lock);
    // What is queued later is not waited for. If the thread is busy with an earlier batch,
    // m_urgent stays set and its next wait ends at once.
    const uint64_t target = m_queued;
    m_urgent = true;
    m_wake.notify_all();
    m_done.wait(hold, [&] { return m_written >= target || m_stop; });
    return !m_failed;
}

bool JournalWriter::Failed(std::string* why) const
{
    if (!m_failed)
        return false;
    if (why) {
        std::lock_guard<std::mutex> hold(m_lock);
        *why = m_why;
    }
    return true;
}

// Ends the thread before the file goes, so nothing is written afterwards, and drops what was
// pending. The name is removed while the lock is still held, so another program cannot take the
// journal for a left one in between.
void JournalWriter::Remove()
{
    if (m_owner != g_pid)
        return;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_stop = true;
        m_urgent = true;
        m_pending.clear();
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    ::unlink(m_path.c_str());
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

// ------------------------------------------------------------------ finding

std::vector<FoundJournal> FindLeftJournals(const std::string& folder)
{
    std::vector<FoundJournal> found;
    std::string why;
    if (folder.empty() || !PrivateFolder(folder, false, why))
        return found;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return found;
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() > 8 && name.compare(name.size() - 8, 8, ".journal") == 0)
            names.push_back(name);
    }
    ::closedir(dir);
    // readdir gives no particular order; sorted, the result is the same from call to call.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        FoundJournal j;
        j.path = folder + "/" + name;
        // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps the open from hanging on a pipe
        // of that name before JournalFileIsPrivate can turn it down.
        j.fd = ::open(j.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (j.fd < 0)
            continue;
        // Another program's lock: its journal is in use.
        if (!JournalFileIsPrivate(j.fd, why) || ::flock(j.fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(j.fd);
            continue;
        }
        struct stat st;
        if (::fstat(j.fd, &st) != 0) {
            ::close(j.fd);
            continue;
        }
        std::string bytes(static_cast<size_t>(st.st_size), '\0');
        size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t r = ::pread(j.fd, &bytes[got], bytes.size() - got, static_cast<off_t>(got));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                break;
            got += static_cast<size_t>(r);
        }
        // A file that was cut short or could not be read to its end is parsed as far as it came,
        // and the parser marks the break as damage if it falls inside a record.
        bytes.resize(got);
        j.contents = ParseJournal(bytes.data(), bytes.size());
        // The descriptor goes along open, and the lock with it, so no second program recovers the
        // same journal until ReleaseJournal closes it.
        found.push_back(std::move(j));
    }
    return found;
}

void DiscardJournal(FoundJournal& found)
{
    // Removed before the lock is let go, so nobody else finds it in between.
    if (!found.path.empty())
        ::unlink(found.path.c_str());
    ReleaseJournal(found);
}

void ReleaseJournal(FoundJournal& found)
{
    if (found.fd >= 0)
        ::close(found.fd);
    // Makes a second call do nothing.
    found.fd = -1;
}

// ------------------------------------------------------------------ recovery

JournalRecovery RecoverJournal(const JournalContents& contents, const char* fileBytes, size_t fileLen,
                               bool fileExists, unsigned long long maxLength)
{
    JournalRecovery r;
    const JournalHeader& h = contents.header;
    r.total = contents.changes.size();
    if (!contents.headerOk)
        return r;
    const char* base = nullptr;
    size_t baseLen = 0;
    // Ended after the save had put the text in place but before the
    // journal started afresh: the file holds every change.
    if (contents.saving && fileExists && fileLen == contents.savingLength &&
        ContentHash::Of(fileBytes, fileLen) == contents.savingHash) {
        r.base = JournalRecovery::Saved;
        r.text.assign(fileBytes, fileLen);
        // The file already holds the result, so nothing is replayed and the changes count as
        // applied.
        r.applied = r.total;
        r.complete = true;
        return r;
    }
    // Changes are only ever put on the very bytes they were made to: a file
    // changed since would be garbled by them.
    if (!h.name.empty() && fileExists && fileLen == h.baseLength &&
        ContentHash::Of(fileBytes, fileLen) == h.baseHash) {
        r.base = JournalRecovery::OntoFile;
        base = fileBytes;
        baseLen = fileLen;
    } else if (!h.name.empty() && !h.stamp.exists && !fileExists && h.baseLength == 0) {
        // A new program that was never saved: still nothing under its name.
        r.base = JournalRecovery::OntoFile;
    } else if (h.hasText) {
        // The header brought its own text, so the changes can go on without the file, whether it
        // is missing or has changed since.
        r.base = JournalRecovery::Unnamed;
        base = h.text.data();
        baseLen = h.text.size();
    } else {
        return r;
    }
    r.applied = ReplayChanges(base, baseLen, contents.changes, r.text, maxLength);
    // Damage alone makes it incomplete, even when the changes that could be read all went in.
    r.complete = r.applied == r.total && !contents.damaged;
    // Losses start at the first change that was not applied, or, when those at hand all went in,
    // after the last good record.
    if (!r.complete)
        r.lostFrom = r.applied < r.total ? contents.changes[r.applied].time : contents.lastGoodTime;
    return r;
}

// ------------------------------------------------------------ kept copies

std::vector<std::string> KeptCopiesOf(const std::string& target)
{
    std::vector<std::string> found;
    const size_t slash = target.find_last_of('/');
    // "/p.ngc" gives the folder "/" and not an empty one, and a name without a slash is looked for
    // in the current folder.
    const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash == 0 ? 1 : slash);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    // As the save names them: the name shortened to fit a prefix and a suffix.
    if (base.size() > 200)
        base.resize(200);
    std::vector<std::pair<std::string, std::string>> places = {{dir, "." + base + ".old-"}};
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    if (xdg && xdg[0] == '/')
        places.push_back({std::string(xdg) + "/veldo", base + ".old-"});
    else if (home && home[0] == '/')
        places.push_back({std::string(home) + "/.cache/veldo", base + ".old-"});
    // A folder that cannot be opened is passed over, so an empty result may also mean that nothing
    // could be looked at.
    for (const auto& place : places) {
        DIR* d = ::opendir(place.first.c_str());
        if (!d)
            continue;
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            // The copy's own suffix is six characters.
            if (name.size() == place.second.size() + 6 && name.compare(0, place.second.size(), place.second) == 0)
                found.push_back(place.first + "/" + name);
        }
        ::closedir(d);
    }
    std::sort(found.begin(), found.end());
    return found;
}

bool JournalInUseFor(const std::string& folder, const std::string& target)
{
    DIR* dir = folder.empty() ? nullptr : ::opendir(folder.c_str());
    if (!dir)
        return false;
    bool inUse = false;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (inUse || name.size() <= 8 || name.compare(name.size() - 8, 8, ".journal") != 0)
            continue;
        const int fd = ::open((folder + "/" + name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        // The lock belongs to the opening, not to the process, so a journal this very program is
        // writing counts as held too. Being shared, the probe does not make two programs that look
        // at once take each other for a writer.
        if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
            // Held: the name its header begins with says whose file it is
            // (magic, version, flags, the name's length, the name).
            std::string head(16 + target.size(), '\0');
            const ssize_t n = ::pread(fd, &head[0], head.size(), 0);
            // The length at offset 12 has to match as well, or "/a/b" would be found in the
            // journal of "/a/bc".
            inUse = n == static_cast<ssize_t>(head.size()) && std::memcmp(head.data(), kMagic, sizeof kMagic) == 0 &&
                    Cursor{reinterpret_cast<const unsigned char*>(head.data()) + 12, 4}.Get(4) == target.size() &&
                    head.compare(16, target.size(), target) == 0;
        }
        ::close(fd);
    }
    ::closedir(dir);
    return inUse;
}

// Copies the kept text over the target and then removes the copy. On failure the copy stays, as
// the target may be partly overwritten by then.
bool PutBackKeptCopy(const std::string& copy, const std::string& target, std::string& why)
{
    const int from = ::open(copy.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (from < 0) {
        why = std::strerror(errno);
        return false;
    }
    // Written over in place, as the save was: the file keeps its inode, and
    // with it its other names, owner and permissions.
    const int to = ::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (to < 0) {
        why = std::strerror(errno);
        ::close(from);
        return false;
    }
    char buf[1 << 16];
    off_t at = 0;
    bool ok = true;
    for (;;) {
        const ssize_t n = ::pread(from, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            why = std::strerror(errno);
            ok = false;
            break;
        }
        if (n == 0)
            break;
        if (!WriteAll(to, buf, static_cast<size_t>(n), at, why)) {
            ok = false;
            break;
        }
        at += n;
    }
    // The target may have been longer than the copy, so its tail is cut at the last offset
    // written. The sync comes before the copy is removed, so that one full text is on the disk
    // throughout.
    if (ok && (::ftruncate(to, at) != 0 || ::fsync(to) != 0)) {
        why = std::strerror(errno);
        ok = false;
    }
    ::close(to);
    ::close(from);
    if (ok)
        ::unlink(copy.c_str());
    return ok;
}
