// The menu bar: items, states, routing of every command, and the keys that
// must work while the editor has the focus.
#include "gui_support.h"

#include "app/about.h"
#include "common/ids.h"
#include "editor/edit.h"
#include "editor/prefs.h"

#include <wx/log.h>
#include <wx/menu.h>
#include <wx/notebook.h>
#include <wx/uiaction.h>
#include <wx/xrc/xmlres.h>

#include <gtk/gtk.h>

namespace {

// Answers the About dialog with OK and counts it.
class ExpectAbout : public wxExpectModalBase<AppAbout, ExpectAbout>
{
public:
    // The count goes through a pointer because OnInvoked is const and the expectation object is
    // only a temporary in the calls below. The caller's int must outlive the dialog.
    explicit ExpectAbout(int* shown) : m_shown(shown) {}

protected:
    int OnInvoked(AppAbout* dlg) const override
    {
        EXPECT_EQ("About ..", dlg->GetTitle());
        ++*m_shown;
        return wxID_OK;
    }

private:
    int* m_shown;
};

// Every message of the toolkit's log, its debug messages too (a build
// without NDEBUG prints them on the terminal), while it lives.
class CollectedLog : public wxLog
{
public:
    // SetActiveTarget returns the target it replaces, so one call both installs this log and
    // remembers the old one. The caller keeps the object in a scope of its own, so messages from
    // outside that scope are not collected.
    CollectedLog() : m_old(wxLog::SetActiveTarget(this)), m_oldLevel(wxLog::GetLogLevel())
    {
        // wxLOG_Max is the most permissive level. With a lower one, debug messages would be
        // dropped before reaching DoLogTextAtLevel, and an empty result would prove less.
        wxLog::SetLogLevel(wxLOG_Max);
    }
    // Puts back both pieces of global state. wxLog does not delete a replaced target, so the old
    // one is still valid here, and leaving this object active would have the toolkit log into a
    // destroyed one.
    ~CollectedLog() override
    {
        wxLog::SetLogLevel(m_oldLevel);
        wxLog::SetActiveTarget(m_old);
    }

    std::string lines;

protected:
    void DoLogTextAtLevel(wxLogLevel, const wxString& msg) override
    {
        lines += msg.ToStdString(wxConvUTF8) + "\n";
    }

private:
    wxLog* m_old;
    wxLogLevel m_oldLevel;
};

// Fixture with two ways to run a command: Choose sends it straight from the menu, while
// FocusEditor prepares for simulated keys, which also exercise the accelerators and the editor's
// own key handling.
class MenuTest : public FrameFixture
{
protected:
    // What a choice in the menu does: the menu sends the command to the
    // window it belongs to.
    void Choose(int id)
    {
        // FindItem searches submenus too and sets menu to the one that directly holds the item, so
        // Choose works for nested entries such as the line-end conversions.
        wxMenu* menu = nullptr;
        wxMenuItem* item = m_frame->m_menuBar->FindItem(id, &menu);
        ASSERT_NE(nullptr, item) << id;
        // For a check item the event carries the state the click would lead to, the opposite of
        // the present one. Plain items carry -1, the toolkit's value for "not checkable".
        menu->SendEvent(id, item->IsCheckable() ? !item->IsChecked() : -1);
    }

    // Counts the commands of an identifier that reach the editor, and keeps
    // them from going further.
    int* CountAtEditor(int id)
    {
        // The handler and m_counters share ownership of the count, so the returned raw pointer
        // stays valid as long as the fixture, whatever becomes of the editor and its handlers.
        auto count = std::make_shared<int>(0);
        m_counters.push_back(count);
        // Handlers added with Bind run before those of the event table, the latest first. This one
        // does not call Skip, so the command stops here and its real action does not happen.
        m_frame->m_edit->Bind(wxEVT_MENU, [count](wxCommandEvent&) { ++*count; }, id);
        return count.get();
    }

    void FocusEditor()
    {
        // A failed ASSERT leaves only this helper; the calling test carries on with the failure
        // already recorded.
        ASSERT_TRUE(FocusForKeys(m_frame, m_frame->m_edit));
    }

    std::string Text() const
    {
        return std::string(m_frame->m_edit->GetCharacterPointer(),
                           size_t(m_frame->m_edit->GetTextLength()));
    }

    std::vector<std::shared_ptr<int>> m_counters;
};

}  // namespace

TEST_F(MenuTest, MenusInOrderWithTheirItemStates)
{
    wxMenuBar* bar = m_frame->m_menuBar;
    ASSERT_EQ(bar, m_frame->GetMenuBar());
    const char* titles[] = {"&File", "&Edit", "&View", "E&xtra", "&Window", "&VELDO240", "&Help"};
    ASSERT_EQ(7u, bar->GetMenuCount());
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ(titles[i], bar->GetMenuLabel(i));

    // These items are disabled from the start; ShortcutsOfDisabledAndWindowItemsDoNothing checks
    // that their keys are dead as well.
    for (int id : std::vector<int>{wxID_PREVIEW, wxID_PRINT, wxID_FIND, ID_FINDNEXT, ID_REPLACE, ID_REPLACENEXT, ID_GOTO})
        EXPECT_FALSE(bar->IsEnabled(id)) << id;
    for (int id : std::vector<int>{wxID_OPEN, wxID_PRINT_SETUP, ID_RUN, wxID_UNDO, ID_BRACEMATCH, ID_CTRLCONNECT, wxID_ABOUT})
        EXPECT_TRUE(bar->IsEnabled(id)) << id;

    for (int id : {ID_FOLDTOGGLE, ID_OVERTYPE, ID_WRAPMODEON, ID_DISPLAYEOL, ID_INDENTGUIDE, ID_LONGLINEON,
                   ID_WHITESPACE, ID_READONLY}) {
        wxMenuItem* item = bar->FindItem(id);
        ASSERT_NE(nullptr, item) << id;
        EXPECT_TRUE(item->IsCheckable()) << id;
        EXPECT_FALSE(item->IsChecked()) << id;
    }

    // GetItemLabel returns the raw label, with the & of the mnemonic and the shortcut after the
    // tab, so these comparisons cover the shortcut text too.
    EXPECT_EQ("&Open ..\tCtrl+O", bar->FindItem(wxID_OPEN)->GetItemLabel());
    EXPECT_EQ("&Properties...\tShift+F1", bar->FindItem(ID_CTRLPROPERTIES)->GetItemLabel());
    EXPECT_EQ("&About...\tShift+F1", bar->FindItem(wxID_ABOUT)->GetItemLabel());
    EXPECT_EQ("Connect/Disconnect to VELDO240", bar->FindItem(ID_CTRLCONNECT)->GetHelp());
}

// A shortcut the toolkit cannot take as a menu accelerator costs a line on
// the terminal at every start. Tab, bare or with Ctrl, which GTK refuses, is
// only shown beside its item; the window's own key handling runs the bare
// one (tested below). The resource file is there, as at a real start.
TEST_F(MenuTest, TheToolkitTakesEveryShortcutItIsGiven)
{
    // Loaded before StartFrame so that the frame finds its resources, and unloaded again below
    // because wxXmlResource::Get() is shared by the whole process.
    const wxString rc = wxString(SOURCE_DIR) + "/rc/veldo.xrc";
    ASSERT_TRUE(wxXmlResource::Get()->Load(rc));
    std::string logged;
    {
        CollectedLog log;
        StartFrame();
        // Copied out while the log still lives: its lines go with it at the end of the scope,
        // which also puts the previous log target back before any check reports.
        logged = log.lines;
    }
    wxXmlResource::Get()->Unload(rc);
    EXPECT_EQ("", logged);

    struct Shown
    {
        int id;
        const char* label;
        GdkModifierType modifiers;
    };
    const Shown shown[] = {
        {ID_INDENTINC, "&Indent increase", GdkModifierType(0)},
        {ID_PAGEPREV, "&Previous", GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK)},
        {ID_PAGENEXT, "&Next", GDK_CONTROL_MASK},
    };
    for (const Shown& c : shown) {
        SCOPED_TRACE(c.label);
        wxMenuItem* item = m_frame->m_menuBar->FindItem(c.id);
        ASSERT_NE(nullptr, item);
        EXPECT_EQ(c.label, item->GetItemLabel());
        // The wx label has no shortcut part for these items, so the key is read from the GTK label
        // widget inside the menu item, where it is displayed.
        GtkWidget* label = gtk_bin_get_child(GTK_BIN(item->GetMenuItem()));
        ASSERT_TRUE(label && GTK_IS_ACCEL_LABEL(label));
        guint key = 0;
        // Starts as Alt, which no row expects, and key starts as 0, so a call that filled in
        // nothing would fail the comparisons instead of passing by luck.
        GdkModifierType modifiers = GDK_MOD1_MASK;
        gtk_accel_label_get_accel(GTK_ACCEL_LABEL(label), &key, &modifiers);
        EXPECT_EQ(guint(GDK_KEY_Tab), key);
        EXPECT_EQ(c.modifiers, modifiers);
    }
    EXPECT_EQ("I&ndent reduce", m_frame->m_menuBar->FindItem(ID_INDENTRED)->GetItemLabel());
}

TEST_F(MenuTest, LanguageSubmenuListsTheLanguageTable)
{
    wxMenuItem* submenuItem = m_frame->m_menuBar->FindItem(ID_HILIGHTLANG);
    ASSERT_NE(nullptr, submenuItem);
    wxMenu* languages = submenuItem->GetSubMenu();
    ASSERT_NE(nullptr, languages);
    ASSERT_EQ(size_t(g_LanguagePrefsSize), languages->GetMenuItemCount());
    for (int i = 0; i < g_LanguagePrefsSize; ++i) {
        wxMenuItem* item = languages->FindItemByPosition(size_t(i));
        // The command id encodes the row of the table: the item at position 1 has the id
        // ID_HILIGHTFIRST + 1. Reordering the table without the menu, or the reverse, breaks this
        // match.
        EXPECT_EQ(ID_HILIGHTFIRST + i, item->GetId());
        EXPECT_EQ(wxString::FromUTF8(g_LanguagePrefs[i].name), item->GetItemLabelText());
    }
}

// Each line-end item names the platform that uses the line end it writes:
// a program converted for a Linux controller must come out with LF.
TEST_F(MenuTest, LineEndItemsNameThePlatformOfTheLineEndTheyWrite)
{
    wxMenuItem* submenuItem = m_frame->m_menuBar->FindItem(ID_CONVERTEOL);
    ASSERT_NE(nullptr, submenuItem);
    wxMenu* lineEnds = submenuItem->GetSubMenu();
    ASSERT_NE(nullptr, lineEnds);
    const struct
    {
        int id;
        const char* label;
        int mode;
        const char* text;
    } items[] = {
        {ID_CONVERTCR, "CR (&Macintosh)", wxSTC_EOL_CR, "G01\rG02\r"},
        {ID_CONVERTCRLF, "CR+LF (&Windows)", wxSTC_EOL_CRLF, "G01\r\nG02\r\n"},
        {ID_CONVERTLF, "LF (&Linux)", wxSTC_EOL_LF, "G01\nG02\n"},
    };
    ASSERT_EQ(3u, lineEnds->GetMenuItemCount());
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(items[i].label);
        wxMenuItem* item = lineEnds->FindItemByPosition(i);
        EXPECT_EQ(items[i].id, item->GetId());
        EXPECT_EQ(items[i].label, item->GetItemLabel().ToStdString());
        // The text mixes CR LF and LF so that each conversion has something to change: to CR both
        // line ends, to CR LF the second, to LF the first.
        m_frame->m_edit->SetText("G01\r\nG02\n");
        Choose(items[i].id);
        EXPECT_EQ(items[i].text, Text());
        EXPECT_EQ(items[i].mode, m_frame->m_edit->GetEOLMode());
    }
}

TEST_F(MenuTest, EditingCommandsReachTheEditor)
{
    const int ids[] = {wxID_CLEAR, wxID_CUT, wxID_COPY, wxID_PASTE, ID_INDENTINC, ID_INDENTRED,
                       wxID_SELECTALL, ID_SELECTLINE, wxID_REDO, wxID_UNDO, ID_BRACEMATCH,
                       ID_HILIGHTFIRST, ID_HILIGHTFIRST + 1, ID_DISPLAYEOL, ID_INDENTGUIDE,
                       ID_LONGLINEON, ID_WHITESPACE, ID_FOLDTOGGLE, ID_OVERTYPE, ID_READONLY,
                       ID_WRAPMODEON, ID_CHANGELOWER, ID_CHANGEUPPER, ID_CONVERTCR, ID_CONVERTCRLF,
                       ID_CONVERTLF, ID_CHARSETANSI, ID_CHARSETMAC};
    for (int id : ids) {
        SCOPED_TRACE(id);
        // A fresh counter is bound before the command is sent. Because it swallows the event, cut,
        // paste or read-only do not take effect and cannot disturb the ids that follow.
        int* reached = CountAtEditor(id);
        Choose(id);
        // Exactly one: zero would mean the command did not reach the editor, two that it was
        // delivered to it again.
        EXPECT_EQ(1, *reached);
    }
}

TEST_F(MenuTest, WindowCommandsReachTheirHandlers)
{
    ScopedFileChooser chooser;

    // The chooser's request list accumulates, so the expected size rises from 1 here to 2 after
    // Save As.
    Choose(wxID_OPEN);
    ASSERT_EQ(1u, chooser.requests.size());
    EXPECT_EQ("Open a GCode file", chooser.requests.back().message);

    Choose(wxID_SAVEAS);
    ASSERT_EQ(2u, chooser.requests.size());
    EXPECT_EQ("Save a file", chooser.requests.back().message);

    // Relies on the editor still being empty, so this step has to come before the one that sets
    // text.
    wxTEST_DIALOG(Choose(wxID_SAVE), ExpectMessage("There is nothing to save!", "Save file", wxID_OK));

    m_frame->m_edit->SetText("G01");
    // Marks the text as saved, so Close has no changes to ask about; no dialog is expected around
    // that call.
    m_frame->m_edit->SetSavePoint();
    Choose(wxID_CLOSE);
    EXPECT_EQ(0, m_frame->m_edit->GetTextLength());

    wxTEST_DIALOG(Choose(ID_PROPERTIES), wxExpectAny(wxID_OK).Describe("the properties dialog"));

    int aboutShown = 0;
    wxTEST_DIALOG(Choose(wxID_ABOUT), ExpectAbout(&aboutShown));
    EXPECT_EQ(1, aboutShown);

    // Cancelled with an empty entry, so no address gets stored; the connect step right after
    // depends on that.
    wxTEST_DIALOG(Choose(ID_CTRLPROPERTIES), ExpectTextEntry("", wxID_CANCEL));

    Choose(ID_CTRLCONNECT);  // no address stored
    EXPECT_EQ("invalid address", Status(2));
    EXPECT_EQ(nullptr, m_frame->m_socket);

    // Info, Run and the Window items have nothing to do; they must not fail.
    Choose(ID_CTRLINFO);
    Choose(ID_RUN);
    Choose(ID_PAGEPREV);
    Choose(ID_PAGENEXT);
    EXPECT_EQ(0, m_frame->m_notebook->GetSelection());

    const size_t windows = wxTopLevelWindows.GetCount();
    Choose(ID_SHOWHELP);
    EXPECT_GT(wxTopLevelWindows.GetCount(), windows) << "help opens a window of its own";

    // The id is taken while the frame exists. wxWidgets deletes top-level windows later, from the
    // event loop, so the test pumps until the id is no longer found instead of looking through the
    // pointer.
    const wxWindowID id = m_frame->GetId();
    Choose(wxID_EXIT);
    EXPECT_TRUE(PumpUntil([&] { return wxWindow::FindWindowById(id) == nullptr; }));
    // The frame is gone by now, so the pointer is cleared to keep later code from using it.
    m_frame = nullptr;
}

TEST_F(MenuTest, BareKeysWorkWhileTheEditorHasTheFocus)
{
    FocusEditor();
    Edit* edit = m_frame->m_edit;
    wxUIActionSimulator sim;

    edit->SetText("G01");
    edit->GotoPos(0);
    ASSERT_TRUE(sim.Char(WXK_TAB));
    // Simulated keys arrive through the event loop after Char has returned, so each result is
    // waited for. Tab indents with four spaces here; no tab character is inserted.
    ASSERT_TRUE(PumpUntil([&] { return Text() == "    G01"; })) << Text();

    edit->SetText("G01");
    edit->GotoPos(0);
    ASSERT_TRUE(sim.Char(WXK_DELETE));
    ASSERT_TRUE(PumpUntil([&] { return Text() == "01"; })) << Text();

    edit->SetText("G01");
    // Position 2 lies between 0 and 1, so Backspace removes the 0 and leaves G1.
    edit->GotoPos(2);
    ASSERT_TRUE(sim.Char(WXK_BACK));
    ASSERT_TRUE(PumpUntil([&] { return Text() == "G1"; })) << Text();

    wxMenuItem* overtype = m_frame->m_menuBar->FindItem(ID_OVERTYPE);
    ASSERT_TRUE(sim.Char(WXK_INSERT));
    ASSERT_TRUE(PumpUntil([&] { return edit->GetOvertype(); }));
    EXPECT_TRUE(overtype->IsChecked());
    ASSERT_TRUE(sim.Char(WXK_INSERT));
    ASSERT_TRUE(PumpUntil([&] { return !edit->GetOvertype(); }));
    EXPECT_FALSE(overtype->IsChecked());
}

TEST_F(MenuTest, ShortcutsOfCheckItemsFlipTheirMark)
{
    FocusEditor();
    wxUIActionSimulator sim;
    // Ctrl+T toggles the fold and flips its item's mark; the line stays.
    m_frame->m_edit->SetText("G01 X1\nG02 Y2\n");
    // The first line takes 7 bytes, so position 8 is on the second. That matters because
    // Scintilla's own Ctrl+T swaps a line with the one above and would do nothing on the first
    // line.
    m_frame->m_edit->GotoPos(8);
    wxMenuItem* fold = m_frame->m_menuBar->FindItem(ID_FOLDTOGGLE);
    ASSERT_TRUE(sim.Char('t', wxMOD_CONTROL));
    ASSERT_TRUE(PumpUntil([&] { return fold->IsChecked(); }));
    EXPECT_EQ("G01 X1\nG02 Y2\n", Text()) << "the key must not transpose lines";

    wxMenuItem* wrap = m_frame->m_menuBar->FindItem(ID_WRAPMODEON);
    ASSERT_TRUE(sim.Char('u', wxMOD_CONTROL));
    ASSERT_TRUE(PumpUntil([&] { return m_frame->m_edit->GetWrapMode() == wxSTC_WRAP_WORD; }));
    EXPECT_TRUE(wrap->IsChecked());
    ASSERT_TRUE(sim.Char('u', wxMOD_CONTROL));
    ASSERT_TRUE(PumpUntil([&] { return m_frame->m_edit->GetWrapMode() == wxSTC_WRAP_NONE; }));
    EXPECT_FALSE(wrap->IsChecked());
}

TEST_F(MenuTest, CtrlLSelectsTheLine)
{
    FocusEditor();
    m_frame->m_edit->SetText("G01 X1\nG02 Y2\n");
    m_frame->m_edit->GotoPos(8);
    wxUIActionSimulator sim;
    ASSERT_TRUE(sim.Char('l', wxMOD_CONTROL));
    // The selection includes the line end. Scintilla's default Ctrl+L cuts the line, hence the
    // separate check that the text is unchanged.
    ASSERT_TRUE(PumpUntil([&] { return m_frame->m_edit->GetSelectedText() == "G02 Y2\n"; }))
        << "text now: " << Text();
    EXPECT_EQ("G01 X1\nG02 Y2\n", Text()) << "the key must not cut the line";
}

// The controller's Properties item shows Shift+F1 as well; this test pins down that the key opens
// About.
TEST_F(MenuTest, ShiftF1OpensAbout)
{
    FocusEditor();
    wxUIActionSimulator sim;
    int aboutShown = 0;
    // The wait belongs inside the block: the key arrives only once events are pumped, and the
    // expectation answers dialogs only while wxTEST_DIALOG is running its code.
    wxTEST_DIALOG(
        {
            ASSERT_TRUE(sim.Char(WXK_F1, wxMOD_SHIFT));
            ASSERT_TRUE(PumpUntil([&] { return aboutShown == 1; }));
        },
        ExpectAbout(&aboutShown));
}

TEST_F(MenuTest, ShortcutsOfDisabledAndWindowItemsDoNothing)
{
    FocusEditor();
    const int ids[] = {wxID_FIND, ID_FINDNEXT, ID_REPLACE, ID_REPLACENEXT, ID_GOTO, wxID_PRINT,
                       wxID_PREVIEW, ID_PAGEPREV, ID_PAGENEXT};
    // One count serves all the ids, since the test only needs to know that none fired. The
    // previous and next items are enabled, unlike the others, but their Ctrl+Tab keys must not
    // send a command either.
    auto fired = std::make_shared<int>(0);
    for (int id : ids)
        m_frame->Bind(wxEVT_MENU, [fired](wxCommandEvent&) { ++*fired; }, id);

    // SetText leaves the caret at 0 and the text is 6 characters long, so the caret reaching 6
    // below shows that End has been handled.
    m_frame->m_edit->SetText("G01 X1");
    m_frame->m_edit->SetSavePoint();
    struct Key
    {
        int code;
        int modifiers;
    };
    const Key keys[] = {{'f', wxMOD_CONTROL}, {WXK_F3, 0},  {'h', wxMOD_CONTROL},
                        {WXK_F4, wxMOD_SHIFT}, {'g', wxMOD_CONTROL}, {'p', wxMOD_CONTROL},
                        {'p', wxMOD_CONTROL | wxMOD_SHIFT}, {WXK_TAB, wxMOD_CONTROL},
                        {WXK_TAB, wxMOD_CONTROL | wxMOD_SHIFT}};
    wxUIActionSimulator sim;
    for (const Key& key : keys)
        ASSERT_TRUE(sim.Char(key.code, key.modifiers));
    // A key the program does handle, pressed last: once it has arrived, the
    // keys before it have been dealt with.
    ASSERT_TRUE(sim.Char(WXK_END));
    ASSERT_TRUE(PumpUntil([&] { return m_frame->m_edit->GetCurrentPos() == 6; }));
    // Handles what those keys may still have left queued, so that a late command would be counted
    // before the check for zero.
    PumpPending();
    EXPECT_EQ(0, *fired);
    EXPECT_EQ("G01 X1", Text());
    EXPECT_EQ(0, m_frame->m_notebook->GetSelection());
}


