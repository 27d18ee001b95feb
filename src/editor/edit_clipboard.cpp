// The editor's clipboard and selection commands: cut, copy, paste, delete,
// select all and select line, the selection keys and the mouse selection.
#include "editor/edit.h"

#include "editor/clipboard.h"
#include "editor/encoding.h"

#include <wx/intl.h>
#include <wx/msgdlg.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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

std::vector<std::pair<int, int>> Edit::SelectionRanges() const
{
    std::vector<std::pair<int, int>> ranges;
    for (int n = 0; n < GetSelections(); ++n)
        ranges.emplace_back(GetSelectionNStart(n), GetSelectionNEnd(n));
    std::sort(ranges.begin(), ranges.end());
    return ranges;
}

void Edit::SelectionText(std::string& bytes, bool& rectangle) const
{
    bytes.clear();
    rectangle = SelectionIsRectangle();
    if (!rectangle) {
        ByteView one;
        if (SelectedBytes(one)) {
            bytes.assign(one.data, one.size);
            return;
        }
    }
    const char* eol = GetEOLMode() == wxSTC_EOL_CRLF ? "\r\n" : GetEOLMode() == wxSTC_EOL_CR ? "\r" : "\n";
    // A rectangle in line order; several selections in the order they were
    // made, as the control copies them.
    std::vector<std::pair<int, int>> ranges;
    if (rectangle) {
        ranges = SelectionRanges();
    } else {
        for (int n = 0; n < GetSelections(); ++n)
            ranges.emplace_back(GetSelectionNStart(n), GetSelectionNEnd(n));
    }
    for (const auto& r : ranges) {
        if (r.second > r.first)
            bytes.append(GetRangePointer(r.first, r.second - r.first), static_cast<size_t>(r.second - r.first));
        if (rectangle)
            bytes += eol;
    }
}

bool Edit::CopySelection()
{
    ByteView bytes;
    if (SelectedBytes(bytes))
        return PutClipboardBytes(std::string(bytes.data, bytes.size));
    // A rectangle or several selections: the bytes the control would copy,
    // which its own copy loses where they are no UTF-8.
    std::string text;
    bool rectangle = false;
    SelectionText(text, rectangle);
    return PutClipboardBytes(std::move(text), rectangle);
}

void Edit::InsertRaw(int start, int end, const char* text, size_t length)
{
    // The bytes are the document's already: the code page's conversion of
    // new text must not see them. The recovery journal is told here instead.
    const int mask = GetModEventMask();
    SetModEventMask(0);
    const int first = LineFromPosition(start), removed = LineFromPosition(end) - first + 1;
    RecordReplace(start, end, text, length);
    BeginUndoAction();
    SetTargetRange(start, end);
    ReplaceTargetRaw(text, static_cast<int>(length));
    EndUndoAction();
    SetModEventMask(mask);
    // The control said nothing of this change (see above).
    if (m_observer)
        m_observer->LinesChanged(first, removed, LineFromPosition(start + static_cast<int>(length)) - first + 1);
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
    if (!CopySelection()) {
        wxMessageBox(_("The clipboard did not take the text; nothing was cut."), _("Cut"),
                     wxOK | wxICON_EXCLAMATION);
        return;
    }
    if (GetSelections() == 1) {
        Clear();
        return;
    }
    // Every selection's text goes, as it went to the clipboard (the control
    // itself would delete only the main one of several), the last first so
    // that the earlier ones stay where they are.
    const std::vector<std::pair<int, int>> ranges = SelectionRanges();
    BeginUndoAction();
    for (auto r = ranges.rbegin(); r != ranges.rend(); ++r)
        if (r->second > r->first)
            DeleteRange(r->first, r->second - r->first);
    EndUndoAction();
    SetEmptySelection(ranges.front().first);
}

void Edit::OnEditCopy(wxCommandEvent&)
{
    if (GetSelectionEnd() - GetSelectionStart() <= 0)
        return;
    if (!CopySelection())
        wxMessageBox(_("The clipboard did not take the text."), _("Copy"), wxOK | wxICON_EXCLAMATION);
}

void Edit::OnEditPaste(wxCommandEvent&)
{
    if (!CanPaste())
        return;
    const int eolMode = GetEOLMode();
    // The program's own clipboard bytes need no trip through the X server,
    // and are the document's bytes already. Line ends become the
    // document's, as the control's own paste makes them.
    std::string text;
    bool rectangle = false;
    const std::shared_ptr<const std::string> own = OwnClipboardBytes();
    if (own) {
        rectangle = OwnClipboardIsRectangle();
        if (!rectangle && GetSelections() == 1 && GetSelectionMode() == wxSTC_SEL_STREAM &&
            cliptext::HasLineEnds(own->data(), own->size(), eolMode)) {
            InsertPasted(own->data(), own->size());
            return;
        }
        text = *own;
    } else if (!ReadClipboardText(false, text, &rectangle) || !AsDocumentBytes(text, _("Paste"))) {
        return;
    }
    text = cliptext::WithLineEnds(std::move(text), eolMode);
    if (rectangle)
        PasteRectangle(text);
    else if (GetSelections() != 1 || GetSelectionMode() != wxSTC_SEL_STREAM)
        PasteIntoSelections(text);
    else
        InsertPasted(text.data(), text.size());
}

void Edit::PasteIntoSelections(const std::string& text)
{
    const std::vector<std::pair<int, int>> ranges = SelectionRanges();
    unsigned long long removed = 0;
    for (const auto& r : ranges)
        removed += static_cast<unsigned long long>(r.second - r.first);
    if (!RoomFor(text.size() * ranges.size(), removed, _("Paste")))
        return;
    // The last first, so that the earlier ones stay where they are; each
    // caret then ends after its copy of the text.
    const int mask = GetModEventMask();
    SetModEventMask(0);
    BeginUndoAction();
    for (auto r = ranges.rbegin(); r != ranges.rend(); ++r) {
        SetTargetRange(r->first, r->second);
        ReplaceTargetRaw(text.data(), static_cast<int>(text.size()));
    }
    EndUndoAction();
    SetModEventMask(mask);
    long long shift = 0;
    for (size_t i = 0; i < ranges.size(); ++i) {
        const int caret = static_cast<int>(ranges[i].first + shift + static_cast<long long>(text.size()));
        if (i == 0)
            SetSelection(caret, caret);
        else
            AddSelection(caret, caret);
        shift += static_cast<long long>(text.size()) - (ranges[i].second - ranges[i].first);
    }
    EnsureCaretVisible();
}

namespace {

// The column at the end of text (a line's bytes from its start), counted as
// the control counts columns: a character each, a tab to the next stop.
int ColumnAfter(const std::string& text, int tabWidth)
{
    int column = 0;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '\t') {
            column = (column / tabWidth + 1) * tabWidth;
            ++i;
            continue;
        }
        const size_t len = utf8::SequenceLength(text.data() + i, text.size() - i);
        i += len ? len : 1;
        ++column;
    }
    return column;
}

// Where column falls in text: the byte offset of the first character that
// reaches past it, or the end; pad tells how many spaces make up a line
// that ends before it.
size_t OffsetOfColumn(const std::string& text, int column, int tabWidth, int& pad)
{
    int at = 0;
    pad = 0;
    for (size_t i = 0; i < text.size();) {
        if (at >= column)
            return i;
        const size_t len = text[i] == '\t' ? 1 : std::max<size_t>(1, utf8::SequenceLength(text.data() + i, text.size() - i));
        const int next = text[i] == '\t' ? (at / tabWidth + 1) * tabWidth : at + 1;
        if (next > column)
            return i;
        at = next;
        i += len;
    }
    pad = column - at;
    return text.size();
}

}  // namespace

void Edit::PasteRectangle(const std::string& clip)
{
    // Its lines, without the line ends that close the last ones.
    std::vector<std::string> lines(1);
    size_t n = clip.size();
    while (n > 0 && (clip[n - 1] == '\n' || clip[n - 1] == '\r'))
        --n;
    for (size_t i = 0; i < n; ++i) {
        if (clip[i] == '\r' || clip[i] == '\n') {
            if (clip[i] == '\r' && i + 1 < n && clip[i + 1] == '\n')
                ++i;
            lines.emplace_back();
        } else {
            lines.back() += clip[i];
        }
    }

    // The selections' text goes first; the rectangle goes in at the first
    // one's start and column, each line of it one line further down, a line
    // too short padded with spaces to that column and lines added past the
    // end, as the control pastes a rectangle. Its size is reckoned on the
    // lines as they will be once the selections are gone.
    const std::vector<std::pair<int, int>> ranges = SelectionRanges();
    const int start = ranges.front().first;
    const int tabWidth = std::max(1, GetTabWidth());
    const int firstLine = LineFromPosition(start);
    const std::string eol = GetEOLMode() == wxSTC_EOL_CRLF ? "\r\n" : GetEOLMode() == wxSTC_EOL_CR ? "\r" : "\n";
    // The lines from the first one on as they will be once the selections
    // are gone, as many as the rectangle reaches (fewer at the end).
    std::vector<std::string> after(1);
    {
        const int length = GetTextLength();
        int at = PositionFromLine(firstLine);
        size_t next = 0;
        while (at < length && after.size() <= lines.size()) {
            while (next < ranges.size() && ranges[next].second <= at)
                ++next;
            if (next < ranges.size() && ranges[next].first <= at) {
                at = ranges[next].second;
                continue;
            }
            const int end = next < ranges.size() ? ranges[next].first : length;
            const char* p = GetRangePointer(at, end - at);
            for (int i = 0; i < end - at && after.size() <= lines.size(); ++i) {
                if (p[i] == '\n' && !after.back().empty() && after.back().back() == '\r')
                    after.back().pop_back();
                if (p[i] == '\n' || (p[i] == '\r' && !(i + 1 < end - at && p[i + 1] == '\n')))
                    after.emplace_back();
                else
                    after.back() += p[i];
            }
            at = end;
        }
    }
    const int column = ColumnAfter(after[0].substr(0, static_cast<size_t>(start - PositionFromLine(firstLine))), tabWidth);
    unsigned long long added = 0;
    unsigned long long removed = 0;
    for (const auto& r : ranges)
        removed += static_cast<unsigned long long>(r.second - r.first);
    for (size_t k = 0; k < lines.size(); ++k) {
        int pad = 0;
        if (k > 0) {
            if (k >= after.size())
                added += eol.size();
            OffsetOfColumn(k < after.size() ? after[k] : std::string(), column, tabWidth, pad);
        }
        added += lines[k].size() + static_cast<unsigned long long>(pad);
    }
    if (!RoomFor(added, removed, _("Paste")))
        return;

    const int mask = GetModEventMask();
    SetModEventMask(0);
    BeginUndoAction();
    for (auto r = ranges.rbegin(); r != ranges.rend(); ++r)
        if (r->second > r->first)
            DeleteRange(r->first, r->second - r->first);
    for (size_t k = 0; k < lines.size(); ++k) {
        const int line = firstLine + static_cast<int>(k);
        int at = start;
        std::string piece = lines[k];
        if (k > 0) {
            if (line >= GetLineCount()) {
                SetTargetRange(GetTextLength(), GetTextLength());
                ReplaceTargetRaw(eol.data(), static_cast<int>(eol.size()));
            }
            const int from = PositionFromLine(line);
            const std::string text(GetRangePointer(from, GetLineEndPosition(line) - from),
                                   static_cast<size_t>(GetLineEndPosition(line) - from));
            int pad = 0;
            at = from + static_cast<int>(OffsetOfColumn(text, column, tabWidth, pad));
            piece.insert(0, static_cast<size_t>(pad), ' ');
        }
        SetTargetRange(at, at);
        ReplaceTargetRaw(piece.data(), static_cast<int>(piece.size()));
    }
    EndUndoAction();
    SetModEventMask(mask);
    SetEmptySelection(start);
    EnsureCaretVisible();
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

