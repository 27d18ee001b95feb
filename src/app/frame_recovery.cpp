// At start-up: the recovery journal a program that was ended from outside
// left behind, offered once before the remembered program is opened.
#include "app/veldo.h"

#include "common/globals.h"
#include "editor/doclimits.h"
#include "editor/edit.h"
#include "editor/filenames.h"
#include "editor/journal.h"

#include <wx/datetime.h>
#include <wx/msgdlg.h>

#include <algorithm>

#include <unistd.h>

namespace {

wxString WhenShown(int64_t ms)
{
    wxDateTime when(static_cast<wxLongLong>(ms));
    return when.FormatDate() + " " + when.FormatTime();
}

int64_t LastChangeTime(const JournalContents& c)
{
    return c.changes.empty() ? c.header.time : c.changes.back().time;
}

wxString DocumentName(const JournalHeader& h)
{
    return h.name.empty() ? wxString(_("a new document")) : "\"" + wxString::FromUTF8(ReadableFileName(h.name)) + "\"";
}

// A save in place cut short leaves the file half old, half new, and the copy
// of its old bytes it made first: offered before anything is read from the
// file. A copy whose file a running VELDO has open is that program's save,
// going on now. True when the old bytes were put back.
bool OfferKeptCopies(const std::string& folder, const std::string& target)
{
    if (target.empty() || JournalInUseFor(folder, target))
        return false;
    for (const std::string& copy : KeptCopiesOf(target)) {
        const wxString name = "\"" + wxString::FromUTF8(ReadableFileName(target)) + "\"";
        const wxString kept = wxString::FromUTF8(ReadableFileName(copy));
        const int answer = wxMessageBox(
            wxString::Format(_("The save of %s did not finish: VELDO was ended while it wrote the file, "
                               "which may now hold part old, part new text. Its old text is kept in "
                               "'%s'.\n\nPut the old text back? No leaves the file as it is and deletes "
                               "the copy."),
                             name, kept),
            _("Save did not finish"), wxYES_NO | wxICON_QUESTION);
        if (answer != wxYES) {
            ::unlink(copy.c_str());
            continue;
        }
        std::string why;
        if (!PutBackKeptCopy(copy, target, why))
            wxMessageBox(wxString::Format(_("The old text of %s could not be put back (%s); it stays in '%s'."),
                                          name, wxString::FromUTF8(why.c_str()), kept),
                         _("Save did not finish"), wxOK | wxICON_ERROR);
        else
            return true;
        // One copy holds the old text; any other is older still.
        break;
    }
    return false;
}

}  // namespace

void AppFrame::AskRecovery()
{
    std::string why;
    const std::string folder = JournalFolder(why);
    if (folder.empty())
        return;
    std::vector<FoundJournal> found = FindLeftJournals(folder);
    // A journal with no change in it loses nothing; of the others the one
    // touched last is offered, the rest wait for the next start (there is one
    // document to put it in).
    FoundJournal* offer = nullptr;
    for (FoundJournal& j : found) {
        if (!j.contents.headerOk || (j.contents.changes.empty() && !j.contents.damaged)) {
            DiscardJournal(j);
            continue;
        }
        if (!offer || LastChangeTime(j.contents) > LastChangeTime(offer->contents))
            offer = &j;
    }
    for (FoundJournal& j : found)
        if (&j != offer)
            ReleaseJournal(j);
    std::string target;
    if (offer)
        target = offer->contents.header.name;
    else if (!m_lastPath.empty())
        FileNameBytes(NormalizedPath(m_lastPath), target);
    // The start-up read began before this question, on the bytes the cut
    // save left: it must begin again on the old ones, or the editor would
    // show (and a save write back) the half-written text.
    if (OfferKeptCopies(folder, target) && !m_lastPath.empty())
        m_edit->BeginLoad(NormalizedPath(m_lastPath));
    if (!offer)
        return;

    const JournalContents& c = offer->contents;
    const wxString question = wxString::Format(
        _("VELDO was ended while %s had unsaved changes.\n\n"
          "%zu changes, the last made %s, can be recovered.\n\n"
          "Recover them? No deletes them: those changes are then lost."),
        DocumentName(c.header), c.changes.size(), WhenShown(LastChangeTime(c)));
    if (wxMessageBox(question, _("Recover unsaved changes"), wxYES_NO | wxICON_QUESTION) != wxYES) {
        DiscardJournal(*offer);
        return;
    }
    // The journal's program is opened in place of the remembered one.
    wxString name;
    if (c.header.name.empty())
        m_lastPath.clear();
    else if (FileNameFromBytes(c.header.name, name))
        m_lastPath = name;
    m_recovering.reset(new FoundJournal(std::move(*offer)));
    offer->fd = -1;
}

void AppFrame::FinishRecovery()
{
    if (!m_recovering)
        return;
    std::unique_ptr<FoundJournal> found = std::move(m_recovering);
    const JournalContents& c = found->contents;
    // What was just read is the file as it is now: the hash of the loaded
    // bytes decides whether the changes may go onto it.
    const bool opened = !c.header.name.empty() && !m_edit->m_filePath.empty() && m_edit->DiskStamp().exists;
    const int length = m_edit->GetTextLength();
    const char* now = opened && length > 0 ? m_edit->GetCharacterPointer() : "";
    const JournalRecovery r =
        RecoverJournal(c, now, opened ? static_cast<size_t>(length) : 0, opened, DocumentLimit());
    const wxString name = DocumentName(c.header);
    if (r.base == JournalRecovery::Nothing) {
        wxMessageBox(wxString::Format(_("The changes to %s can't be recovered: the file changed or went "
                                        "since they were made, and they only fit the text it held then. "
                                        "The file was left as it is."),
                                      name),
                     _("Recover unsaved changes"), wxOK | wxICON_WARNING);
        DiscardJournal(*found);
        return;
    }
    if (r.base == JournalRecovery::Saved) {
        wxMessageBox(wxString::Format(_("Every change to %s was saved before VELDO ended: the file holds "
                                        "them all."),
                                      name),
                     _("Recover unsaved changes"), wxOK | wxICON_INFORMATION);
        DiscardJournal(*found);
        return;
    }
    wxString said;
    if (r.base == JournalRecovery::Unnamed && !c.header.name.empty()) {
        // Never over the file that changed: the text becomes a document of
        // its own, which Save as places.
        said = wxString::Format(_("%s changed or went since the changes were made, so they can't be put "
                                  "on it. The recovered text is opened as a new document; use Save as "
                                  "to keep it."),
                                name);
        m_edit->m_filePath.clear();
        m_edit->SetReadOnly(false);
        m_edit->ClearAll();
        m_edit->SetSavePoint();
        SetTitle(*g_appname);
    }
    m_edit->ReplaceAllText(r.text);
    // The recovered text is in the new journal before the old one goes.
    m_edit->SyncJournal();
    DiscardJournal(*found);
    if (!r.complete) {
        if (!said.empty())
            said += "\n\n";
        said += wxString::Format(_("The journal is damaged: %zu of %zu changes were recovered, and "
                                   "nothing from %s on could be."),
                                 r.applied, std::max(r.total, r.applied), WhenShown(r.lostFrom));
    }
    if (!said.empty())
        wxMessageBox(said, _("Recover unsaved changes"), wxOK | wxICON_WARNING);
}
