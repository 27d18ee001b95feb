#include "app/veldo.h"

#include "common/globals.h"
#include "editor/edit.h"
#include "editor/filechooser.h"
#include "editor/filenames.h"

#include <wx/filedlg.h>
#include <wx/msgdlg.h>

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

const char* const kGCodeWildcard = "GCode Files(*.ngc)|*.ngc|All files(*.*)|*.*";

// The question before unsaved text would be dropped (Close, Open over it,
// quitting). True when the caller may go on: the text was saved, or the user
// chose to drop it. Cancel, Esc and the box's own close button keep
// everything as it was; so does a save that fails.
bool MayDropText(Edit* edit)
{
    if (!edit->Modified())
        return true;
    const int answer = wxMessageBox(_("Text is not saved, save before closing?"), _("Close"),
                                    wxYES_NO | wxCANCEL | wxICON_QUESTION);
    if (answer == wxNO) {
        // Nothing of the dropped text is kept for recovery either.
        edit->RemoveJournal();
        return true;
    }
    if (answer != wxYES)
        return false;
    edit->SaveFile();
    if (edit->Modified()) {
        wxMessageBox(_("Text could not be saved!"), _("Close abort"), wxOK | wxICON_EXCLAMATION);
        return false;
    }
    return true;
}

}  // namespace

wxString AppFrame::NormalizedPath(const wxString& fname)
{
    // A name from the dialog or the settings file is the file's own: "$X"
    // or "~" in it are letters (the shell expanded what the command line
    // meant), and "a-link/.." leads where the link's target leads, which
    // only the system knows.
    std::string bytes;
    if (!FileNameBytes(fname, bytes) || bytes.empty() || bytes[0] == '/')
        return fname;
    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    wxString absolute;
    if (!cwd || !FileNameFromBytes(std::string(cwd.get()) + "/" + bytes, absolute))
        return fname;
    return absolute;
}

bool AppFrame::FileOpen(wxString fname)
{
    m_edit->LoadFile(NormalizedPath(fname));
    // A file that could not be read leaves the document without a name; a
    // new program keeps the one it was given.
    return !m_edit->m_filePath.empty();
}

void AppFrame::OnFileOpen(wxCommandEvent&)
{
    if (!m_edit)
        return;

    FileRequest request;
    request.parent = this;
    request.message = "Open a GCode file";
    request.defaultDir = m_lastDir;
    request.wildcard = kGCodeWildcard;
    request.style = wxFD_OPEN;
    const FileChoice choice = ChooseFile(request);
    if (choice.result != wxID_OK)
        return;

    // Unsaved work is not thrown away by an Open: the Close question comes
    // first, and a save that fails keeps everything as it was.
    if (!MayDropText(m_edit))
        return;

    // Named in the title and remembered only once it opened: a name that
    // cannot be (a pipe, a device) is not the document's, and must not come
    // back at every start.
    if (!FileOpen(choice.path)) {
        SetTitle(g_appname ? *g_appname : wxString("VELDO"));
        return;
    }
    SetTitle(ShownFileName(choice.path) + " - R850");
    m_lastFileName = choice.filename;
    m_lastDir = choice.directory;
    m_lastPath = choice.path;
    WriteConfigEntries({{"filename", m_lastFileName}, {"dir", m_lastDir}, {"path", m_lastPath}});
}

void AppFrame::OnFileSave(wxCommandEvent&)
{
    if (!m_edit)
        return;
    if (m_edit->Modified())
        m_edit->SaveFile();
    else
        wxMessageBox(_("There is nothing to save!"), _("Save file"), wxOK | wxICON_EXCLAMATION);
}

void AppFrame::OnFileSaveAs(wxCommandEvent&)
{
    if (!m_edit)
        return;

    FileRequest request;
    request.parent = this;
    request.message = "Save a file";
    request.defaultDir = m_lastDir;
    request.wildcard = kGCodeWildcard;
    request.style = wxFD_SAVE | wxFD_OVERWRITE_PROMPT;
    const FileChoice choice = ChooseFile(request);
    if (choice.result != wxID_OK)
        return;

    // Written first: a save that fails must leave the title, the remembered
    // file and the document's own file naming what they named before, not a
    // file that never received the text.
    if (!m_edit->SaveFile(choice.path))
        return;
    m_lastFileName = choice.filename;
    m_lastDir = choice.directory;
    m_lastPath = choice.path;
    WriteConfigEntries({{"filename", m_lastFileName}, {"dir", m_lastDir}, {"path", m_lastPath}});
    SetTitle(ShownFileName(m_lastPath) + " - R850");
    // The saved-to file becomes the document's file: a later Save must not
    // overwrite the file the user just saved away from.
    m_edit->m_filePath = m_lastPath;
}

void AppFrame::OnFileClose(wxCommandEvent&)
{
    if (!m_edit)
        return;
    if (!MayDropText(m_edit))
        return;
    m_edit->m_filePath.clear();
    // Close must leave no stale text behind, read-only or not.
    const bool readOnly = m_edit->GetReadOnly();
    m_edit->SetReadOnly(false);
    m_edit->ClearAll();
    m_edit->SetReadOnly(readOnly);
    m_edit->SetSavePoint();
}
