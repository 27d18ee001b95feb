// The editor's clipboard and selection commands: cut, copy, paste, delete,
// select all and select line, the selection keys and the mouse selection.
#include "editor/edit.h"

#include "editor/clipboard.h"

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

bool Edit::CopySelectedBytes()
{
    ByteView bytes;
    if (!SelectedBytes(bytes))
        return false;
    PutClipboardBytes(std::string(bytes.data, bytes.size));
    return true;
}

void Edit::InsertPasted(const char* text, size_t length)
{
    const int start = GetSelectionStart();
    BeginUndoAction();
    SetTargetRange(start, GetSelectionEnd());
    ReplaceTargetRaw(text, static_cast<int>(length));
    EndUndoAction();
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
    if (!GetReadOnly() && GetSelectionEnd() - GetSelectionStart() > 0) {
        if (CopySelectedBytes())
            Clear();
        else
            Cut();
    }
}

void Edit::OnEditCopy(wxCommandEvent&)
{
    if (GetSelectionEnd() - GetSelectionStart() > 0 && !CopySelectedBytes())
        Copy();
}

void Edit::OnEditPaste(wxCommandEvent&)
{
    if (!CanPaste())
        return;
    if (GetSelections() != 1 || GetSelectionMode() != wxSTC_SEL_STREAM) {
        Paste();
        return;
    }
    // Line ends become the document's, as the control's own paste makes
    // them. The program's own clipboard bytes need no trip through the X
    // server.
    const int eolMode = GetEOLMode();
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
    if (ReadClipboardText(false, text)) {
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
    // above rather than its own.
    int command = 0;
    if (event.GetModifiers() == wxMOD_SHIFT && event.GetKeyCode() == WXK_DELETE)
        command = wxID_CUT;
    else if (event.GetModifiers() == wxMOD_CONTROL && event.GetKeyCode() == WXK_INSERT)
        command = wxID_COPY;
    else if (event.GetModifiers() == wxMOD_SHIFT && event.GetKeyCode() == WXK_INSERT)
        command = wxID_PASTE;
    if (command) {
        wxCommandEvent menu(wxEVT_MENU, command);
        menu.SetEventObject(this);
        ProcessWindowEvent(menu);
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
    if (!PrimaryOffers(m_selectionSource)) {
        event.Skip();
        return;
    }
    ByteView bytes;
    std::string text;
    if (SelectedBytes(bytes) && bytes.size > 0)
        text = cliptext::WithLineEnds(std::string(bytes.data, bytes.size), GetEOLMode());
    const int pos = PositionFromPoint(event.GetPosition());
    SetEmptySelection(pos);
    if (!text.empty() && !GetReadOnly()) {
        BeginUndoAction();
        SetTargetRange(pos, pos);
        ReplaceTargetRaw(text.data(), static_cast<int>(text.size()));
        EndUndoAction();
        SetEmptySelection(pos + static_cast<int>(text.size()));
    }
    EnsureCaretVisible();
}

