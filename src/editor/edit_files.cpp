// The editor's document files: reading a program (on a second thread, with
// the progress of a long load, and the load begun at start-up), saving it,
// and the line ends a loaded program brings.
#include "editor/edit.h"

#include "editor/docfile.h"
#include "editor/edit_load.h"
#include "editor/filechooser.h"
#include "editor/lineends.h"

#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>

#include <cerrno>
#include <memory>
#include <string>

#include <sys/stat.h>

void Edit::BeginLoad(const wxString& filename)
{
    m_pendingLoad.reset();
    m_pendingLoad.reset(new PendingLoad(*this, filename));
}

bool Edit::ReadDocument(const wxString& path)
{
    m_colouriser.Reset();
    std::unique_ptr<PendingLoad> load = std::move(m_pendingLoad);
    if (!load || load->Path() != path) {
        load.reset();
        load.reset(new PendingLoad(*this, path));
    }
    LoadProgress progress(this, path, m_loadProgressBy, load->Started());
    void* document = load->Finish(progress);
    if (!document) {
        const FileReadResult& read = load->Result();
        // Reported the way the toolkit's own file layer reports it: through
        // the log, which the user sees as a message.
        if (read.opened)
            wxLogError(_("can't read file '%s' (%s)"), path, wxString::FromUTF8(read.reason));
        else
            wxLogError(_("can't open file '%s' (%s)"), path, wxString::FromUTF8(read.reason));
        ClearAll();
        return false;
    }
    // The new document takes over what belongs to a document rather than to
    // the window: the encoding and, until the text shows its own, the line
    // ends of the one before.
    const int eolMode = GetEOLMode();
    SetDocPointer(document);
    ReleaseDocument(document);  // the control holds it now
    SetCodePage(wxSTC_CP_UTF8);
    // The code page, whose choice stays for every program opened after it
    // (setting the code page above draws stray bytes in hex again).
    if (m_windowsCodePage)
        ShowStrayBytesAsWindows1252();
    SetEOLMode(eolMode);
    return true;
}

bool Edit::LoadFile(const wxString& filename)
{
    if (!filename.empty())
        m_filePath = filename;

    // A read-only control refuses to drop its text; the new file's text must
    // replace it all the same, or the old text would stay under the new name.
    const bool readOnly = GetReadOnly();
    SetReadOnly(false);
    SetUndoCollection(false);
    ClearAll();
    const bool read = ReadDocument(m_filePath);
    SetUndoCollection(true);
    EmptyUndoBuffer();
    SetSavePoint();
    SetReadOnly(readOnly);
    GotoPos(0);

    wxFileName name;
    name.Assign(m_filePath);
    // A file that is there but could not be read must never be overwritten
    // with what is typed into the empty editor: the document gets no file,
    // so that Save asks for one. A file that does not exist yet is a new
    // program and keeps its name.
    if (!read) {
        struct stat st;
        const wxCharBuffer native = m_filePath.fn_str();
        if (::stat(native.data(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR))
            m_filePath.clear();
    }
    InitializePrefs(DeterminePrefs(name.GetFullName()));
    FollowLineEnds();
    return true;
}

void Edit::FollowLineEnds()
{
    // New lines are written the way the program already ends its lines:
    // Enter in a CRLF program must not leave it with mixed line ends.
    const LineEndKind found = FirstLineEnd(GetCharacterPointer(), static_cast<size_t>(GetTextLength()));
    if (found != LineEndKind::None)
        SetEOLMode(static_cast<int>(found));
}

bool Edit::LoadFile()
{
    if (m_filePath.empty()) {
        FileRequest request;
        request.parent = this;
        request.message = "Open file";
        request.wildcard = "Any file (*)|*";
        request.style = wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxFD_CHANGE_DIR;
        const FileChoice choice = ChooseFile(request);
        if (choice.result != wxID_OK)
            return false;
        m_filePath = choice.path;
    }
    return LoadFile(m_filePath);
}

bool Edit::SaveFile()
{
    if (!Modified())
        return true;
    wxString path = m_filePath;
    if (path.empty()) {
        FileRequest request;
        request.parent = this;
        request.message = "Save file";
        request.wildcard = "Any file (*)|*";
        request.style = wxFD_SAVE | wxFD_OVERWRITE_PROMPT;
        const FileChoice choice = ChooseFile(request);
        if (choice.result != wxID_OK)
            return false;
        path = choice.path;
    }
    // The chosen name becomes the document's only once the file is written:
    // a later Save must not go to a file that never received the text.
    if (!SaveFile(path))
        return false;
    m_filePath = path;
    return true;
}

bool Edit::SaveFile(const wxString& filename)
{
    const int length = GetTextLength();
    const char* text = length > 0 ? GetCharacterPointer() : "";
    const wxCharBuffer native = filename.fn_str();
    std::string reason;
    if (!WriteFileSafely(native.data(), text, static_cast<size_t>(length), &reason)) {
        // Through the log, like a file that cannot be opened, and at once:
        // the reason must be read before any question that follows.
        wxLogError(_("can't save file '%s' (%s)"), filename, wxString(reason.c_str()));
        wxLog::FlushActive();
        return false;
    }
    SetSavePoint();
    return true;
}

// Read-only mode stops editing, not saving: changes made before it was
// switched on are still unsaved, and every question about them is asked.
bool Edit::Modified()
{
    return GetModify();
}

