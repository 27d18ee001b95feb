// Language choice and style application, and colouring seen end to end in a
// real window.
#include "gui_support.h"

#include "common/ids.h"
#include "editor/edit.h"
#include "editor/prefs.h"

#include <wx/frame.h>
#include <wx/uiaction.h>

namespace {

// Each test gets its own shown frame with an editor inside, because simulated keys and drawing
// need a window that is really on screen.
class PrefsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_window = new wxFrame(nullptr, wxID_ANY, "prefs test", wxPoint(0, 0), wxSize(640, 400));
        m_edit = new Edit(m_window);
        m_window->Show();
    }
    void TearDown() override
    {
        // Deleting the frame also destroys the editor, its child; pending events are pumped
        // afterwards so that none is left for the next test.
        delete m_window;
        PumpPending();
    }

    wxFrame* m_window = nullptr;
    // Owned by m_window, so it is never deleted on its own.
    Edit* m_edit = nullptr;
};

// A copy of one style's attributes, taken by value so that it still holds after the editor's
// styles change.
struct Look
{
    wxColour fore;
    wxColour back;
    bool bold;
    bool italic;
};

Look LookOf(Edit* edit, int style)
{
    return {edit->StyleGetForeground(style), edit->StyleGetBackground(style), edit->StyleGetBold(style),
            edit->StyleGetItalic(style)};
}

// Underline has no parameter: no style checked here may be underlined.
void ExpectLook(Edit* edit, int style, const wxColour& fore, const wxColour& back, bool bold,
                bool italic)
{
    SCOPED_TRACE("style " + std::to_string(style));
    EXPECT_EQ(fore, edit->StyleGetForeground(style));
    EXPECT_EQ(back, edit->StyleGetBackground(style));
    EXPECT_EQ(bold, edit->StyleGetBold(style));
    EXPECT_EQ(italic, edit->StyleGetItalic(style));
    EXPECT_FALSE(edit->StyleGetUnderline(style));
}

}  // namespace

TEST(DetermineLanguage, FileNamesChooseGCode)
{
    // Upper and lower case, a missing extension, an empty name and an extension like "tap" all
    // give the same language, so no file name here is left without one.
    for (const char* name : {"part.ngc", "part.GCD", "part.gcd", "part", "gcd", "", "a.b.tap"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ("G-Code", DetermineLanguage(name));
    }
}

TEST_F(PrefsTest, GCodeStylesAsTabled)
{
    ASSERT_TRUE(m_edit->InitializePrefs("G-Code"));
    // This is the editor's own lexer number; the underlying control reports a different one for
    // G-Code, as the menu test below shows.
    EXPECT_EQ(79, m_edit->GetLexer());
    ExpectLook(m_edit, 0, *wxBLACK, *wxWHITE, true, false);
    ExpectLook(m_edit, 1, wxColour("FOREST GREEN"), *wxWHITE, true, false);
    ExpectLook(m_edit, 2, *wxBLACK, *wxWHITE, true, false);
    ExpectLook(m_edit, 3, *wxBLUE, *wxWHITE, true, false);
    ExpectLook(m_edit, 4, wxColour("MAROON"), *wxWHITE, true, false);
    ExpectLook(m_edit, 5, wxColour("GREY"), *wxWHITE, false, false);
    // The line numbers in the margin are drawn plain as well.
    EXPECT_FALSE(m_edit->StyleGetUnderline(wxSTC_STYLE_LINENUMBER));
    EXPECT_EQ(10, m_edit->StyleGetSize(3));
}

TEST_F(PrefsTest, UnknownLanguageNamesFailAndLeaveDefaultAttributes)
{
    // Names match by exact case, so "g-code" is as unknown as the empty name.
    for (const char* name : {"g-code", "G-CODE", ""}) {
        SCOPED_TRACE(name);
        // Applied anew for each name, so that every failure starts from coloured styles and not
        // from those the previous failure already reset.
        ASSERT_TRUE(m_edit->InitializePrefs("G-Code"));
        EXPECT_FALSE(m_edit->InitializePrefs(name));
        const Look def = LookOf(m_edit, wxSTC_STYLE_DEFAULT);
        // Styles 1, 3 and 5 are green, blue and grey in G-Code, so matching the default colour
        // shows that they were really reset.
        for (int style : {0, 1, 3, 5}) {
            const Look look = LookOf(m_edit, style);
            EXPECT_EQ(def.fore, look.fore) << style;
            EXPECT_EQ(def.bold, look.bold) << style;
        }
        EXPECT_STREQ("G-Code", m_edit->m_currentLanguage->name) << "the language in use stays";
    }
}

TEST_F(PrefsTest, StylesALanguageLeavesUnconfiguredTakeTheDefaultStyle)
{
    // What the default style holds when the styles are cleared, drawn in
    // the language's 10-point font.
    const Look def = LookOf(m_edit, wxSTC_STYLE_DEFAULT);
    ASSERT_TRUE(m_edit->InitializePrefs("G-Code"));
    // G-Code sets styles 0 to 5 itself; the range stops at 31 because 32 is wxSTC_STYLE_DEFAULT.
    for (int style = 6; style <= 31; ++style) {
        SCOPED_TRACE(style);
        EXPECT_EQ(def.fore, m_edit->StyleGetForeground(style));
        EXPECT_EQ(def.back, m_edit->StyleGetBackground(style));
        EXPECT_FALSE(m_edit->StyleGetBold(style));
        EXPECT_FALSE(m_edit->StyleGetUnderline(style));
        EXPECT_EQ(10, m_edit->StyleGetSize(style));
    }
}

TEST_F(PrefsTest, DefaultLanguageFromTheMenuUsesTheToolkitLexer)
{
    wxCommandEvent choose(wxEVT_MENU, ID_HILIGHTFIRST + 1);
    // The event is handled before ProcessEvent returns, so the result can be checked without
    // pumping.
    m_edit->GetEventHandler()->ProcessEvent(choose);
    EXPECT_EQ(9, m_edit->GetLexer());
    // The qualified call goes past the editor's own GetLexer to what the control was told; here
    // both give the same lexer.
    EXPECT_EQ(wxSTC_LEX_PROPERTIES, m_edit->wxStyledTextCtrl::GetLexer());
    EXPECT_STREQ("<default>", m_edit->m_currentLanguage->name);
    for (int style = 0; style <= 4; ++style)
        ExpectLook(m_edit, style, *wxBLACK, *wxWHITE, true, false);

    wxCommandEvent back(wxEVT_MENU, ID_HILIGHTFIRST);
    m_edit->GetEventHandler()->ProcessEvent(back);
    EXPECT_EQ(79, m_edit->GetLexer());
    // With the container lexer the control colours nothing by itself and asks the application for
    // styles, while the editor still answers 79.
    EXPECT_EQ(wxSTC_LEX_CONTAINER, m_edit->wxStyledTextCtrl::GetLexer());

    // Identifiers of the range past the table choose nothing.
    wxCommandEvent none(wxEVT_MENU, ID_HILIGHTFIRST + 50);
    m_edit->GetEventHandler()->ProcessEvent(none);
    EXPECT_STREQ("G-Code", m_edit->m_currentLanguage->name);
}

TEST_F(PrefsTest, ApplyingALanguageResetsTheViewToThePreferences)
{
    // Every setting is first moved away from its preference, otherwise a call that changed nothing
    // would pass.
    m_edit->SetViewWhiteSpace(wxSTC_WS_VISIBLEALWAYS);
    m_edit->SetWrapMode(wxSTC_WRAP_WORD);
    m_edit->SetMarginWidth(0, 0);
    m_edit->SetReadOnly(true);
    ASSERT_TRUE(m_edit->InitializePrefs("G-Code"));
    EXPECT_EQ(wxSTC_WS_INVISIBLE, m_edit->GetViewWhiteSpace());
    EXPECT_EQ(wxSTC_WRAP_NONE, m_edit->GetWrapMode());
    EXPECT_EQ(m_edit->m_lineNumberWidth, m_edit->GetMarginWidth(0));
    EXPECT_FALSE(m_edit->GetReadOnly());
    EXPECT_EQ(4, m_edit->GetIndent());
    EXPECT_FALSE(m_edit->GetUseTabs());
}

TEST_F(PrefsTest, TypedProgramIsColouredOnScreen)
{
    // Simulated keys go to whichever window has the focus, so typing must wait for it.
    ASSERT_TRUE(FocusForKeys(m_window, m_edit));

    const std::string line = "N10 G01 X1.5 (cut)";
    wxUIActionSimulator sim;
    ASSERT_TRUE(sim.Text(line.c_str()));
    // Keys arrive through the event loop some time after Text returns; the text length tells when
    // the last one is in.
    ASSERT_TRUE(PumpUntil([&] { return m_edit->GetTextLength() == int(line.size()); }))
        << "typed: \"" << m_edit->GetText() << "\"";
    m_edit->Refresh();
    m_edit->Update();  // drawing asks the lexer for the visible text
    // Styling happens on demand, so the styles are read only once the styled part reaches the end
    // of the line.
    ASSERT_TRUE(PumpUntil([&] { return m_edit->GetEndStyled() >= int(line.size()); }))
        << "coloured up to " << m_edit->GetEndStyled();

    // style of each byte: N10 line number, G01 and X command, the rest plain,
    // the comment from its opening parenthesis on
    const std::string expect = "555033303000011111";
    // One digit per byte works because the styles used are below 10: X gives '3', and the "1.5"
    // after it gives "000".
    std::string got;
    for (size_t i = 0; i < line.size(); ++i)
        got += char('0' + m_edit->GetStyleAt(int(i)));
    EXPECT_EQ(expect, got);
}
