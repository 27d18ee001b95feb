// What may enter the text, at every way in (typing, Enter, paste, drop): no
// change that would take the document past the limit the control can hold,
// and, with the Windows code page chosen, new characters as that code
// page's bytes.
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
    text = std::move(bytes);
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
    unsigned long long added = 1;
    if (m_windowsCodePage) {
        if (cp1252::ByteOf(static_cast<char32_t>(key)) < 0) {
            wxBell();
            return;
        }
    } else {
        added = key < 0x80 ? 1 : key < 0x800 ? 2 : key < 0x10000 ? 3 : 4;
    }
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

void Edit::OnModified(wxStyledTextEvent& event)
{
    RecordChange(event);
    // Only asked for while the Windows code page is chosen: every insertion
    // the control is about to make (a typed key, Enter's indentation, a drop,
    // the control's own paste) arrives here first as UTF-8 and is stored as
    // the code page's bytes instead, so the document and its undo history
    // never hold the UTF-8 form. Text already in the document's bytes goes
    // in through InsertRaw, which is not seen here.
    if (!m_windowsCodePage || !(event.GetModificationType() & wxSTC_MOD_INSERTCHECK))
        return;
    const std::string utf8 = event.GetText().utf8_string();
    // Bytes that are no UTF-8 come through the event mangled: left as they are.
    if (static_cast<int>(utf8.length()) != event.GetLength())
        return;
    bool ascii = true;
    for (size_t i = 0; i < utf8.length() && ascii; ++i)
        ascii = static_cast<unsigned char>(utf8.data()[i]) < 0x80;
    if (ascii)
        return;
    // Typed keys and pastes refused a character the code page lacks before
    // this; one that still comes is stored as a question mark rather than
    // as UTF-8.
    std::string bytes;
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    for (size_t i = 0; i < utf8.length();) {
        std::string one;
        size_t len = 1;
        while (i + len < utf8.length() && (p[i + len] & 0xC0) == 0x80)
            ++len;
        bytes += cp1252::FromUtf8(utf8.data() + i, len, one) ? one : std::string("?");
        i += len;
    }
    const int kChangeInsertion = 2672;  // the control's message: raw bytes, no conversion
    SendMsg(kChangeInsertion, static_cast<wxUIntPtr>(bytes.size()), reinterpret_cast<wxIntPtr>(bytes.data()));
}
