// The editor's small commands: undo and redo, indenting, brace match, the
// view toggles, case, line-end conversion and the code page.
#include "editor/edit.h"

#include "common/ids.h"
#include "editor/codepage.h"
#include "editor/lineends.h"

#include <wx/intl.h>

#include <algorithm>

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
    // toolkit's Unicode build accepts no other for this control); new text
    // is turned into the code page's bytes on its way in (OnModified), which
    // asks to see every insertion first.
    for (int style = 0; style <= 38; ++style)
        StyleSetCharacterSet(style, wxSTC_CHARSET_ANSI);
    SetCodePage(wxSTC_CP_UTF8);
    m_windowsCodePage = true;
    SetModEventMask(GetModEventMask() | wxSTC_MOD_INSERTCHECK);
    ShowStrayBytesAsWindows1252();
}

void Edit::ShowStrayBytesAsWindows1252()
{
    // A byte that is no part of valid UTF-8 is drawn through a per-byte
    // representation (by default its hex value, "xB0"). Giving each such
    // byte the character it stands for in Windows-1252 shows a program
    // written on a single-byte system legibly (the degree sign instead of
    // "xB0") while the document keeps its bytes. The toolkit's string-based
    // wrapper would turn the key into UTF-8, so the raw message is sent. The
    // five bytes that Windows-1252 leaves undefined keep their hex form.
    const int kSetRepresentation = 2665;  // the control's message number
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        const char32_t unit = cp1252::CharOf(static_cast<unsigned char>(byte));
        if (unit == 0)
            continue;
        char utf8[4] = {};
        if (unit < 0x800) {
            utf8[0] = static_cast<char>(0xC0 | (unit >> 6));
            utf8[1] = static_cast<char>(0x80 | (unit & 0x3F));
        } else {
            utf8[0] = static_cast<char>(0xE0 | (unit >> 12));
            utf8[1] = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
            utf8[2] = static_cast<char>(0x80 | (unit & 0x3F));
        }
        const char key[2] = {static_cast<char>(byte), 0};
        SendMsg(kSetRepresentation, reinterpret_cast<wxUIntPtr>(key),
                reinterpret_cast<wxIntPtr>(utf8));
    }
}

