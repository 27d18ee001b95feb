// The editor's clipboard and selection commands: cut, copy, paste, delete,
// select all and select line, the selection keys and the mouse selection.
#include "editor/edit.h"

#include "editor/clipboard.h"

#include <wx/intl.h>
#include <wx/msgdlg.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

// On GTK the control copies every new selection at once into the primary
// selection, as a wide string, and Copy does the same for the clipboard: on
// a large program seconds and gigabytes per command or selection key. The
// commands here keep the bytes once and let other programs convert them.

bool Edit::SelectedBytes(ByteView& bytes) const
{
    if (GetSelections() != 1 || GetSelectionMode() != wxSTC_SEL_STREAM)
        return false;
    const int start = GetSelectionStart();
    const int length = GetSelectionEnd() - start;
    bytes = ByteView{};
    if (length > 0)
        bytes = ByteView{GetRangePointer(start, length), static_cast<size_t>(length)};
    return true;
}

bool Edit::CopySelectedBytes(bool& taken)
{
    ByteView bytes;
    if (!SelectedBytes(bytes))
        return false;
    taken = PutClipboardBytes(std::string(bytes.data, bytes.size));
    return true;
}

void Edit::InsertRaw(int start, int end, const char* text, size_t length)
{
    // The bytes are the document's already: the code page's conversion of
    // new text must not see them. The recovery journal must.
    const int mask = GetModEventMask();
    SetModEventMask(mask & ~wxSTC_MOD_INSERTCHECK);
    BeginUndoAction();
    SetTargetRange(start, end);
    ReplaceTargetRaw(text, static_cast<int>(length));
    EndUndoAction();
    SetModEventMask(mask);
}

void Edit::InsertPasted(const char* text, size_t length)
{
    const int start = GetSelectionStart();
    const int end = GetSelectionEnd();
    if (!RoomFor(length, static_cast<unsigned long long>(end - start), _("Paste")))
        return;
    InsertRaw(start, end, text, length);
    SetEmptySelection(start + static_cast<int>(length));
    // The control's own paste brings the caret into view; a paste of many
    // lines would otherwise leave its end, where typing goes on, off screen.
    EnsureCaretVisible();
}

void Edit::OfferSelection()
{
    if (!GetSelectionEmpty())
        OfferPrimary(m_selectionSource);
}

void Edit::SelectQuietly(int anchor, int caret)
{
    // The calls that set a selection's ends by number leave the primary
    // selection alone; they act on one stream selection.
    if (GetSelections() != 1 || GetSelectionMode() != wxSTC_SEL_STREAM)
        ClearSelections();
    const int length = GetTextLength();
    SetSelectionNAnchor(0, std::clamp(anchor, 0, length));
    SetSelectionNCaret(0, std::clamp(caret, 0, length));
    OfferSelection();
}

void Edit::OnEditCut(wxCommandEvent&)
{
    if (GetReadOnly() || GetSelectionEnd() - GetSelectionStart() <= 0)
        return;
    // The text goes only once the clipboard holds it: otherwise it would be
    // nowhere.
    bool taken = false;
    if (CopySelectedBytes(taken)) {
        if (taken)
            Clear();
        else
            wxMessageBox(_("The clipboard did not take the text; nothing was cut."), _("Cut"),
                         wxOK | wxICON_EXCLAMATION);
        return;
    }
    // A selection of another kind the control cuts itself.
    if (!ClipboardAvailable()) {
        wxMessageBox(_("The clipboard did not take the text; nothing was cut."), _("Cut"),
                     wxOK | wxICON_EXCLAMATION);
        return;
    }
    Cut();
}

void Edit::OnEditCopy(wxCommandEvent&)
{
    if (GetSelectionEnd() - GetSelectionStart() <= 0)
        return;
    bool taken = false;
    if (!CopySelectedBytes(taken))
        Copy();
    else if (!taken)
        wxMessageBox(_("The clipboard did not take the text."), _("Copy"), wxOK | wxICON_EXCLAMATION);
}

void Edit::OnEditPaste(wxCommandEvent&)
{
    if (!CanPaste())
        return;
    const int eolMode = GetEOLMode();
    if (GetSelections() != 1 || GetSelectionMode() != wxSTC_SEL_STREAM) {
        // The control pastes into several selections, or a rectangle, itself:
        // once into each selection, a rectangle's lines padded out to the
        // caret's column. That much room must be there first.
        std::string text;
        if (const std::shared_ptr<const std::string> own = OwnClipboardBytes())
            text = *own;
        else if (!ReadClipboardText(false, text))
            return;
        text = cliptext::WithLineEnds(std::move(text), eolMode);
        unsigned long long lines = 1;
        for (char c : text)
            lines += c == '\n' || c == '\r';
        const unsigned long long pad =
            GetSelectionMode() == wxSTC_SEL_STREAM ? 0 : lines * static_cast<unsigned long long>(GetColumn(GetCurrentPos()));
        if (!RoomFor(text.size() * static_cast<unsigned long long>(GetSelections()) + pad, 0, _("Paste")))
            return;
        Paste();
        return;
    }
    // Line ends become the document's, as the control's own paste makes
    // them. The program's own clipboard bytes need no trip through the X
    // server, and are the document's bytes already.
    if (const std::shared_ptr<const std::string> own = OwnClipboardBytes()) {
        if (cliptext::HasLineEnds(own->data(), own->size(), eolMode)) {
            InsertPasted(own->data(), own->size());
        } else {
            const std::string text = cliptext::WithLineEnds(*own, eolMode);
            InsertPasted(text.data(), text.size());
        }
        return;
    }
    std::string text;
    if (ReadClipboardText(false, text) && AsDocumentBytes(text, _("Paste"))) {
        text = cliptext::WithLineEnds(std::move(text), eolMode);
        InsertPasted(text.data(), text.size());
    }
}

void Edit::OnEditClear(wxCommandEvent&)
{
    if (!GetReadOnly())
        Clear();
}

void Edit::OnEditSelectAll(wxCommandEvent&)
{
    SelectQuietly(0, GetTextLength());
}

void Edit::OnEditSelectLine(wxCommandEvent&)
{
    const int start = PositionFromLine(GetCurrentLine());
    int end = PositionFromLine(GetCurrentLine() + 1);
    // Past the last line the control answers -1: the line runs to the end.
    if (end < 0)
        end = GetTextLength();
    SelectQuietly(start, end);
}

namespace {

// The selection keys of the control's key map that extend a stream
// selection, each with the command that makes the same move without
// selecting.
struct SelectionKey
{
    int modifiers;
    int key;
    int move;
};

const SelectionKey kSelectionKeys[] = {
    {wxMOD_SHIFT, WXK_LEFT, wxSTC_CMD_CHARLEFT},
    {wxMOD_SHIFT, WXK_RIGHT, wxSTC_CMD_CHARRIGHT},
    {wxMOD_SHIFT, WXK_UP, wxSTC_CMD_LINEUP},
    {wxMOD_SHIFT, WXK_DOWN, wxSTC_CMD_LINEDOWN},
    {wxMOD_SHIFT, WXK_HOME, wxSTC_CMD_VCHOME},
    {wxMOD_SHIFT, WXK_END, wxSTC_CMD_LINEEND},
    {wxMOD_SHIFT, WXK_PAGEUP, wxSTC_CMD_PAGEUP},
    {wxMOD_SHIFT, WXK_PAGEDOWN, wxSTC_CMD_PAGEDOWN},
    {wxMOD_SHIFT | wxMOD_CONTROL, WXK_LEFT, wxSTC_CMD_WORDLEFT},
    {wxMOD_SHIFT | wxMOD_CONTROL, WXK_RIGHT, wxSTC_CMD_WORDRIGHT},
    {wxMOD_SHIFT | wxMOD_CONTROL, WXK_HOME, wxSTC_CMD_DOCUMENTSTART},
    {wxMOD_SHIFT | wxMOD_CONTROL, WXK_END, wxSTC_CMD_DOCUMENTEND},
};

}  // namespace

void Edit::OnKeyDown(wxKeyEvent& event)
{
    // The control's other keys for cut, copy and paste run the commands
    // above rather than its own (in the main window the plain Ctrl keys are
    // caught before they get here).
    const int modifiers = event.GetModifiers();
    const int keyCode = event.GetKeyCode();
    int command = 0;
    if (modifiers == wxMOD_SHIFT && keyCode == WXK_DELETE)
        command = wxID_CUT;
    else if (modifiers == wxMOD_CONTROL && keyCode == WXK_INSERT)
        command = wxID_COPY;
    else if (modifiers == wxMOD_SHIFT && keyCode == WXK_INSERT)
        command = wxID_PASTE;
    else if (modifiers == wxMOD_CONTROL && keyCode == 'X')
        command = wxID_CUT;
    else if (modifiers == wxMOD_CONTROL && keyCode == 'C')
        command = wxID_COPY;
    else if (modifiers == wxMOD_CONTROL && keyCode == 'V')
        command = wxID_PASTE;
    if (command) {
        wxCommandEvent menu(wxEVT_MENU, command);
        menu.SetEventObject(this);
        ProcessWindowEvent(menu);
        return;
    }

    // The control's keys that add text besides typed characters: Enter
    // (its line end, then the indentation OnCharAdded gives the new line)
    // and Ctrl+D (a copy of the selection, or of the caret's line).
    if (!GetReadOnly()) {
        const unsigned long long selections = static_cast<unsigned long long>(GetSelections());
        const unsigned long long selected =
            selections == 1 ? static_cast<unsigned long long>(GetSelectionEnd() - GetSelectionStart()) : 0;
        unsigned long long added = 0;
        unsigned long long removed = 0;
        if ((modifiers == wxMOD_NONE || modifiers == wxMOD_SHIFT) &&
            (keyCode == WXK_RETURN || keyCode == WXK_NUMPAD_ENTER)) {
            const int eol = GetEOLMode() == wxSTC_EOL_CRLF ? 2 : 1;
            const int line = LineFromPosition(GetSelectionStart());
            added = selections * static_cast<unsigned long long>(eol + GetLineIndentation(line));
            removed = selected;
        } else if (modifiers == wxMOD_CONTROL && keyCode == 'D') {
            for (int n = 0; n < GetSelections(); ++n)
                added += static_cast<unsigned long long>(GetSelectionNEnd(n) - GetSelectionNStart(n));
            // With nothing selected, each caret's line is copied, line end
            // and all.
            const bool nothingSelected = added == 0;
            const int eol = GetEOLMode() == wxSTC_EOL_CRLF ? 2 : 1;
            for (int n = 0; nothingSelected && n < GetSelections(); ++n) {
                const int line = LineFromPosition(GetSelectionNCaret(n));
                added += static_cast<unsigned long long>(GetLineEndPosition(line) - PositionFromLine(line) + eol);
            }
        }
        if (added > 0 && !RoomFor(added, removed, wxString()))
            return;
    }

    int move = 0;
    for (const SelectionKey& k : kSelectionKeys)
        if (k.modifiers == event.GetModifiers() && k.key == event.GetKeyCode())
            move = k.move;
    if (move == 0 || GetSelections() != 1 || GetSelectionMode() != wxSTC_SEL_STREAM) {
        event.Skip();
        return;
    }
    // The control would extend the selection through a call that copies it
    // into the primary selection. The same move from an empty selection at
    // the caret copies nothing; the anchor is then put back by number.
    const int anchor = GetAnchor();
    SetEmptySelection(GetCurrentPos());
    CmdKeyExecute(move);
    SetSelectionNAnchor(0, anchor);
    OfferSelection();
}

void Edit::OnLeftDown(wxMouseEvent& event)
{
    // Shift with a click in the text extends the selection to the click. The
    // control would copy a large selection into the primary selection there
    // and then; a large one is made here instead, a small one is left to the
    // control (which then also extends it while the button is held).
    int textLeft = GetMarginLeft();
    for (int m = 0; m < 5; ++m)
        textLeft += GetMarginWidth(m);
    if (event.GetModifiers() != wxMOD_SHIFT || event.GetX() < textLeft || GetSelections() != 1 ||
        GetSelectionMode() != wxSTC_SEL_STREAM) {
        event.Skip();
        return;
    }
    const int anchor = GetAnchor();
    const int caret = PositionFromPoint(event.GetPosition());
    if (std::abs(caret - anchor) < kQuietMouseSelection) {
        event.Skip();
        return;
    }
    SetFocus();
    SelectQuietly(anchor, caret);
    ChooseCaretX();
}

void Edit::OnMiddleUp(wxMouseEvent& event)
{
    // The control pastes the primary selection at the click, but moves the
    // caret there first; the primary selection this editor offers is its
    // selection of the moment, which that move empties. Its bytes are
    // taken before the move.
    // Another program's primary selection is pasted here too, not by the
    // control, so that it meets the size limit and the code page as a paste
    // does.
    std::string text;
    if (PrimaryOffers(m_selectionSource)) {
        ByteView bytes;
        if (SelectedBytes(bytes) && bytes.size > 0)
            text.assign(bytes.data, bytes.size);
    } else if (!ReadClipboardText(true, text) || !AsDocumentBytes(text, _("Paste"))) {
        text.clear();
    }
    text = cliptext::WithLineEnds(std::move(text), GetEOLMode());
    const int pos = PositionFromPoint(event.GetPosition());
    SetEmptySelection(pos);
    if (!text.empty() && !GetReadOnly() && RoomFor(text.size(), 0, _("Paste"))) {
        InsertRaw(pos, pos, text.data(), text.size());
        SetEmptySelection(pos + static_cast<int>(text.size()));
    }
    EnsureCaretVisible();
}

