// Cut, copy, paste, select all and the selection keys: what other programs
// read from the clipboard and the primary selection, and what the editor
// does, beside what the styled-text control itself does.
#include "gui_support.h"
#include "xselection.h"

#include "common/ids.h"
#include "editor/clipboard.h"
#include "editor/doclimits.h"
#include "editor/edit.h"

#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/frame.h>
#include <wx/uiaction.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string Bytes(wxStyledTextCtrl* c)
{
    return std::string(c->GetCharacterPointer(), static_cast<size_t>(c->GetTextLength()));
}

// A G-code program of about `size` bytes with a few lines of another kind:
// accented comments, a CR LF line end and a tab.
std::string Program(size_t size)
{
    std::string text;
    text.reserve(size + 64);
    for (int n = 1; text.size() < size; ++n) {
        text += "N" + std::to_string(n * 10) + " G01 X" + std::to_string(n % 997) + ".5 Y-" +
                std::to_string(n % 313) + " F600\n";
        if (n % 5000 == 0)
            text += "(\xC3\xA9paisseur \xE2\x80\x94 passe\tfinale)\r\n";
    }
    return text;
}

// Equal bytes; otherwise where they part (a large text is not printed).
testing::AssertionResult SameBytes(const std::string& expected, const std::string& got)
{
    if (expected == got)
        return testing::AssertionSuccess();
    size_t at = 0;
    while (at < expected.size() && at < got.size() && expected[at] == got[at])
        ++at;
    return testing::AssertionFailure() << "expected " << expected.size() << " bytes, got " << got.size()
                                       << ", first difference at byte " << at << ": \""
                                       << expected.substr(at, 40) << "\" vs \"" << got.substr(at, 40) << "\"";
}

std::string ReadSelection(const char* which)
{
    std::string text;
    EXPECT_TRUE(ReadXSelection(which, text, [] { wxTheApp->Yield(true); })) << which;
    return text;
}

void SetToolkitClipboard(const wxString& text)
{
    ASSERT_TRUE(wxTheClipboard->Open());
    wxTheClipboard->SetData(new wxTextDataObject(text));
    wxTheClipboard->Close();
}

class ClipboardTest : public EditorFixture
{
};

}  // namespace

TEST(ClipText, Utf8AsOtherProgramsGetIt)
{
    struct Case
    {
        const char* name;
        std::string in;
        std::string utf8;
        std::string latin1;
    };
    const Case cases[] = {
        {"ascii", "G01 X1\n", "G01 X1\n", "G01 X1\n"},
        {"a NUL stays", std::string("G0\0X", 4), std::string("G0\0X", 4), std::string("G0\0X", 4)},
        {"two-byte", "\xC3\xA9", "\xC3\xA9", "\xE9"},
        {"three-byte beyond Latin-1", "a\xE2\x80\x94z", "a\xE2\x80\x94z", "a?z"},
        {"four-byte", "\xF0\x9F\x94\xA7", "\xF0\x9F\x94\xA7", "?"},
        {"stray byte", "a\xFFz", "a\xEF\xBF\xBDz", "a?z"},
        {"Latin-1 byte", "\xE9t\xE9", "\xEF\xBF\xBDt\xEF\xBF\xBD", "?t?"},
        {"cut-off sequence at the end", "ab\xE2\x80", "ab\xEF\xBF\xBD\xEF\xBF\xBD", "ab??"},
        {"overlong", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", "??"},
        {"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "???"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "????"},
        {"long ascii run then stray", std::string(20, 'x') + "\x80", std::string(20, 'x') + "\xEF\xBF\xBD",
         std::string(20, 'x') + "?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string& utf8 = c.utf8;
        ASSERT_EQ(utf8.size(), cliptext::Utf8Size(c.in.data(), c.in.size()));
        std::string out(utf8.size(), '#');
        cliptext::WriteUtf8(c.in.data(), c.in.size(), &out[0]);
        EXPECT_EQ(utf8, out);
        ASSERT_EQ(c.latin1.size(), cliptext::Latin1Size(c.in.data(), c.in.size()));
        std::string latin(c.latin1.size(), '#');
        cliptext::WriteLatin1(c.in.data(), c.in.size(), &latin[0]);
        EXPECT_EQ(c.latin1, latin);
    }
    EXPECT_EQ("\xC3\xA9t\xC3\xA9", cliptext::Latin1ToUtf8("\xE9t\xE9", 3));
}

TEST(ClipText, LineEndsBecomeTheDocumentsOnPaste)
{
    struct Case
    {
        const char* in;
        int mode;
        const char* out;
    };
    const Case cases[] = {
        {"a\r\nb\rc\nd", wxSTC_EOL_LF, "a\nb\nc\nd"},
        {"a\r\nb\rc\nd", wxSTC_EOL_CR, "a\rb\rc\rd"},
        {"a\r\nb\rc\nd", wxSTC_EOL_CRLF, "a\r\nb\r\nc\r\nd"},
        {"\r\n\r\n", wxSTC_EOL_LF, "\n\n"},
        {"\n\r", wxSTC_EOL_CRLF, "\r\n\r\n"},
        {"a\r", wxSTC_EOL_CRLF, "a\r\n"},
        {"a\rb", wxSTC_EOL_CRLF, "a\r\nb"},
        {"plain", wxSTC_EOL_CRLF, "plain"},
        {"", wxSTC_EOL_LF, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in << " mode " << c.mode);
        EXPECT_EQ(c.out, cliptext::WithLineEnds(c.in, c.mode));
        EXPECT_EQ(std::string(c.in) == c.out, cliptext::HasLineEnds(c.in, std::strlen(c.in), c.mode));
    }
}

// What another program reads after Select all, Copy and Cut, for small and
// large selections: the selected bytes, as they are where they are UTF-8.
TEST_F(ClipboardTest, OtherProgramsReadTheSelectedBytes)
{
    struct Case
    {
        const char* name;
        std::string text;
        int command;  // after Select all
        std::string expected;
    };
    const std::string large = Program(6u << 20);
    const Case cases[] = {
        {"small copy", "G01 X1\n", wxID_COPY, "G01 X1\n"},
        {"several MB copy", large, wxID_COPY, large},
        {"several MB cut", large, wxID_CUT, large},
        {"bytes that are no UTF-8", "(\xE9)\n", wxID_COPY, "(\xEF\xBF\xBD)\n"},
        {"CR LF and NUL kept", std::string("G0\r\n\0X", 6), wxID_COPY, std::string("G0\r\n\0X", 6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_edit->ClearAll();
        m_edit->AddTextRaw(c.text.data(), static_cast<int>(c.text.size()));
        Run(wxID_SELECTALL);
        EXPECT_TRUE(SameBytes(c.expected, ReadSelection("PRIMARY")));
        Run(c.command);
        EXPECT_TRUE(SameBytes(c.expected, ReadSelection("CLIPBOARD")));
        EXPECT_TRUE(SameBytes(c.command == wxID_CUT ? std::string() : c.text, Bytes(m_edit)));

        // Pasted back into the editor, the bytes come back unchanged (the
        // line ends of the document's mode aside).
        m_edit->ClearAll();
        Run(wxID_PASTE);
        EXPECT_TRUE(SameBytes(cliptext::WithLineEnds(c.text, m_edit->GetEOLMode()), Bytes(m_edit)));
    }
}

// What another program reads from the clipboard, sequence by sequence: a
// well-formed character passes as it is, up to the ends of each range, and
// each byte that starts none becomes U+FFFD on its own.
TEST_F(ClipboardTest, OtherProgramsReadEachSequenceAsWellFormedUtf8)
{
    const std::string bad = "\xEF\xBF\xBD";
    struct Case
    {
        const char* name;
        std::string bytes;
        std::string read;
    };
    const Case cases[] = {
        {"inverted question mark, the last of C2", "\xC2\xBF", "\xC2\xBF"},
        {"Hangul just below the surrogates", "\xED\x9E\xA3", "\xED\x9E\xA3"},
        {"three-byte start, then a letter", "\xE2\x41\x80", bad + "A" + bad},
        {"four-byte start, a letter third", "\xF0\x9F\x41\xA7", bad + bad + "A" + bad},
        {"four-byte start, a letter second", "\xF1\x41\x80\x80", bad + "A" + bad + bad},
        {"lone continuation bytes", "\xB0\x80\x80\x80", bad + bad + bad + bad},
        {"U+10000, the first of F0", "\xF0\x90\x80\x80", "\xF0\x90\x80\x80"},
        {"U+3FFFF, the last of F0", "\xF0\xBF\xBF\xBF", "\xF0\xBF\xBF\xBF"},
        {"U+40000, the first of F1 to F3", "\xF1\x80\x80\x80", "\xF1\x80\x80\x80"},
        {"U+FFFFF, the last of F1 to F3", "\xF3\xBF\xBF\xBF", "\xF3\xBF\xBF\xBF"},
        {"U+100000, the first of F4", "\xF4\x80\x80\x80", "\xF4\x80\x80\x80"},
        {"U+10FFFF, the last of all", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"overlong four-byte form", "\xF0\x8F\xBF\xBF", bad + bad + bad + bad},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Between letters, so that a sequence read too long or too short
        // shows in its neighbours.
        ASSERT_TRUE(PutClipboardBytes("(" + c.bytes + ")"));
        EXPECT_TRUE(SameBytes("(" + c.read + ")", ReadSelection("CLIPBOARD")));
    }
}

// Select all and the selection keys leave the primary selection to be read
// when asked: it follows later changes of the selection instead of holding
// a copy made at the time.
TEST_F(ClipboardTest, ThePrimarySelectionIsTheSelectionOfTheMoment)
{
    m_edit->SetText("G01 X1\nG02 Y2\nM30\n");
    Run(wxID_SELECTALL);
    m_edit->SetSelectionNCaret(0, 3);
    EXPECT_EQ("G01", ReadSelection("PRIMARY"));

    m_edit->GotoPos(0);
    wxKeyEvent key(wxEVT_KEY_DOWN);
    key.m_keyCode = WXK_DOWN;
    key.SetShiftDown(true);
    m_edit->GetEventHandler()->ProcessEvent(key);
    EXPECT_EQ("G01 X1\n", ReadSelection("PRIMARY"));
    m_edit->SetSelectionNCaret(0, 10);
    EXPECT_EQ("G01 X1\nG02", ReadSelection("PRIMARY"));

    m_edit->GotoPos(4);
    Run(ID_SELECTLINE);
    m_edit->SetSelectionNAnchor(0, 2);
    EXPECT_EQ("1 X1\n", ReadSelection("PRIMARY"));
}

// An editor whose keys and clicks go straight to the control's own
// handling.
class ToolkitKeys : public Edit
{
public:
    using Edit::Edit;
    void Key(wxKeyEvent& event) { wxStyledTextCtrl::OnKeyDown(event); }
    void Down(wxMouseEvent& event) { wxStyledTextCtrl::OnMouseLeftDown(event); }
    void Up(wxMouseEvent& event) { wxStyledTextCtrl::OnMouseLeftUp(event); }
};

// A middle click pastes what is selected at the click, as it does between
// programs; in read-only mode it only puts the caret there.
TEST_F(ClipboardTest, MiddleClickPastesTheSelection)
{
    const std::string text = "G01 X1\nG02 Y2\nM30\n";
    struct Case
    {
        bool readOnly;
        int at;  // where the click is
        std::string result;
        int caret;
    };
    const int end = static_cast<int>(text.size());
    const Case cases[] = {
        {false, end, text + "G01 X1\n", end + 7},
        {false, 7, "G01 X1\nG01 X1\nG02 Y2\nM30\n", 14},
        {true, 7, text, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.readOnly ? "read-only, " : "") << "click at " << c.at);
        m_edit->SetReadOnly(false);
        m_edit->SetText(text);
        m_edit->EmptyUndoBuffer();
        m_edit->SetReadOnly(c.readOnly);
        m_edit->GotoPos(0);
        wxKeyEvent key(wxEVT_KEY_DOWN);
        key.m_keyCode = WXK_DOWN;
        key.SetShiftDown(true);
        m_edit->GetEventHandler()->ProcessEvent(key);
        ASSERT_EQ("G01 X1\n", m_edit->GetSelectedText());

        const wxPoint at = m_edit->PointFromPosition(c.at);
        wxMouseEvent middle(wxEVT_MIDDLE_UP);
        middle.m_x = at.x + 1;
        middle.m_y = at.y + 1;
        middle.SetEventObject(m_edit);
        m_edit->GetEventHandler()->ProcessEvent(middle);
        EXPECT_EQ(c.result, Bytes(m_edit));
        EXPECT_EQ(c.caret, m_edit->GetCurrentPos());
        m_edit->SetReadOnly(false);
        m_edit->Undo();
        EXPECT_EQ(text, Bytes(m_edit)) << "one undo step";
    }
}

// Each selection key through the editor ends where the control's own key
// map leaves it: anchor, caret and the first line shown.
TEST_F(ClipboardTest, SelectionKeysMoveAsTheControlDoes)
{
    auto* plain = new ToolkitKeys(m_window, wxID_ANY, wxPoint(0, 0), m_edit->GetSize());
    std::string text;
    for (int n = 0; n < 300; ++n)
        text += (n % 7 ? "    G01 X" : "(word-part_test) G0 Y") + std::to_string(n) + (n % 3 ? "\n" : "\r\n");
    for (wxStyledTextCtrl* c : {static_cast<wxStyledTextCtrl*>(m_edit), static_cast<wxStyledTextCtrl*>(plain)}) {
        c->SetModEventMask(0);
        c->SetText(text);
        c->SetSize(m_edit->GetSize());
    }
    struct Case
    {
        int key;
        bool ctrl;
        int caret, anchor;  // before
    };
    const int mid = static_cast<int>(text.size() / 2);
    const Case cases[] = {
        {WXK_LEFT, false, 50, 60},         {WXK_LEFT, false, 0, 0},
        {WXK_RIGHT, false, 50, 40},        {WXK_RIGHT, false, mid, mid},
        {WXK_UP, false, mid, mid + 30},    {WXK_UP, false, 3, 3},
        {WXK_DOWN, false, mid + 5, mid},   {WXK_DOWN, false, static_cast<int>(text.size()) - 2, 0},
        {WXK_HOME, false, mid + 9, mid},   {WXK_HOME, false, 2, 8},
        {WXK_END, false, mid, mid - 40},   {WXK_PAGEUP, false, mid, mid},
        {WXK_PAGEDOWN, false, 10, 0},      {WXK_LEFT, true, mid, mid + 3},
        {WXK_RIGHT, true, 20, 20},         {WXK_HOME, true, static_cast<int>(text.size()), static_cast<int>(text.size())},
        {WXK_END, true, 0, 5},             {WXK_END, true, mid, mid},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "key " << k.key << (k.ctrl ? " with Ctrl" : "") << " caret " << k.caret
                                        << " anchor " << k.anchor);
        int result[2][3];
        int i = 0;
        for (wxStyledTextCtrl* c : {static_cast<wxStyledTextCtrl*>(m_edit), static_cast<wxStyledTextCtrl*>(plain)}) {
            c->GotoPos(k.caret);
            c->SetAnchor(k.anchor);
            wxKeyEvent key(wxEVT_KEY_DOWN);
            key.m_keyCode = k.key;
            key.SetShiftDown(true);
            key.SetControlDown(k.ctrl);
            key.SetEventObject(c);
            if (c == static_cast<wxStyledTextCtrl*>(plain))
                plain->Key(key);
            else
                c->GetEventHandler()->ProcessEvent(key);
            result[i][0] = c->GetAnchor();
            result[i][1] = c->GetCurrentPos();
            result[i][2] = c->GetFirstVisibleLine();
            ++i;
        }
        EXPECT_EQ(result[1][0], result[0][0]) << "anchor";
        EXPECT_EQ(result[1][1], result[0][1]) << "caret";
        EXPECT_EQ(result[1][2], result[0][2]) << "first line shown";
    }
}

// A click far from the caret in a large program ends as the control's own
// click ends it: Shift+click in the text selects to the click (made by the
// program, the selection being large), a plain click only moves the caret,
// and a click in the line-number margin selects whole lines.
TEST_F(ClipboardTest, ClicksSelectAsTheControlDoes)
{
    auto* plain = new ToolkitKeys(m_window, wxID_ANY);
    const std::string text = Program(3u << 20);
    for (wxStyledTextCtrl* c : {static_cast<wxStyledTextCtrl*>(m_edit), static_cast<wxStyledTextCtrl*>(plain)}) {
        c->SetModEventMask(0);
        c->AddTextRaw(text.data(), static_cast<int>(text.size()));
        // Room for the lines clicked, whatever the frame's layout has done
        // by now.
        c->SetSize(0, 0, 560, 360);
        c->SetMarginWidth(0, 60);
    }
    struct Case
    {
        const char* name;
        bool shift;
        bool inMargin;
        int line;  // on screen; each case another, so that no click makes a double click
    };
    const Case cases[] = {
        {"Shift+click in the text", true, false, 0},
        {"plain click in the text", false, false, 2},
        {"Shift+click in the line-number margin", true, true, 4},
        {"plain click in the line-number margin", false, true, 6},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        int result[2][2];
        int i = 0;
        for (wxStyledTextCtrl* c : {static_cast<wxStyledTextCtrl*>(m_edit), static_cast<wxStyledTextCtrl*>(plain)}) {
            c->GotoPos(10);
            c->ScrollToLine(c->GetLineCount());
            int x = c->GetMarginLeft();
            for (int m = 0; m < 5; ++m)
                x += c->GetMarginWidth(m);
            wxMouseEvent down(wxEVT_LEFT_DOWN);
            down.m_x = k.inMargin ? c->GetMarginLeft() + c->GetMarginWidth(0) / 2 : x + 40;
            down.m_y = c->PointFromPosition(c->PositionFromLine(c->GetFirstVisibleLine() + k.line)).y + 3;
            down.m_leftDown = true;
            down.SetShiftDown(k.shift);
            down.SetEventObject(c);
            wxMouseEvent up(wxEVT_LEFT_UP);
            up.m_x = down.m_x;
            up.m_y = down.m_y;
            up.SetShiftDown(k.shift);
            up.SetEventObject(c);
            if (c == static_cast<wxStyledTextCtrl*>(plain)) {
                plain->Down(down);
                plain->Up(up);
            } else {
                c->GetEventHandler()->ProcessEvent(down);
                c->GetEventHandler()->ProcessEvent(up);
                if (k.shift && !k.inMargin) {
                    // Other programs get the selection when they ask, not a
                    // copy made at the click.
                    const int caret = c->GetCurrentPos();
                    c->SetSelectionNCaret(0, 20);
                    EXPECT_TRUE(SameBytes(text.substr(10, 10), ReadSelection("PRIMARY")));
                    c->SetSelectionNCaret(0, caret);
                }
            }
            result[i][0] = c->GetAnchor();
            result[i][1] = c->GetCurrentPos();
            ++i;
        }
        EXPECT_GT(result[1][1], 10 + Edit::kQuietMouseSelection) << "a click far from the caret";
        if (k.shift && !k.inMargin) {
            EXPECT_EQ(10, result[0][0]) << "the selection runs from where the caret was";
        }
        if (k.inMargin) {
            for (int end : result[1])
                EXPECT_EQ(end, plain->PositionFromLine(plain->LineFromPosition(end))) << "whole lines";
            EXPECT_NE(result[1][0], result[1][1]) << "whole lines";
        }
        EXPECT_EQ(result[1][0], result[0][0]) << "anchor";
        EXPECT_EQ(result[1][1], result[0][1]) << "caret";
    }
}

// Paste gives what the control's own paste gives: the selection replaced,
// line ends made the document's, the caret after the text, one undo step.
TEST_F(ClipboardTest, PasteAsTheControlPastes)
{
    auto* plain = new wxStyledTextCtrl(m_window, wxID_ANY);
    struct Case
    {
        const char* name;
        const char* clip;
        int eolMode;
        int anchor, caret;
    };
    const Case cases[] = {
        {"at the caret", "M30", wxSTC_EOL_LF, 3, 3},
        {"over a selection", "X9", wxSTC_EOL_LF, 4, 1},
        {"mixed line ends into LF", "a\r\nb\rc\n", wxSTC_EOL_LF, 0, 0},
        {"into a CR LF document", "a\nb\r\n", wxSTC_EOL_CRLF, 2, 5},
        {"accented", "(\xC3\xA9)", wxSTC_EOL_LF, 7, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string result[2];
        int caret[2], anchor[2];
        int i = 0;
        for (wxStyledTextCtrl* s : {static_cast<wxStyledTextCtrl*>(m_edit), static_cast<wxStyledTextCtrl*>(plain)}) {
            s->SetText("G01 X1\nG02 Y2\n");
            s->EmptyUndoBuffer();
            s->SetEOLMode(c.eolMode);
            s->SetSelection(c.anchor, c.caret);
            SetToolkitClipboard(wxString::FromUTF8(c.clip));
            if (s == m_edit)
                Run(wxID_PASTE);
            else
                s->Paste();
            result[i] = Bytes(s);
            caret[i] = s->GetCurrentPos();
            anchor[i] = s->GetAnchor();
            s->Undo();
            EXPECT_EQ("G01 X1\nG02 Y2\n", Bytes(s)) << "one undo step";
            ++i;
        }
        EXPECT_EQ(result[1], result[0]);
        EXPECT_EQ(caret[1], caret[0]);
        EXPECT_EQ(anchor[1], anchor[0]);
    }
}

// After a paste the caret, where typing goes on, is on screen, as after the
// control's own paste: a paste of many lines takes the view with it, from
// the program's own clipboard and from another program's alike.
TEST_F(ClipboardTest, PasteBringsTheCaretIntoView)
{
    std::string lines;
    for (int i = 0; i < 300; ++i)
        lines += "N" + std::to_string(i) + " G01 X1\n";
    for (const bool own : {true, false}) {
        SCOPED_TRACE(own ? "the program's own clipboard" : "another program's clipboard");
        m_edit->SetText(lines);
        if (own) {
            m_edit->SelectQuietly(0, static_cast<int>(lines.size()));
            Run(wxID_COPY);
        } else {
            SetToolkitClipboard(wxString::FromUTF8(lines));
        }
        m_edit->GotoPos(0);
        Run(wxID_PASTE);
        ASSERT_EQ(2 * lines.size(), static_cast<size_t>(m_edit->GetTextLength()));
        const int caretLine = m_edit->LineFromPosition(m_edit->GetCurrentPos());
        const int first = m_edit->GetFirstVisibleLine();
        EXPECT_GE(caretLine, first);
        EXPECT_LT(caretLine, first + m_edit->LinesOnScreen());
    }
}

// In the main window, the shortcuts of Select all, Copy, Cut and Paste, and
// the control's other keys for them, run the program's commands, not the
// control's own: the copied bytes keep their CR LF and a byte that is no
// UTF-8 comes back from the clipboard as it was.
class ClipboardKeysTest : public FrameFixture
{
protected:
    std::string Text() const { return Bytes(m_frame->m_edit); }
};

TEST_F(ClipboardKeysTest, ShortcutsRunTheProgramsCommands)
{
    StartFrame();
    m_frame->Raise();
    Edit* edit = m_frame->m_edit;
    edit->SetFocus();
    ASSERT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == edit; }));
    wxUIActionSimulator sim;
    const std::string text = "G01 (\xE9)\r\nM30\r\n";
    edit->ClearAll();
    edit->AddTextRaw(text.data(), static_cast<int>(text.size()));

    edit->GotoPos(0);
    ASSERT_TRUE(sim.Char('a', wxMOD_CONTROL));
    ASSERT_TRUE(PumpUntil([&] { return edit->GetSelectionEnd() == edit->GetTextLength(); }));
    edit->SetSelectionNCaret(0, 3);
    EXPECT_EQ("G01", ReadSelection("PRIMARY")) << "the selection is offered as it is when asked";

    struct Case
    {
        int key;
        int modifiers;
        bool cuts;
    };
    const Case cases[] = {{'c', wxMOD_CONTROL, false}, {WXK_INSERT, wxMOD_CONTROL, false},
                          {'x', wxMOD_CONTROL, true},  {WXK_DELETE, wxMOD_SHIFT, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << c.key);
        edit->ClearAll();
        edit->AddTextRaw(text.data(), static_cast<int>(text.size()));
        edit->SetSelection(0, edit->GetTextLength());
        SetToolkitClipboard("old");
        ASSERT_TRUE(sim.Char(c.key, c.modifiers));
        ASSERT_TRUE(PumpUntil([&] { return OwnClipboardBytes() != nullptr; }));
        EXPECT_EQ("G01 (\xEF\xBF\xBD)\r\nM30\r\n", ReadSelection("CLIPBOARD"));
        EXPECT_EQ(c.cuts ? std::string() : text, Text());
    }

    for (const Case& paste : {Case{'v', wxMOD_CONTROL, false}, Case{WXK_INSERT, wxMOD_SHIFT, false}}) {
        SCOPED_TRACE(testing::Message() << "key " << paste.key);
        edit->ClearAll();
        ASSERT_TRUE(sim.Char(paste.key, paste.modifiers));
        ASSERT_TRUE(PumpUntil([&] { return edit->GetTextLength() > 0; }));
        EXPECT_EQ("G01 (\xE9)\nM30\n", Text()) << "the bytes as cut, line ends the document's";
    }
}

// Cut takes the text away only once the clipboard holds it: a clipboard
// that takes nothing leaves the text, its undo history and the clipboard's
// old content, and says so.
TEST_F(ClipboardTest, CutLeavesTheTextWhenTheClipboardTakesNothing)
{
    const struct
    {
        const char* name;
        int mode;
    } cases[] = {{"stream selection", wxSTC_SEL_STREAM}, {"rectangle", wxSTC_SEL_RECTANGLE}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_edit->SetText("G01 X1\nG02 Y2\n");
        m_edit->EmptyUndoBuffer();
        if (c.mode == wxSTC_SEL_STREAM) {
            m_edit->SetSelection(0, 4);
        } else {
            m_edit->SetRectangularSelectionAnchor(0);
            m_edit->SetRectangularSelectionCaret(11);
        }
        SetToolkitClipboard("kept");
        {
            const ScopedClipboardRefusal refusal;
            wxTEST_DIALOG(Run(wxID_CUT), ExpectMessage("The clipboard did not take the text; nothing was cut.",
                                                       "Cut", wxID_OK));
        }
        EXPECT_EQ("G01 X1\nG02 Y2\n", Bytes(m_edit));
        EXPECT_FALSE(m_edit->CanUndo());
        EXPECT_EQ("kept", ReadSelection("CLIPBOARD"));

        // Once the clipboard takes it, the same cut goes through.
        Run(wxID_CUT);
        EXPECT_NE("G01 X1\nG02 Y2\n", Bytes(m_edit));
        EXPECT_NE("kept", ReadSelection("CLIPBOARD"));
    }
}

// An offer never announces more than one transfer carries: up to the limit
// another program gets the text, beyond it nothing (rather than a size the
// toolkit would cut to an int).
TEST_F(ClipboardTest, OffersStayWithinWhatATransferCarries)
{
    const std::string text = "G01 X1 (\xC3\xA9)\n";
    const ScopedTransferLimit limit(text.size());
    for (const bool over : {false, true}) {
        SCOPED_TRACE(over ? "one byte over" : "exactly the limit");
        const std::string offered = over ? text + "M" : text;
        m_edit->ClearAll();
        m_edit->AddTextRaw(offered.data(), static_cast<int>(offered.size()));
        Run(wxID_SELECTALL);
        for (const char* which : {"PRIMARY", "CLIPBOARD"}) {
            SCOPED_TRACE(which);
            if (std::string(which) == "CLIPBOARD")
                Run(wxID_COPY);
            std::string got;
            const bool read = ReadXSelection(which, got, [] { wxTheApp->Yield(true); });
            EXPECT_EQ(!over, read);
            EXPECT_EQ(over ? std::string() : text, got);
        }
    }
}

namespace {

// Sets up one of the selections that are not one stream over text.
enum class Shape { Rectangle, Several };
void Select(Edit* edit, Shape shape, const std::vector<std::pair<int, int>>& ranges)
{
    if (shape == Shape::Rectangle) {
        edit->SetRectangularSelectionAnchor(ranges.front().first);
        edit->SetRectangularSelectionCaret(ranges.back().second);
        return;
    }
    edit->SetSelection(ranges[0].first, ranges[0].second);
    for (size_t i = 1; i < ranges.size(); ++i)
        edit->AddSelection(ranges[i].second, ranges[i].first);
}

void ClearPrimary()
{
    wxTheClipboard->UsePrimarySelection(true);
    if (wxTheClipboard->Open()) {
        wxTheClipboard->Clear();
        wxTheClipboard->Close();
    }
    wxTheClipboard->UsePrimarySelection(false);
}

}  // namespace

// A rectangle and several selections over bytes that are no UTF-8: other
// programs read the text (each stray byte as U+FFFD), Cut takes exactly the
// selected bytes away, and Paste brings them back exactly: a rectangle as a
// rectangle, several selections' text at every caret.
TEST_F(ClipboardTest, RectanglesAndSeveralSelectionsKeepTheirBytes)
{
    const std::string text = "(45\xB0 A)\n(45\xB0 B)\n";
    const std::string bad = "\xEF\xBF\xBD";
    struct Case
    {
        const char* name;
        Shape shape;
        int command;
        std::string read;   // by another program
        std::string after;  // the document after the command
        std::vector<int> pasteAt;  // carets for the paste; empty: where the cut left it
        std::string pasted;        // the document after the paste
    };
    const Case cases[] = {
        {"rectangle copy", Shape::Rectangle, wxID_COPY, "45" + bad + "\n45" + bad + "\n", text, {}, ""},
        {"rectangle cut", Shape::Rectangle, wxID_CUT, "45" + bad + "\n45" + bad + "\n", "( A)\n( B)\n", {}, text},
        {"several copy", Shape::Several, wxID_COPY, "45" + bad + "45" + bad, text, {}, ""},
        {"several cut", Shape::Several, wxID_CUT, "45" + bad + "45" + bad, "( A)\n( B)\n", {1, 6},
         "(45\xB0" "45\xB0 A)\n(45\xB0" "45\xB0 B)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_edit->ClearAll();
        m_edit->SetEOLMode(wxSTC_EOL_LF);
        m_edit->AddTextRaw(text.data(), static_cast<int>(text.size()));
        m_edit->EmptyUndoBuffer();
        Select(m_edit, c.shape, {{1, 4}, {9, 12}});
        SetToolkitClipboard("old");
        Run(c.command);
        EXPECT_TRUE(SameBytes(c.read, ReadSelection("CLIPBOARD")));
        EXPECT_TRUE(SameBytes(c.after, Bytes(m_edit)));
        if (c.pasted.empty())
            continue;
        if (!c.pasteAt.empty())
            Select(m_edit, Shape::Several, {{c.pasteAt[0], c.pasteAt[0]}, {c.pasteAt[1], c.pasteAt[1]}});
        Run(wxID_PASTE);
        EXPECT_TRUE(SameBytes(c.pasted, Bytes(m_edit)));
        m_edit->Undo();
        EXPECT_TRUE(SameBytes(c.after, Bytes(m_edit))) << "one undo step";
    }
}

// A rectangle goes between the program and the control's own clipboard as
// a rectangle both ways, the way programs built on the control exchange it.
TEST_F(ClipboardTest, ARectangleStaysARectangleBetweenPrograms)
{
    auto* plain = new wxStyledTextCtrl(m_window, wxID_ANY);
    // The control lines a rectangle up by pixels: fixed pitch, as the editor.
    plain->StyleSetFont(wxSTC_STYLE_DEFAULT, wxFont(wxFontInfo(10).Family(wxFONTFAMILY_MODERN)));
    plain->StyleClearAll();
    for (wxStyledTextCtrl* c : {static_cast<wxStyledTextCtrl*>(m_edit), plain}) {
        c->SetEOLMode(wxSTC_EOL_LF);
        c->SetText("abcd\nefgh\nij\n");
    }
    // Ours, pasted by the control.
    m_edit->SetRectangularSelectionAnchor(1);
    m_edit->SetRectangularSelectionCaret(8);
    Run(wxID_COPY);
    plain->SetSelection(3, 3);
    plain->Paste();
    const std::string controls = std::string(plain->GetCharacterPointer(), plain->GetTextLength());
    EXPECT_EQ("abcbcd\nefgfgh\nij\n", controls);

    // The control's, pasted by ours: the same result from the same text.
    plain->SetText("abcd\nefgh\nij\n");
    plain->SetRectangularSelectionAnchor(1);
    plain->SetRectangularSelectionCaret(8);
    plain->Copy();
    ASSERT_EQ(nullptr, OwnClipboardBytes());
    m_edit->ClearSelections();
    m_edit->SetEmptySelection(3);
    Run(wxID_PASTE);
    plain->SetText("abcd\nefgh\nij\n");
    plain->SetSelection(3, 3);
    plain->Paste();
    EXPECT_EQ(std::string(plain->GetCharacterPointer(), plain->GetTextLength()), Bytes(m_edit));
}

// What a paste into several selections or as a rectangle really inserts is
// what is counted against the document limit: exactly at it the paste goes
// in, one byte over it is refused with nothing changed.
TEST_F(ClipboardTest, PasteIntoSelectionsCountsWhatGoesIn)
{
    const unsigned long long limit = 100;
    struct Case
    {
        const char* name;
        std::string clip;
        bool rectangle;
        std::string text;  // the end of the document
        std::vector<std::pair<int, int>> carets;  // from the end of the padding
        int added;
    };
    const Case cases[] = {
        {"stray bytes at two carets", "45\xB0\xB0", false, "\nab\ncd", {{1, 1}, {4, 4}}, 8},
        {"over two selections", "X\xB0", false, "\nab\ncd", {{1, 3}, {4, 5}}, 4 - 3},
        // P and the stray byte; a space and Q; a line end, two spaces and R.
        {"rectangle padded and grown", "P\xB0\nQ\nR\n", true, "\nabc\nd", {{3, 3}}, 2 + 2 + 4},
    };
    for (const Case& c : cases) {
        for (const bool over : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (over ? ", one byte over" : ", exactly at the limit"));
            const ScopedDocumentLimit scoped(limit);
            const int pad = static_cast<int>(limit - c.text.size() - c.added + (over ? 1 : 0));
            const std::string before = std::string(static_cast<size_t>(pad), 'x') + c.text;
            m_edit->ClearAll();
            m_edit->SetEOLMode(wxSTC_EOL_LF);
            m_edit->AddTextRaw(before.data(), static_cast<int>(before.size()));
            m_edit->EmptyUndoBuffer();
            std::vector<std::pair<int, int>> ranges;
            for (const auto& r : c.carets)
                ranges.emplace_back(pad + r.first, pad + r.second);
            Select(m_edit, Shape::Several, ranges);
            ASSERT_TRUE(PutClipboardBytes(c.clip, c.rectangle));
            if (over) {
                wxTEST_DIALOG(Run(wxID_PASTE),
                              ExpectMessage(wxString::Format("The program would grow past %llu bytes, the most the "
                                                             "editor can hold. Nothing was changed.",
                                                             limit),
                                            "Paste", wxID_OK));
                EXPECT_EQ(before, Bytes(m_edit));
                EXPECT_FALSE(m_edit->CanUndo());
            } else {
                Run(wxID_PASTE);
                EXPECT_EQ(limit, static_cast<unsigned long long>(m_edit->GetTextLength())) << Bytes(m_edit);
                if (!c.rectangle) {
                    // The bytes themselves, at every caret.
                    size_t found = 0;
                    for (size_t at = Bytes(m_edit).find(c.clip); at != std::string::npos;
                         at = Bytes(m_edit).find(c.clip, at + 1))
                        ++found;
                    EXPECT_EQ(c.carets.size(), found) << Bytes(m_edit);
                }
            }
        }
    }
}

// Paste into several carets takes another program's clipboard, not the
// primary selection, when that is empty.
TEST_F(ClipboardTest, PasteIntoSeveralCaretsTakesTheClipboard)
{
    m_edit->SetText("ab\ncd\n");
    SetToolkitClipboard(wxString::FromUTF8("X\xC3\xA9"));
    ClearPrimary();
    Select(m_edit, Shape::Several, {{1, 1}, {4, 4}});
    Run(wxID_PASTE);
    EXPECT_EQ("aX\xC3\xA9" "b\ncX\xC3\xA9" "d\n", Bytes(m_edit));
}
