// The editor's recovery journal: each change of the text recorded as the
// control makes it, the journal started afresh whenever the document again
// matches a file, and the one message when it can't be written.
#include "editor/edit.h"

#include "editor/contenthash.h"
#include "editor/filenames.h"

#include <wx/intl.h>
#include <wx/log.h>

#include <algorithm>
#include <cstdlib>

namespace {

// The key-to-pixels bench measures the editor with the journal and without
// it, in turns; nothing else sets this.
bool JournalSwitchedOff()
{
    const char* off = std::getenv("VELDO_BENCH_NO_JOURNAL");
    return off && off[0] == '1';
}

}  // namespace

void Edit::StopJournal()
{
    if (m_journal)
        m_journal->Sync();
    m_journalOn = false;
}

void Edit::StartJournal(const wxString& name)
{
    m_journalOn = !JournalSwitchedOff() && !m_windowsCodePage;
    m_journalFailed = false;
    JournalHeader h;
    std::string native;
    if (!name.empty() && FileNameBytes(name, native))
        h.name = native;
    h.stamp = m_diskStamp;
    const int length = GetTextLength();
    const char* text = length > 0 ? GetCharacterPointer() : "";
    h.baseLength = static_cast<uint64_t>(length);
    h.baseHash = m_diskHash;
    h.time = JournalNow();
    // A small text is kept whole, so that the journal alone rebuilds it when
    // its file is changed or gone by the time it is needed.
    if (h.name.empty() || h.baseLength <= kJournalWholeTextLimit) {
        h.hasText = true;
        h.text.assign(text, static_cast<size_t>(length));
        if (h.name.empty())
            h.baseHash = ContentHash::Of(text, static_cast<size_t>(length));
    }
    m_journalBase = std::move(h);
    if (m_journal)
        m_journal->Begin(m_journalBase);
    if (m_journalOn)
        SetModEventMask(GetModEventMask() | wxSTC_MOD_INSERTTEXT | wxSTC_MOD_BEFOREDELETE);
}

bool Edit::SyncJournal()
{
    return !m_journal || m_journal->Sync();
}

void Edit::RemoveJournal()
{
    if (m_journal)
        m_journal->Remove();
    if (m_journal && !m_journal->Ours())
        m_journal.release();  // a forked child's: see JournalWriter::Ours
    m_journal.reset();
}

std::string Edit::JournalPath() const
{
    return m_journal ? m_journal->Path() : std::string();
}

bool Edit::JournalReady()
{
    if (!m_journalOn || m_journalPaused || m_journalFailed)
        return false;
    if (!m_journal) {
        std::string why;
        const std::string folder = JournalFolder(why);
        if (!folder.empty())
            m_journal = JournalWriter::Create(folder, why);
        if (!m_journal) {
            JournalFailed(why);
            return false;
        }
        m_journal->Begin(m_journalBase);
    }
    return true;
}

void Edit::RecordChange(wxStyledTextEvent& event)
{
    const int type = event.GetModificationType();
    if (!(type & (wxSTC_MOD_INSERTTEXT | wxSTC_MOD_BEFOREDELETE)) || event.GetLength() <= 0 || !JournalReady())
        return;
    const int pos = event.GetPosition();
    const int len = event.GetLength();
    // The bytes are read from the document, never from the event, whose
    // text went through a conversion that mangles what is not UTF-8. Right
    // after an insertion the gap lies behind it, and before a deletion it is
    // moved there anyway: reading either range moves nothing.
    const char* bytes = GetRangePointer(pos, len);
    if (type & wxSTC_MOD_INSERTTEXT)
        RecordReplace(pos, pos, bytes, static_cast<size_t>(len));
    else
        RecordReplace(pos, pos + len, nullptr, 0);
}

void Edit::RecordReplace(int start, int end, const char* text, size_t length)
{
    if (!JournalReady())
        return;
    if (end > start)
        m_journal->Delete(static_cast<uint64_t>(start), static_cast<uint64_t>(end - start),
                          Crc32c(GetRangePointer(start, end - start), static_cast<size_t>(end - start)));
    if (length > 0)
        m_journal->Insert(static_cast<uint64_t>(start), text, length);
    // A large insertion is on disk before anything else may happen.
    if (static_cast<unsigned long long>(length) >= kJournalWholeTextLimit)
        m_journalBig = true;
    std::string why;
    if (m_journal->Failed(&why))
        JournalFailed(why);
}

void Edit::OnJournalIdle(wxIdleEvent& event)
{
    event.Skip();
    // Between two events nothing is half done: what was recorded is whole.
    if (!m_journal)
        return;
    if (m_journalBig)
        m_journal->Sync();
    else
        m_journal->Mark();
    m_journalBig = false;
}

void Edit::JournalFailed(const std::string& why)
{
    if (m_journalFailed)
        return;
    m_journalFailed = true;
    // Through the log, which the user sees as a message once the control is
    // done with its change: a modal box here would run events half way
    // through it.
    wxLogWarning(_("Recovery is off for this document: its changes can't be kept for recovery (%s). "
                   "Editing goes on; save your work to keep it."),
                 wxString::FromUTF8(why.c_str()));
}

void Edit::ReplaceAllText(const std::string& text)
{
    const size_t length = static_cast<size_t>(GetTextLength());
    const char* now = length > 0 ? GetCharacterPointer() : "";
    // Only the part that differs is replaced: the rest keeps its place, its
    // colours and its line index.
    size_t head = 0;
    const size_t shorter = std::min(length, text.size());
    while (head < shorter && now[head] == text[head])
        ++head;
    size_t tail = 0;
    while (tail < shorter - head && now[length - 1 - tail] == text[text.size() - 1 - tail])
        ++tail;
    if (head == length && head == text.size())
        return;
    InsertRaw(static_cast<int>(head), static_cast<int>(length - tail), text.data() + head,
              text.size() - head - tail);
}
