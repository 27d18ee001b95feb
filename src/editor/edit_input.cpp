// What may enter the text, at every way in (typing, Enter, paste, drop): no
// change that would take the document past the limit the control can hold,
// and, with the Windows code page chosen, only characters that code page
// has.
#include "editor/edit.h"

#include "editor/codepage.h"
#include "editor/doclimits.h"

#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include <string>

bool Edit::RoomFor(unsigned long long added, unsigned long long removed, const wxString& caption)
{
    const unsigned long long length = static_cast<unsigned long long>(GetTextLength());
    if (added <= removed || length + (added - removed) <= DocumentLimit())
        return true;
    // A key is pressed many times a second: a box for each would be worse
    // than the beep.
    if (caption.empty())
        wxBell();
    else
        wxMessageBox(wxString::Format(_("The program would grow past %llu bytes, the most the editor "
                                        "can hold. Nothing was changed."),
                                      DocumentLimit()),
                     caption, wxOK | wxICON_EXCLAMATION);
    return false;
}

bool Edit::AsDocumentBytes(std::string& text, const wxString& caption)
{
    if (!m_windowsCodePage)
        return true;
    // The text goes in as it is, UTF-8 being the control's form of the code
    // page's characters too; asked only whether each has a byte.
    std::string bytes;
    char32_t lacking = 0;
    if (!cp1252::FromUtf8(text.data(), text.size(), bytes, &lacking)) {
        wxMessageBox(wxString::Format(_("The Windows code page has no character %s (U+%04X). Nothing "
                                        "was changed."),
                                      wxString(wxUniChar(static_cast<unsigned>(lacking))),
                                      static_cast<unsigned>(lacking)),
                     caption, wxOK | wxICON_EXCLAMATION);
        return false;
    }
    return true;
}

void Edit::OnChar(wxKeyEvent& event)
{
    // The characters the control inserts, as it picks them: none with Ctrl
    // or Alt alone held (both together are AltGr), none for a key that is
    // no character (a function key).
    const bool ctrl = event.ControlDown();
    const bool alt = event.AltDown();
    long key = static_cast<long>(event.GetUnicodeKey());
    bool character = true;
    if (key <= 127) {
        key = event.GetKeyCode();
        character = key <= 127;
    }
    if (!character || ((ctrl || alt) && !(ctrl && alt)) || GetReadOnly()) {
        event.Skip();
        return;
    }
    if (m_windowsCodePage && cp1252::ByteOf(static_cast<char32_t>(key)) < 0) {
        wxBell();
        return;
    }
    unsigned long long added = key < 0x80 ? 1 : key < 0x800 ? 2 : key < 0x10000 ? 3 : 4;
    added *= static_cast<unsigned long long>(GetSelections());
    unsigned long long removed = 0;
    if (GetSelections() == 1) {
        const int caret = GetCurrentPos();
        removed = static_cast<unsigned long long>(GetSelectionEnd() - GetSelectionStart());
        if (removed == 0 && GetOvertype() && caret < GetLineEndPosition(LineFromPosition(caret)))
            removed = static_cast<unsigned long long>(PositionAfter(caret) - caret);
    }
    if (!RoomFor(added, removed, wxString()))
        return;
    event.Skip();
}

void Edit::OnDrop(wxStyledTextEvent& event)
{
    if (event.GetDragResult() != wxDragMove && event.GetDragResult() != wxDragCopy)
        return;
    std::string text = event.GetDragText().utf8_string();
    // A move within the program adds no bytes, but the control inserts the
    // text before it removes the original: it is counted whole.
    if (!AsDocumentBytes(text, _("Drop")) || !RoomFor(text.size(), 0, _("Drop")))
        event.SetDragResult(wxDragNone);
}

void Edit::SetObserver(EditObserver* observer)
{
    m_observer = observer;
    const int changes = wxSTC_MOD_INSERTTEXT | wxSTC_MOD_DELETETEXT;
    SetModEventMask(observer ? GetModEventMask() | changes : GetModEventMask() & ~changes);
}

void Edit::OnUpdateUI(wxStyledTextEvent& event)
{
    if (m_observer)
        m_observer->CaretMoved();
    event.Skip();
}

void Edit::OnModified(wxStyledTextEvent& event)
{
    RecordChange(event);
    // After an insertion the line of its start holds what was there and
    // linesAdded more; after a deletion it holds what the deleted lines had.
    const int type = event.GetModificationType();
    if (m_observer && (type & (wxSTC_MOD_INSERTTEXT | wxSTC_MOD_DELETETEXT))) {
        const int first = LineFromPosition(event.GetPosition());
        const int lines = event.GetLinesAdded();
        if (type & wxSTC_MOD_INSERTTEXT)
            m_observer->LinesChanged(first, 1, 1 + lines);
        else
            m_observer->LinesChanged(first, 1 - lines, 1);
    }
    // Only asked for while the Windows code page is chosen: every insertion
    // the control is about to make (a typed key, Enter's indentation, a drop)
    // arrives here first. The ways in refused a character the code page
    // lacks before this; one that still comes is stored as a question mark,
    // so that the document never holds what its file cannot.
    if (!m_windowsCodePage || !(event.GetModificationType() & wxSTC_MOD_INSERTCHECK))
        return;
    const std::string text = event.GetText().utf8_string();
    std::string bytes;
    if (cp1252::FromUtf8(text.data(), text.size(), bytes))
        return;
    std::string kept;
    for (size_t i = 0; i < text.size();) {
        char32_t c = 0;
        const size_t len = utf8::Decode(text.data() + i, text.size() - i, c);
        if (len == 0 || cp1252::ByteOf(c) < 0)
            kept += '?';
        else
            kept.append(text, i, len);
        i += len ? len : 1;
    }
    const int kChangeInsertion = 2672;  // the control's message: raw bytes, no conversion
    SendMsg(kChangeInsertion, static_cast<wxUIntPtr>(kept.size()), reinterpret_cast<wxIntPtr>(kept.data()));
}
