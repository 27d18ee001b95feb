// The G-code editor control.
#pragma once

#include "editor/clipboard.h"
#include "editor/docfile.h"
#include "editor/journal.h"
#include "editor/edit_observer.h"
#include "lexer/gcode_stc.h"

#include <wx/stc/stc.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct LanguageInfo;
class ILoader;
class PendingLoad;

class Edit : public wxStyledTextCtrl
{
public:
    Edit(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
         const wxSize& size = wxDefaultSize, long style = wxSUNKEN_BORDER | wxVSCROLL);
    ~Edit() override;

    // Language and style preferences.
    wxString DeterminePrefs(const wxString& filename);
    bool InitializePrefs(const wxString& name);

    // Scroll bars beside the control instead of the toolkit's overlay bars
    // inside it; the control follows them as its own.
    void UseScrollBars(wxScrollBar* vertical, wxScrollBar* horizontal);

    // Document files. The document is the file's bytes.
    bool LoadFile();
    bool LoadFile(const wxString& filename);
    // Starts reading the file that the next LoadFile of the same name will
    // show, so that the reading overlaps whatever the caller does meanwhile.
    void BeginLoad(const wxString& filename);
    bool SaveFile();
    bool SaveFile(const wxString& filename);
    bool Modified();

    // The recovery journal (editor/journal.h): every change of the document
    // is recorded from the control's modification events, against the text
    // as it was last loaded or saved. Starts it afresh on the document as it
    // stands now (after a load, a save, emptying).
    void StartJournal() { StartJournal(m_filePath); }
    // The same for the document as the file name it was last read or
    // written under.
    void StartJournal(const wxString& name);
    // Records no more changes of this document (the Windows code page holds
    // them in a form the journal can't put back on the file).
    void StopJournal();
    // Everything recorded so far is on disk once it returns true.
    bool SyncJournal();
    // The journal goes, file and all: the text it recorded is not wanted.
    void RemoveJournal();
    // The journal's file, empty while there is none (for tests).
    std::string JournalPath() const;
    // The file as it was when last read or written.
    const FileStamp& DiskStamp() const { return m_diskStamp; }
    // Replaces the whole text with text as one change, undoable back to the
    // text before it: a recovered text shows as unsaved changes of the file.
    void ReplaceAllText(const std::string& text);

    // The control's save point, and the changes no undo history holds any
    // longer (those made before the code page was chosen) with it.
    bool IsModified() const override;
    void SetSavePoint();
    void DiscardEdits() override { SetSavePoint(); }
    // The document as the file holds it: its bytes, in the Windows code page
    // when that is chosen.
    std::string FileBytes() const;
    // Empties the document and what the view keeps of it: a brace highlight
    // stays at its positions otherwise, and colours whatever text is typed
    // there next.
    void ClearAll();

    // The lexer number of the applied language. The G-code lexer is attached
    // as a container lexer, so the control itself would report 0 for it.
    int GetLexer() const;
    void SetLexer(int lexer);

    // Colours the text that the control asks for, from the start of the line
    // that holds the end of the styled text up to endPos.
    void StyleNeeded(int endPos);
    // The G-code colouring state (for tests).
    const GCodeColouriser& Colouriser() const { return m_colouriser; }

    // Colours [start, end) anew (end -1: to the end of the text), all of it:
    // the G-code colouring otherwise leaves text the user jumped over for
    // later.
    void Colourise(int start, int end);
    // The control's page layout, after colouring the text it lays out.
    int FormatRange(bool doDraw, int startPos, int endPos, wxDC* draw, wxDC* target,
                    wxRect renderRect, wxRect pageRect);

    // Selects from anchor to caret as SetSelection does, without the
    // control copying the selected text into the primary selection there and
    // then: the primary selection is offered lazily instead (other programs
    // get the bytes when they ask for them).
    void SelectQuietly(int anchor, int caret);

    // Handlers (public so that tests can run them directly).
    void OnSize(wxSizeEvent& event);
    void OnPaint(wxPaintEvent& event);
    void OnEditClear(wxCommandEvent& event);
    void OnEditCut(wxCommandEvent& event);
    void OnEditCopy(wxCommandEvent& event);
    void OnEditPaste(wxCommandEvent& event);
    void OnEditIndentInc(wxCommandEvent& event);
    void OnEditIndentRed(wxCommandEvent& event);
    void OnEditSelectAll(wxCommandEvent& event);
    void OnEditSelectLine(wxCommandEvent& event);
    void OnEditRedo(wxCommandEvent& event);
    void OnEditUndo(wxCommandEvent& event);
    void OnFind(wxCommandEvent& event);
    void OnFindNext(wxCommandEvent& event);
    void OnReplace(wxCommandEvent& event);
    void OnReplaceNext(wxCommandEvent& event);
    void OnBraceMatch(wxCommandEvent& event);
    void OnGoto(wxCommandEvent& event);
    void OnHilightLang(wxCommandEvent& event);
    void OnDisplayEOL(wxCommandEvent& event);
    void OnIndentGuide(wxCommandEvent& event);
    void OnLineNumber(wxCommandEvent& event);
    void OnLongLineOn(wxCommandEvent& event);
    void OnWhiteSpace(wxCommandEvent& event);
    void OnFoldToggle(wxCommandEvent& event);
    void OnSetOverType(wxCommandEvent& event);
    void OnSetReadOnly(wxCommandEvent& event);
    void OnWrapmodeOn(wxCommandEvent& event);
    void OnUseCharset(wxCommandEvent& event);
    void OnChangeCase(wxCommandEvent& event);
    void OnConvertEOL(wxCommandEvent& event);
    void OnMarginClick(wxStyledTextEvent& event);
    void OnCharAdded(wxStyledTextEvent& event);
    void OnStyleNeeded(wxStyledTextEvent& event);
    void OnKeyDown(wxKeyEvent& event);
    void OnChar(wxKeyEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnMiddleUp(wxMouseEvent& event);
    void OnDrop(wxStyledTextEvent& event);
    void OnModified(wxStyledTextEvent& event);
    void OnUpdateUI(wxStyledTextEvent& event);

    // One window may follow the text and the caret; nullptr: none. While one
    // does, the control reports insertions and deletions (it reports none
    // otherwise, for speed).
    void SetObserver(EditObserver* observer);

    // Whether View > Use code page of .. made the text Windows-1252: every
    // byte of the file is then one character of that code page, held by the
    // control as that character (see codepage.h), and typed or pasted
    // characters are refused when the code page has no byte for them. It
    // stays so for every program opened afterwards.
    bool UsesWindowsCodePage() const { return m_windowsCodePage; }

    // From this many bytes on, a Shift+click selection is made by the
    // program rather than by the control (see OnLeftDown).
    static constexpr int kQuietMouseSelection = 1 << 20;

    // A load that will take longer than this many seconds shows its
    // progress by then (tests make it 0, to see it on any file).
    double m_loadProgressBy = 0.5;
    // Set while the program is opened at start-up, its window already on
    // screen and no event loop running yet: the load keeps the window drawn.
    bool m_drawWhileLoading = false;

    wxString m_filePath;
    const LanguageInfo* m_currentLanguage;
    int m_lineNumberMargin;
    int m_lineNumberWidth;
    int m_foldMargin;
    int m_foldWidth;
    int m_dividerMargin;

private:
    // Replaces the whole text with the file's bytes; false when the file
    // could not be read (the text is then empty).
    bool ReadDocument(const wxString& path);
    std::unique_ptr<PendingLoad> m_pendingLoad;
    // The control's loaders, for a load to fill a document of its own.
    std::function<ILoader*(int)> Loaders();
    // The file as it stood when the document last read or wrote it, the
    // ContentHash of the bytes it held then, and the name it was read or
    // written under: a save over that name that finds the file changed since
    // asks first.
    FileStamp m_diskStamp;
    std::uint64_t m_diskHash = 0;
    wxString m_diskStampPath;
    // Whether the file at filename may be written over: unchanged since the
    // document read or wrote it, or the user says so.
    bool MayOverwrite(const wxString& filename, const std::string& native);
    // Takes the line-end mode from the text's first line end, if it has one.
    void FollowLineEnds();

    // The selected bytes of a single stream selection, as the document holds
    // them; false for a selection of another kind.
    bool SelectedBytes(ByteView& bytes) const;
    // The selected bytes of every kind of selection, as the control would
    // copy them: a rectangle's pieces in line order, each ended by the
    // document's line end; the pieces of several selections one after
    // another. rectangle tells which of the two the text is.
    void SelectionText(std::string& bytes, bool& rectangle) const;
    // The start and end of every selection, in document order.
    std::vector<std::pair<int, int>> SelectionRanges() const;
    // Puts the selected bytes on the clipboard; false when it did not take
    // them.
    bool CopySelection();
    // Inserts pasted bytes in place of the selection, in one undo step.
    void InsertPasted(const char* text, size_t length);
    // The same for a selection that is not one stream: the bytes in place of
    // each selection (at every caret), or, for text copied as a rectangle,
    // as a rectangle at the first selection's start, once the selections'
    // text is gone.
    void PasteIntoSelections(const std::string& text);
    void PasteRectangle(const std::string& text);
    // Replaces [start, end) with bytes exactly as given, in one undo step.
    void InsertRaw(int start, int end, const char* text, size_t length);
    // Whether the text may grow by added bytes while removed go, staying
    // within the document limit. Otherwise it says why (a message box with
    // that caption, or only a beep for a typed key when the caption is
    // empty), and the caller changes nothing.
    bool RoomFor(unsigned long long added, unsigned long long removed, const wxString& caption);
    // Whether text from elsewhere (UTF-8) may go into the document: with the
    // Windows code page chosen, only when the code page has a byte for each
    // of its characters; otherwise it says so under caption.
    bool AsDocumentBytes(std::string& text, const wxString& caption);
    // Offers the selection as the primary selection, unless it is empty.
    void OfferSelection();

    // What the primary selection hands over while it is this editor's: the
    // selection at the moment another program asks.
    std::shared_ptr<const ByteSource> m_selectionSource;

    // The line-number margin's width for the present number of lines, and
    // the margin brought to it when the number of digits changed.
    int LineNumberWidth();
    void FitLineNumberMargin();

    // Room right of a line's end for the caret and a selected line end's
    // mark, measured again only when the default style's font changes.
    int CaretSlack();

    // Records a change the modification event tells of.
    void RecordChange(wxStyledTextEvent& event);
    // Records that start..end is about to be replaced by text (a change the
    // control makes without telling, see InsertRaw).
    void RecordReplace(int start, int end, const char* text, size_t length);
    // Whether changes are recorded, the journal made at the first of them.
    bool JournalReady();
    void OnJournalIdle(wxIdleEvent& event);
    // Says once that the journal can't be written, and why.
    void JournalFailed(const std::string& why);
    std::unique_ptr<JournalWriter> m_journal;
    // The header a journal begins with once the first change comes.
    JournalHeader m_journalBase;
    bool m_journalOn = true;
    bool m_journalPaused = false;
    bool m_journalFailed = false;
    bool m_journalBig = false;  // a large insertion waits to be made durable

    bool m_windowsCodePage = false;
    EditObserver* m_observer = nullptr;
    // Changes made before the code page was chosen, unsaved still: the undo
    // history that knew of them is gone.
    bool m_unsavedWithoutHistory = false;
    int m_lexer = 0;
    int m_lineNumberDigits = 1;
    int m_slack = -1;
    int m_slackZoom = 0;
    int m_slackSize = 0;
    bool m_slackBold = false;
    wxString m_slackFace;
    GCodeColouriser m_colouriser;

    wxDECLARE_EVENT_TABLE();
};
