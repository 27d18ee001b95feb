// The editor's document files: reading a program (on a second thread, with
// the progress of a long load, and the load begun at start-up), saving it,
// and the line ends a loaded program brings.
#include "editor/edit.h"

#include "editor/codepage.h"
#include "editor/contenthash.h"
#include "editor/docfile.h"
#include "editor/doclimits.h"
#include "editor/edit_load.h"
#include "editor/filechooser.h"
#include "editor/filenames.h"
#include "editor/lineends.h"
#include "editor/pendingload.h"

#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/msgdlg.h>

#include <cerrno>
#include <memory>
#include <string>

#include <sys/stat.h>

namespace {

// The control's loader, handed each piece of a file in the code page as the
// characters of its bytes (codepage.h), on the reading thread.
class CodePageLoader final : public ILoader
{
public:
    explicit CodePageLoader(ILoader* inner) : m_inner(inner) {}
    int Release() override
    {
        const int left = m_inner->Release();
        delete this;
        return left;
    }
    int AddData(char* data, int length) override
    {
        m_piece.clear();
        cp1252::AppendAsText(m_piece, data, static_cast<size_t>(length));
        m_size += m_piece.size();
        // Grown past what the control can hold, it is a file too large.
        if (m_size > DocumentLimit())
            return 1;
        return m_inner->AddData(&m_piece[0], static_cast<int>(m_piece.size()));
    }
    void* ConvertToDocument() override
    {
        void* document = m_inner->ConvertToDocument();
        delete this;
        return document;
    }

private:
    ILoader* m_inner;
    std::string m_piece;
    unsigned long long m_size = 0;
};

}  // namespace

std::function<ILoader*(int)> Edit::Loaders()
{
    const bool codePage = m_windowsCodePage;
    return [this, codePage](int room) -> ILoader* {
        auto* loader = static_cast<ILoader*>(CreateLoader(room));
        return codePage && loader ? new CodePageLoader(loader) : loader;
    };
}

void Edit::BeginLoad(const wxString& filename)
{
    m_pendingLoad.reset();
    std::string native;
    if (FileNameBytes(filename, native) && !native.empty())
        m_pendingLoad.reset(new PendingLoad(Loaders(), native));
}

bool Edit::ReadDocument(const wxString& path)
{
    m_colouriser.Reset();
    std::string native;
    if (!FileNameBytes(path, native) || native.empty()) {
        wxLogError(_("can't open file '%s' (%s)"), ShownFileName(path),
                   _("the name can't be used on this system"));
        ClearAll();
        return false;
    }
    std::unique_ptr<PendingLoad> load = std::move(m_pendingLoad);
    if (!load || load->Path() != native) {
        load.reset();
        load.reset(new PendingLoad(Loaders(), native));
    }
    LoadProgress progress(this, path, m_loadProgressBy, load->Started(), m_drawWhileLoading);
    void* document = load->Finish([&progress](unsigned long long done, unsigned long long total) {
        progress.SetTotal(total);
        progress.Advance(done);
    });
    if (!document) {
        const FileReadResult& read = load->Result();
        // Reported the way the toolkit's own file layer reports it: through
        // the log, which the user sees as a message.
        if (read.opened)
            wxLogError(_("can't read file '%s' (%s)"), ShownFileName(path), wxString::FromUTF8(read.reason));
        else
            wxLogError(_("can't open file '%s' (%s)"), ShownFileName(path), wxString::FromUTF8(read.reason));
        ClearAll();
        return false;
    }
    m_diskStamp = load->Result().stamp;
    m_diskHash = load->Result().contentHash;
    m_diskStampPath = path;
    // The new document takes over what belongs to a document rather than to
    // the window: the encoding and, until the text shows its own, the line
    // ends of the one before.
    const int eolMode = GetEOLMode();
    SetDocPointer(document);
    ReleaseDocument(document);  // the control holds it now
    SetCodePage(wxSTC_CP_UTF8);
    SetEOLMode(eolMode);
    if (m_observer)
        m_observer->TextReplaced();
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
        std::string native;
        if (!FileNameBytes(m_filePath, native) || native.empty() || ::stat(native.c_str(), &st) == 0 ||
            (errno != ENOENT && errno != ENOTDIR)) {
            m_filePath.clear();
        } else {
            // A new program: a file that appears under its name meanwhile
            // is someone else's, and its save asks first.
            m_diskStamp = FileStamp();
            m_diskStamp.known = true;
            m_diskHash = 0;
            m_diskStampPath = m_filePath;
        }
    }
    StartJournal(m_filePath);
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

bool Edit::MayOverwrite(const wxString& filename, const std::string& native)
{
    if (filename != m_diskStampPath || !m_diskStamp.known)
        return true;
    // A file gone since leaves nothing to lose; one that is there and is
    // not what was read or written last holds someone else's work. On a
    // clock of whole seconds a change within the second of the last read or
    // write leaves the stamp as it was; the bytes tell then.
    const FileStamp now = StampOf(native);
    if (!now.known || !now.exists || FileUnchanged(native, m_diskStamp, m_diskHash))
        return true;
    const wxString question = wxString::Format(
        _("'%s' was changed by another program since it was opened or last saved.\n\n"
          "Overwrite it with this text?"),
        ShownFileName(filename));
    return wxMessageBox(question, _("Save file"), wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION) == wxYES;
}

bool Edit::SaveFile(const wxString& filename)
{
    std::string native;
    if (!FileNameBytes(filename, native) || native.empty()) {
        wxLogError(_("can't save file '%s' (%s)"), ShownFileName(filename),
                   _("the name can't be used on this system"));
        wxLog::FlushActive();
        return false;
    }
    if (!MayOverwrite(filename, native))
        return false;
    size_t length = static_cast<size_t>(GetTextLength());
    const char* text = length > 0 ? GetCharacterPointer() : "";
    std::string bytes;
    if (m_windowsCodePage) {
        bytes = cp1252::BytesOfText(text, length);
        text = bytes.data();
        length = bytes.size();
    }
    // Every change up to the save is on disk first: a save that is cut
    // short must not take the last second of typing with it. The bytes'
    // hash tells the next start whether the file already holds them all.
    if (m_journal) {
        m_journal->SaveBegins(ContentHash::Of(text, length), static_cast<uint64_t>(length));
        SyncJournal();
    }
    SaveResult saved = SaveFileBytes(native, text, length);
    // The name was free when the save began and another program took it
    // before the new file could: the user decides, as over any file there.
    while (!saved.ok && saved.nameTaken) {
        const wxString question = wxString::Format(
            _("Another program made a file named '%s' while this text was saved.\n\n"
              "Replace it with this text?"),
            ShownFileName(filename));
        if (wxMessageBox(question, _("Save file"), wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION) != wxYES)
            return false;
        saved = SaveFileBytes(native, text, length);
    }
    // A failed save that put the old bytes back moved the file's time: the
    // file still holds what was known of it, under a new stamp.
    if (!saved.ok && saved.stamp.known && filename == m_diskStampPath) {
        m_diskStamp = saved.stamp;
        m_diskHash = saved.contentHash;
    }
    if (!saved.ok) {
        // Through the log, like a file that cannot be opened, and at once:
        // the reason must be read before any question that follows.
        if (saved.keptCopy.empty())
            wxLogError(_("can't save file '%s' (%s)"), ShownFileName(filename), wxString(saved.reason.c_str()));
        else
            wxLogError(_("can't save file '%s' (%s); its old text is kept in '%s'"), ShownFileName(filename),
                       wxString(saved.reason.c_str()), wxString::FromUTF8(ReadableFileName(saved.keptCopy)));
        wxLog::FlushActive();
        return false;
    }
    m_diskStamp = saved.stamp;
    m_diskHash = saved.contentHash;
    m_diskStampPath = filename;
    SetSavePoint();
    StartJournal(filename);
    return true;
}

// Read-only mode stops editing, not saving: changes made before it was
// switched on are still unsaved, and every question about them is asked.
bool Edit::Modified()
{
    return IsModified();
}

bool Edit::IsModified() const
{
    return GetModify() || m_unsavedWithoutHistory;
}

void Edit::SetSavePoint()
{
    wxStyledTextCtrl::SetSavePoint();
    m_unsavedWithoutHistory = false;
}

std::string Edit::FileBytes() const
{
    const size_t length = static_cast<size_t>(GetTextLength());
    const char* text = length > 0 ? GetCharacterPointer() : "";
    return m_windowsCodePage ? cp1252::BytesOfText(text, length) : std::string(text, length);
}

