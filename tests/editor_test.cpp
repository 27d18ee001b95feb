// The editor control's own commands: guarded edits, selection, auto-indent,
// brace match, line ends, view toggles and character sets.
#include "gui_support.h"

#include "common/ids.h"
#include "editor/edit.h"
#include "editor/prefs.h"

#include <wx/clipbrd.h>
#include <algorithm>
#include <wx/dataobj.h>
#include <wx/frame.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

class EditorTest : public EditorFixture
{
protected:

    // The editor sees a typed character: the control inserts it, then tells
    // the program.
    void Type(char ch)
    {
        const char text[2] = {ch, 0};
        m_edit->AddText(text);
        wxStyledTextEvent added(wxEVT_STC_CHARADDED, m_edit->GetId());
        added.SetKey(ch);
        added.SetEventObject(m_edit);
        m_edit->GetEventHandler()->ProcessEvent(added);
    }

    std::string Text() const
    {
        return std::string(m_edit->GetCharacterPointer(), static_cast<size_t>(m_edit->GetTextLength()));
    }

    static void SetClipboard(const wxString& text)
    {
        ASSERT_TRUE(wxTheClipboard->Open());
        wxTheClipboard->SetData(new wxTextDataObject(text));
        wxTheClipboard->Close();
    }
    static wxString Clipboard()
    {
        wxString text;
        if (wxTheClipboard->Open()) {
            wxTextDataObject data;
            if (wxTheClipboard->GetData(data))
                text = data.GetText();
            wxTheClipboard->Close();
        }
        return text;
    }
};

}  // namespace

TEST_F(EditorTest, NewEditorState)
{
    EXPECT_TRUE(m_edit->m_filePath.empty());
    ASSERT_NE(nullptr, m_edit->m_currentLanguage);
    EXPECT_STREQ("G-Code", m_edit->m_currentLanguage->name);
    EXPECT_EQ(79, m_edit->GetLexer());
    EXPECT_EQ("stcwindow", m_edit->GetName());
    EXPECT_EQ(0, m_edit->m_lineNumberMargin);
    EXPECT_EQ(1, m_edit->m_dividerMargin);
    EXPECT_EQ(2, m_edit->m_foldMargin);
    EXPECT_EQ(16, m_edit->m_foldWidth);
    EXPECT_EQ(m_edit->TextWidth(wxSTC_STYLE_LINENUMBER, "_999999"), m_edit->m_lineNumberWidth);
    EXPECT_EQ(m_edit->m_lineNumberWidth, m_edit->GetMarginWidth(0));

    EXPECT_TRUE(m_edit->GetIndentationGuides());
    EXPECT_FALSE(m_edit->GetViewEOL());
    EXPECT_EQ(wxSTC_WS_INVISIBLE, m_edit->GetViewWhiteSpace());
    EXPECT_EQ(wxSTC_EDGE_NONE, m_edit->GetEdgeMode());
    EXPECT_FALSE(m_edit->GetOvertype());
    EXPECT_FALSE(m_edit->GetReadOnly());
    EXPECT_EQ(wxSTC_WRAP_NONE, m_edit->GetWrapMode());
    EXPECT_EQ(wxSTC_CACHE_PAGE, m_edit->GetLayoutCache());
    // Only what the recovery journal records is asked for: no check before
    // each insertion, no per-edit conversion of deleted text.
    EXPECT_EQ(wxSTC_MOD_INSERTTEXT | wxSTC_MOD_BEFOREDELETE, m_edit->GetModEventMask());
}

TEST_F(EditorTest, GuardedCommandsDoNothingWhenTheirGuardFails)
{
    struct Case
    {
        const char* name;
        bool readOnly;
        int selStart, selEnd;
        int command;
        const char* expectText;
        const char* expectClipboard;
    };
    const Case cases[] = {
        {"undo with nothing to undo", false, 0, 0, wxID_UNDO, "G01 X1", "kept"},
        {"redo with nothing to redo", false, 0, 0, wxID_REDO, "G01 X1", "kept"},
        {"cut in read-only", true, 0, 3, wxID_CUT, "G01 X1", "kept"},
        {"delete in read-only", true, 0, 3, wxID_CLEAR, "G01 X1", "kept"},
        {"copy in read-only still works", true, 0, 3, wxID_COPY, "G01 X1", "G01"},
        {"cut with empty selection", false, 2, 2, wxID_CUT, "G01 X1", "kept"},
        {"copy with empty selection", false, 2, 2, wxID_COPY, "G01 X1", "kept"},
        {"cut with a selection", false, 0, 4, wxID_CUT, "X1", "G01 "},
        {"delete with a selection", false, 3, 6, wxID_CLEAR, "G01", "kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_edit->SetReadOnly(false);
        m_edit->SetText("G01 X1");
        m_edit->EmptyUndoBuffer();
        m_edit->SetSelection(c.selStart, c.selEnd);
        m_edit->SetReadOnly(c.readOnly);
        SetClipboard("kept");
        Run(c.command);
        EXPECT_EQ(c.expectText, Text());
        EXPECT_EQ(c.expectClipboard, Clipboard());
    }
}

TEST_F(EditorTest, PasteWithAnEmptyClipboardChangesNothing)
{
    m_edit->SetText("G01");
    ASSERT_TRUE(wxTheClipboard->Open());
    wxTheClipboard->Clear();
    wxTheClipboard->Close();
    Run(wxID_PASTE);
    EXPECT_EQ("G01", Text());

    SetClipboard("M30");
    m_edit->GotoPos(3);
    Run(wxID_PASTE);
    EXPECT_EQ("G01M30", Text());
}

TEST_F(EditorTest, UndoAndRedoWalkTheHistory)
{
    m_edit->AddText("G01");
    Run(wxID_UNDO);
    EXPECT_EQ("", Text());
    Run(wxID_REDO);
    EXPECT_EQ("G01", Text());
}

TEST_F(EditorTest, SelectAllAndSelectLine)
{
    m_edit->SetText("G01 X1\nG02 Y2\nM30");
    Run(wxID_SELECTALL);
    EXPECT_EQ(0, m_edit->GetSelectionStart());
    EXPECT_EQ(m_edit->GetTextLength(), m_edit->GetSelectionEnd());

    m_edit->GotoPos(9);
    Run(ID_SELECTLINE);
    EXPECT_EQ("G02 Y2\n", m_edit->GetSelectedText());

    m_edit->GotoPos(m_edit->GetTextLength() - 1);
    Run(ID_SELECTLINE);
    EXPECT_EQ("M30", m_edit->GetSelectedText()) << "the last line runs to the end of the text";
}

TEST_F(EditorTest, AutoIndentFollowsThePreviousLine)
{
    struct Case
    {
        const char* name;
        const char* before;  // text, the caret at its end
        char typed;
        const char* expectText;
        int expectCaret;
    };
    const Case cases[] = {
        {"four columns", "    G01", '\n', "    G01\n    ", 12},
        {"unindented line", "G01", '\n', "G01\n", 4},
        {"first line never indents", "", '\n', "\n", 1},
        {"carriage return is not a line feed", "    G01", '\r', "    G01\r", 8},
        {"other characters", "    G01", 'X', "    G01X", 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_edit->SetText(c.before);
        m_edit->GotoPos(m_edit->GetTextLength());
        Type(c.typed);
        EXPECT_EQ(c.expectText, Text());
        EXPECT_EQ(c.expectCaret, m_edit->GetCurrentPos());
    }
}

TEST_F(EditorTest, IndentCommandsIndentAndUnindent)
{
    m_edit->SetText("G01");
    m_edit->GotoPos(0);
    Run(ID_INDENTINC);
    EXPECT_EQ("    G01", Text());
    Run(ID_INDENTRED);
    EXPECT_EQ("G01", Text()) << "backspace in the indentation removes one step";
}

TEST_F(EditorTest, BraceMatch)
{
    struct Case
    {
        const char* name;
        const char* text;
        int caret;
        int expectSelStart, expectSelEnd;  // unchanged caret means a bad brace
    };
    const Case cases[] = {
        {"pair around abc", "(abc)", 0, 1, 4},
        {"closing brace", "(abc)", 4, 4, 4},
        {"no brace", "(abc)", 2, 2, 2},
        {"empty pair", "()", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_edit->SetText(c.text);
        m_edit->GotoPos(c.caret);
        Run(ID_BRACEMATCH);
        EXPECT_EQ(c.expectSelStart, m_edit->GetSelectionStart());
        EXPECT_EQ(c.expectSelEnd, m_edit->GetSelectionEnd());
    }
    m_edit->SetText("(abc)");
    m_edit->GotoPos(0);
    Run(ID_BRACEMATCH);
    EXPECT_EQ("abc", m_edit->GetSelectedText());
    EXPECT_EQ(4, m_edit->GetCurrentPos());
}

// A brace highlight belongs to the text it was made in: after the text is
// cleared, what is typed is drawn as the rest of the text is, not in the
// highlight's style. Compared on screen, since the
// control says nowhere where its highlight is.
TEST_F(EditorTest, BraceHighlightEndsWithItsText)
{
    // The pixels of the character cell at a position, as the X server shows
    // them (the toolkit reads nothing back from a window on GTK 3).
    const std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    ASSERT_NE(nullptr, display.get());
    const auto cell = [this, &display](int pos) {
        const wxPoint at = m_edit->ClientToScreen(m_edit->PointFromPosition(pos));
        const int width = m_edit->PointFromPosition(pos + 1).x - m_edit->PointFromPosition(pos).x;
        const int height = m_edit->TextHeight(0);
        std::string pixels;
        if (width <= 0 || height <= 0)
            return pixels;
        if (XImage* image = XGetImage(display.get(), DefaultRootWindow(display.get()), at.x, at.y,
                                      static_cast<unsigned>(width), static_cast<unsigned>(height),
                                      AllPlanes, ZPixmap)) {
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    pixels += std::to_string(XGetPixel(image, x, y)) + ",";
            XDestroyImage(image);
        }
        return pixels;
    };
    m_window->Raise();
    m_edit->SetText("(XXXXXXXX)");
    m_edit->GotoPos(0);
    Run(ID_BRACEMATCH);
    ASSERT_TRUE(PumpUntil([&] { return !cell(1).empty() && cell(1) != cell(2); }))
        << "the highlight shows: the comparison below can see it";

    m_edit->ClearAll();
    m_edit->AddText("XXXXXXXX  ");
    // Drawn once an X differs from a space; the control moves the highlight
    // with the deleted text, to the start.
    EXPECT_TRUE(PumpUntil([&] { return cell(2) != cell(8) && cell(0) == cell(2) && cell(1) == cell(2); }))
        << "the first characters are drawn as plain text";
}

TEST_F(EditorTest, LineEndConversionRewritesAndSetsTheMode)
{
    struct Case
    {
        int command;
        int mode;
        const char* expect;
    };
    const Case cases[] = {
        {ID_CONVERTCRLF, wxSTC_EOL_CRLF, "a\r\nb\r\nc\r\nd"},
        {ID_CONVERTCR, wxSTC_EOL_CR, "a\rb\rc\rd"},
        {ID_CONVERTLF, wxSTC_EOL_LF, "a\nb\nc\nd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        m_edit->SetText("a\nb\r\nc\rd");
        Run(c.command);
        EXPECT_EQ(c.expect, Text());
        EXPECT_EQ(c.mode, m_edit->GetEOLMode());
    }
}

TEST_F(EditorTest, CaseCommands)
{
    m_edit->SetText("g01 x1");
    m_edit->SetSelection(0, 3);
    Run(ID_CHANGEUPPER);
    EXPECT_EQ("G01 x1", Text());
    m_edit->SetSelection(0, 6);
    Run(ID_CHANGELOWER);
    EXPECT_EQ("g01 x1", Text());
}

TEST_F(EditorTest, ViewTogglesFlipAndFlipBack)
{
    struct Toggle
    {
        int command;
        std::function<int(Edit&)> read;
    };
    const Toggle toggles[] = {
        {ID_DISPLAYEOL, [](Edit& e) { return int(e.GetViewEOL()); }},
        {ID_INDENTGUIDE, [](Edit& e) { return e.GetIndentationGuides(); }},
        {ID_LINENUMBER, [](Edit& e) { return e.GetMarginWidth(0); }},
        {ID_LONGLINEON, [](Edit& e) { return e.GetEdgeMode(); }},
        {ID_WHITESPACE, [](Edit& e) { return e.GetViewWhiteSpace(); }},
        {ID_OVERTYPE, [](Edit& e) { return int(e.GetOvertype()); }},
        {ID_READONLY, [](Edit& e) { return int(e.GetReadOnly()); }},
        {ID_WRAPMODEON, [](Edit& e) { return e.GetWrapMode(); }},
    };
    for (const Toggle& t : toggles) {
        SCOPED_TRACE(t.command);
        const int before = t.read(*m_edit);
        Run(t.command);
        const int after = t.read(*m_edit);
        EXPECT_NE(before, after);
        Run(t.command);
        EXPECT_EQ(before, t.read(*m_edit));
    }
    // The line-number margin comes back at its own width whatever it was.
    m_edit->SetMarginWidth(0, 0);
    Run(ID_LINENUMBER);
    EXPECT_EQ(m_edit->m_lineNumberWidth, m_edit->GetMarginWidth(0));
}

TEST_F(EditorTest, CharacterSetCommandsGiveTheSingleByteSetAndKeepUtf8)
{
    // The toolkit stores a character set as a font encoding, so the value read
    // back is the one an explicit request for the ANSI set leaves.
    m_edit->StyleSetCharacterSet(40, wxSTC_CHARSET_ANSI);
    const int ansi = m_edit->StyleGetCharacterSet(40);
    m_edit->StyleSetCharacterSet(40, wxSTC_CHARSET_RUSSIAN);
    ASSERT_NE(ansi, m_edit->StyleGetCharacterSet(40));
    for (int command : {ID_CHARSETANSI, ID_CHARSETMAC}) {
        SCOPED_TRACE(command);
        for (int style = 0; style <= 38; ++style)
            m_edit->StyleSetCharacterSet(style, wxSTC_CHARSET_RUSSIAN);
        Run(command);
        for (int style = 0; style <= 38; ++style)
            EXPECT_EQ(ansi, m_edit->StyleGetCharacterSet(style)) << "style " << style;
        EXPECT_EQ(wxSTC_CP_UTF8, m_edit->GetCodePage());
    }
}

TEST_F(EditorTest, ToggleFoldOnALineOutsideAnyFoldDoesNothing)
{
    m_edit->SetText("G01\nG02\n");
    m_edit->GotoPos(0);
    Run(ID_FOLDTOGGLE);
    EXPECT_TRUE(m_edit->GetLineVisible(1));
}

TEST_F(EditorTest, ScrollWidthCoversTheMarginsOnResize)
{
    m_edit->SetSize(500, 300);
    wxSizeEvent size(wxSize(500, 300), m_edit->GetId());
    size.SetEventObject(m_edit);
    m_edit->GetEventHandler()->ProcessEvent(size);
    EXPECT_EQ(m_edit->GetClientSize().x + m_edit->m_lineNumberWidth + m_edit->m_foldWidth,
              m_edit->GetScrollWidth());
}

TEST_F(EditorTest, LineNumberMarginFitsTheLargestNumber)
{
    // Line counts around the step from six to seven and eight digits; the
    // margin never gets narrower than its set width.
    struct Case
    {
        int lines;
        const char* widest;
    };
    const Case cases[] = {{999999, "_999999"}, {1000000, "_9999999"}, {10000000, "_99999999"}, {3, "_999999"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        m_edit->SetText(wxString(static_cast<size_t>(c.lines - 1), '\n'));
        const int want = std::max(m_edit->m_lineNumberWidth, m_edit->TextWidth(wxSTC_STYLE_LINENUMBER, c.widest));
        // The margin follows when the text is next drawn.
        m_edit->Refresh();
        EXPECT_TRUE(PumpUntil([&] { return m_edit->GetMarginWidth(0) == want; }))
            << "margin " << m_edit->GetMarginWidth(0) << " instead of " << want;
        // Shown again by the toggle, and by a language applied anew.
        Run(ID_LINENUMBER);
        EXPECT_EQ(0, m_edit->GetMarginWidth(0));
        Run(ID_LINENUMBER);
        EXPECT_EQ(want, m_edit->GetMarginWidth(0));
        m_edit->SetMarginWidth(0, 1);
        ASSERT_TRUE(m_edit->InitializePrefs("G-Code"));
        EXPECT_EQ(want, m_edit->GetMarginWidth(0));
    }
    EXPECT_LT(m_edit->TextWidth(wxSTC_STYLE_LINENUMBER, "_999999"),
              m_edit->TextWidth(wxSTC_STYLE_LINENUMBER, "_9999999"));
}

// A repaint of the strip at the right edge (where the overlay scroll bar
// fades) skips the control's drawing of every line when no text reaches
// there, and still draws when a line does, or when the long-line marker or
// line-end marks may show there.
TEST_F(EditorTest, StripRightOfTheTextIsDrawnWithoutTheControl)
{
    // The area of the paint under way, and those in which the control drew.
    auto current = std::make_shared<wxRect>();
    auto drawnIn = std::make_shared<std::vector<wxRect>>();
    m_edit->Bind(wxEVT_PAINT, [this, current](wxPaintEvent& e) {
        *current = m_edit->GetUpdateRegion().GetBox();
        e.Skip();
    });
    m_edit->Bind(wxEVT_STC_PAINTED, [current, drawnIn](wxStyledTextEvent& e) {
        drawnIn->push_back(*current);
        e.Skip();
    });
    struct Case
    {
        const char* name;
        std::string line;
        int setting;  // 0 none, 1 long-line marker, 2 line-end marks
        bool controlDraws;
    };
    const Case cases[] = {
        {"short lines", "N10 G01 X1.5 Y-2.25\n", 0, false},
        {"lines into the strip", "(" + std::string(300, 'X') + ")\n", 0, true},
        {"long-line marker", "N10 G01 X1.5 Y-2.25\n", 1, true},
        {"line-end marks", "N10 G01 X1.5 Y-2.25\n", 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_edit->SetEdgeMode(c.setting == 1 ? wxSTC_EDGE_LINE : wxSTC_EDGE_NONE);
        m_edit->SetEdgeColumn(60);
        m_edit->SetViewEOL(c.setting == 2);
        std::string text;
        for (int i = 0; i < 60; ++i)
            text += c.line;
        m_edit->SetText(text);
        m_edit->GotoPos(0);
        PumpPending();
        const wxSize client = m_edit->GetClientSize();
        const auto isStrip = [client](const wxRect& r) {
            return r.width > 0 && r.width <= 10 && r.GetRight() >= client.x - 1;
        };
        drawnIn->clear();
        *current = wxRect();
        // Scrolling shows the overlay scroll bar, which the toolkit then
        // fades by repainting the strip under it on its own.
        // A frame may come merged with the caret's blink; the next scroll
        // fades the bar again.
        bool stripPainted = false;
        // A loaded machine (the sanitizer build beside other work) can merge
        // every frame of a fade into larger repaints: scroll again, many times
        // if need be.
        for (int i = 0; i < 60 && !stripPainted; ++i) {
            m_edit->LineScroll(0, i % 2 ? -3 : 3);
            stripPainted = PumpUntil([&] { return isStrip(*current); }, 2000);
        }
        ASSERT_TRUE(stripPainted);
        const bool drew = std::any_of(drawnIn->begin(), drawnIn->end(), isStrip);
        EXPECT_EQ(c.controlDraws, drew);
    }
}

namespace {

// The editor after View > Use code page of .. > ANSI (Windows) or
// Macintosh: what a typed, pasted or loaded character becomes.
class WindowsCodePageTest : public EditorTest
{
protected:
    void Char(wxChar ch) { SendChar(m_edit, ch); }
    // The document as its file holds it.
    std::string Bytes() const { return m_edit->FileBytes(); }
};

}  // namespace

TEST_F(WindowsCodePageTest, TypedAndPastedCharactersAreItsBytes)
{
    TempDir dir;
    const fs::path file = dir / "part.ngc";
    WriteBytes(file, "X10\xB0\n");  // a degree sign of the file's own
    for (int command : {ID_CHARSETANSI, ID_CHARSETMAC}) {
        SCOPED_TRACE(command);
        // Read before the code page is chosen, then again once it is.
        m_edit->LoadFile(wxString::FromUTF8(file.string()));
        Run(command);
        m_edit->GotoPos(m_edit->GetTextLength());
        EXPECT_TRUE(m_edit->UsesWindowsCodePage());
        EXPECT_EQ("X10\xC2\xB0\n", Text()) << "the file's byte is the degree sign";

        // Typed: the code page's bytes, in the document and in its undo
        // history (redo brings back what the history holds).
        for (wxChar ch : {wxChar('X'), wxChar(0xB0), wxChar(0x20AC), wxChar(0xE9)})
            Char(ch);
        EXPECT_EQ("X10\xB0\nX\xB0\x80\xE9", Bytes());
        m_edit->Undo();
        EXPECT_EQ("X10\xB0\n", Bytes());
        m_edit->Redo();
        EXPECT_EQ("X10\xB0\nX\xB0\x80\xE9", Bytes());
        // A character the code page lacks is refused.
        Char(0x3A9);
        EXPECT_EQ("X10\xB0\nX\xB0\x80\xE9", Bytes());

        // Pasted from another program: the same; a text with a character
        // the code page lacks is refused whole, saying which.
        SetClipboard(wxString::FromUTF8(" (\xC3\xA9paisseur 3\xC2\xB0)"));
        Run(wxID_PASTE);
        EXPECT_EQ("X10\xB0\nX\xB0\x80\xE9 (\xE9paisseur 3\xB0)", Bytes());
        SetClipboard(wxString::FromUTF8("(\xCE\xA9)"));
        wxTEST_DIALOG(Run(wxID_PASTE),
                      ExpectMessage(wxString::FromUTF8("The Windows code page has no character \xCE\xA9 (U+03A9). "
                                                       "Nothing was changed."),
                                    "Paste", wxID_OK));
        EXPECT_EQ("X10\xB0\nX\xB0\x80\xE9 (\xE9paisseur 3\xB0)", Bytes());

        // The program's own copy comes back as the bytes it was.
        m_edit->SetSelection(0, m_edit->PositionFromLine(1));
        Run(wxID_COPY);
        m_edit->GotoPos(m_edit->GetTextLength());
        Run(wxID_PASTE);
        EXPECT_EQ("X10\xB0\nX\xB0\x80\xE9 (\xE9paisseur 3\xB0)X10\xB0\n", Bytes());
    }
}

// The choice is the editor's, not the document's: it stays for the next
// program opened.
TEST_F(WindowsCodePageTest, TheChoiceStaysForTheNextProgram)
{
    TempDir dir;
    const fs::path file = dir / "next.ngc";
    WriteBytes(file, "(\xE9paisseur)\nG01 X1\n");
    Run(ID_CHARSETANSI);
    m_edit->LoadFile(wxString::FromUTF8(file.string()));
    EXPECT_TRUE(m_edit->UsesWindowsCodePage());
    EXPECT_EQ("(\xC3\xA9paisseur)\nG01 X1\n", Text());
    m_edit->GotoPos(m_edit->GetTextLength());
    Char(0xB0);
    EXPECT_EQ("(\xE9paisseur)\nG01 X1\n\xB0", Bytes());
}
