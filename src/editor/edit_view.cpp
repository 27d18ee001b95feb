// The editor's small commands: undo and redo, indenting, brace match, the
// view toggles, case, line-end conversion and the code page.
#include "editor/edit.h"

#include "common/ids.h"
#include "editor/codepage.h"
#include "editor/lineends.h"
#include "editor/pendingload.h"

#include <wx/intl.h>

#include <algorithm>
#include <string>

void Edit::OnEditUndo(wxCommandEvent&)
{
    if (CanUndo())
        Undo();
}

void Edit::OnEditRedo(wxCommandEvent&)
{
    if (CanRedo())
        Redo();
}

void Edit::OnEditIndentInc(wxCommandEvent&)
{
    // At most one indentation step for each selected line of each selection.
    unsigned long long lines = 0;
    for (int n = 0; n < GetSelections(); ++n)
        lines += static_cast<unsigned long long>(LineFromPosition(GetSelectionNEnd(n)) -
                                                 LineFromPosition(GetSelectionNStart(n)) + 1);
    const int step = std::max(GetIndent(), GetTabWidth());
    if (!GetReadOnly() && !RoomFor(lines * static_cast<unsigned long long>(step), 0, wxString()))
        return;
    CmdKeyExecute(wxSTC_CMD_TAB);
}

void Edit::OnEditIndentRed(wxCommandEvent&)
{
    CmdKeyExecute(wxSTC_CMD_DELETEBACK);
}

void Edit::OnFind(wxCommandEvent&) {}
void Edit::OnFindNext(wxCommandEvent&) {}
void Edit::OnReplace(wxCommandEvent&) {}
void Edit::OnReplaceNext(wxCommandEvent&) {}
void Edit::OnGoto(wxCommandEvent&) {}

void Edit::ClearAll()
{
    // The text goes as a whole, to be replaced (a load) or to leave an empty
    // document (Close): the journal starts afresh on what follows instead of
    // recording, byte for byte, what went.
    m_journalPaused = true;
    wxStyledTextCtrl::ClearAll();
    m_journalPaused = false;
    StartJournal();
    BraceHighlight(wxSTC_INVALID_POSITION, wxSTC_INVALID_POSITION);
    if (m_observer)
        m_observer->TextReplaced();
}

void Edit::OnBraceMatch(wxCommandEvent&)
{
    const int p = GetCurrentPos();
    const int m = BraceMatch(p);
    if (m > p + 1) {
        BraceHighlight(p + 1, m);
        SetSelection(p + 1, m);
    } else {
        BraceBadLight(p);
    }
}

// ---------------------------------------------------------------- view toggles

void Edit::OnDisplayEOL(wxCommandEvent&)
{
    SetViewEOL(!GetViewEOL());
}

void Edit::OnIndentGuide(wxCommandEvent&)
{
    SetIndentationGuides(GetIndentationGuides() ? 0 : 1);
}

void Edit::OnLineNumber(wxCommandEvent&)
{
    SetMarginWidth(m_lineNumberMargin,
                   GetMarginWidth(m_lineNumberMargin) == 0 ? LineNumberWidth() : 0);
}

void Edit::OnLongLineOn(wxCommandEvent&)
{
    SetEdgeMode(GetEdgeMode() == wxSTC_EDGE_NONE ? wxSTC_EDGE_LINE : wxSTC_EDGE_NONE);
}

void Edit::OnWhiteSpace(wxCommandEvent&)
{
    SetViewWhiteSpace(GetViewWhiteSpace() == wxSTC_WS_INVISIBLE ? wxSTC_WS_VISIBLEALWAYS
                                                                : wxSTC_WS_INVISIBLE);
}

void Edit::OnWrapmodeOn(wxCommandEvent&)
{
    SetWrapMode(GetWrapMode() == wxSTC_WRAP_NONE ? wxSTC_WRAP_WORD : wxSTC_WRAP_NONE);
}

void Edit::OnSetOverType(wxCommandEvent&)
{
    SetOvertype(!GetOvertype());
}

void Edit::OnSetReadOnly(wxCommandEvent&)
{
    SetReadOnly(!GetReadOnly());
}

void Edit::OnFoldToggle(wxCommandEvent&)
{
    const int parent = GetFoldParent(GetCurrentLine());
    // A line that belongs to no fold has no parent (-1): nothing to toggle.
    if (parent >= 0)
        ToggleFold(parent);
}

void Edit::OnChangeCase(wxCommandEvent& event)
{
    // No room is needed: the control's case change turns a to z into A to
    // Z and back and leaves every other byte, so the length never changes.
    switch (event.GetId()) {
    case ID_CHANGELOWER:
        CmdKeyExecute(wxSTC_CMD_LOWERCASE);
        break;
    case ID_CHANGEUPPER:
        CmdKeyExecute(wxSTC_CMD_UPPERCASE);
        break;
    }
}

void Edit::OnConvertEOL(wxCommandEvent& event)
{
    int mode;
    switch (event.GetId()) {
    case ID_CONVERTCR:
        mode = wxSTC_EOL_CR;
        break;
    case ID_CONVERTCRLF:
        mode = wxSTC_EOL_CRLF;
        break;
    case ID_CONVERTLF:
        mode = wxSTC_EOL_LF;
        break;
    default:
        return;
    }
    // The control converts by inserting the new line end, deleting the old
    // one and looking at the same place again: in read-only mode both are
    // refused and it looks there for ever. The text may not change then
    // anyway; new lines still end as chosen.
    if (!GetReadOnly()) {
        if (mode == wxSTC_EOL_CRLF) {
            const size_t length = static_cast<size_t>(GetTextLength());
            if (!RoomFor(GrowthToCrLf(length > 0 ? GetCharacterPointer() : "", length), 0, _("Convert line ends")))
                return;
        }
        ConvertEOLs(mode);
    }
    SetEOLMode(mode);
}

void Edit::OnUseCharset(wxCommandEvent&)
{
    // Both entries ask for the single-byte character set, the Macintosh one
    // as well: Windows-1252. The control's code page stays UTF-8 (the
    // toolkit's Unicode build accepts no other for this control, and draws
    // and measures text as UTF-8 whatever the control is told): the
    // document holds each byte as its character instead (codepage.h), and
    // new text arrives in that form already.
    for (int style = 0; style <= 38; ++style)
        StyleSetCharacterSet(style, wxSTC_CHARSET_ANSI);
    if (m_windowsCodePage)
        return;
    // The journal replays changes onto the file's bytes, which the document
    // no longer holds as they are: it keeps what it has and records no more,
    // and the user is told, as whenever recovery stops.
    const bool recording = m_journalOn && !m_journalFailed;
    StopJournal();
    if (recording)
        JournalFailed(_("the Windows code page is in use").utf8_string());
    const int length = GetTextLength();
    std::string text;
    cp1252::AppendAsText(text, length > 0 ? GetCharacterPointer() : "", static_cast<size_t>(length));
    if (!RoomFor(text.size(), static_cast<unsigned long long>(length), _("Use code page")))
        return;
    // The caret and the anchor stay at the same byte of the file.
    auto moved = [&](int pos) {
        std::string before;
        cp1252::AppendAsText(before, GetRangePointer(0, pos), static_cast<size_t>(pos));
        return static_cast<int>(before.size());
    };
    const int anchor = moved(GetAnchor());
    const int caret = moved(GetCurrentPos());
    const bool modified = Modified();
    const bool readOnly = GetReadOnly();
    SetReadOnly(false);
    SetUndoCollection(false);
    SetTargetRange(0, length);
    ReplaceTargetRaw(text.data(), static_cast<int>(text.size()));
    SetUndoCollection(true);
    // The history holds the bytes in their old form: undone in the new one
    // they would be other text.
    EmptyUndoBuffer();
    SetSavePoint();
    m_unsavedWithoutHistory = modified;
    SetReadOnly(readOnly);
    ClearSelections();
    SetSelectionNAnchor(0, anchor);
    SetSelectionNCaret(0, caret);
    m_windowsCodePage = true;
    m_pendingLoad.reset();
    SetModEventMask(GetModEventMask() | wxSTC_MOD_INSERTCHECK);
    // The program's own copy is bytes of the document: from now on they are
    // the code page's characters, there as here.
    if (const std::shared_ptr<const std::string> own = OwnClipboardBytes()) {
        std::string copied;
        cp1252::AppendAsText(copied, own->data(), own->size());
        PutClipboardBytes(std::move(copied), OwnClipboardIsRectangle());
    }
}

