// The main window: what a first start shows, what the configuration and the
// command line open, and how the window goes away.
#include "gui_support.h"

#include "common/ids.h"
#include "editor/edit.h"

#include <wx/fileconf.h>
#include <wx/notebook.h>
#include <wx/scrolbar.h>
#include <wx/statusbr.h>
#include <wx/timer.h>
#include <wx/xrc/xmlres.h>

#include <gtk/gtk.h>

#include <map>

namespace {

void WriteConfig(const fs::path& file, const std::string& text)
{
    WriteBytes(file, text);
}

}  // namespace

using FrameTest = FrameFixture;

TEST_F(FrameTest, FirstStartShowsAnEmptyEditorPage)
{
    EXPECT_EQ("VELDO", m_frame->GetTitle());
    EXPECT_EQ(wxPoint(0, 0), m_frame->GetPosition());
    EXPECT_EQ(wxSize(800, 600), m_frame->GetSize());

    ASSERT_NE(nullptr, m_frame->m_notebook);
    ASSERT_EQ(2u, m_frame->m_notebook->GetPageCount());
    EXPECT_EQ("Editor", m_frame->m_notebook->GetPageText(0));
    EXPECT_EQ("VELDO240", m_frame->m_notebook->GetPageText(1));
    EXPECT_EQ(0, m_frame->m_notebook->GetSelection());
    EXPECT_EQ(m_frame->m_consolePage, m_frame->m_edit->GetParent());
    EXPECT_EQ(m_frame->m_notebook, m_frame->m_controllerPage->GetParent());

    EXPECT_EQ(3, m_frame->GetStatusBar()->GetFieldsCount());
    EXPECT_EQ("Welcome to VELDO240", Status(0));
    EXPECT_EQ("", Status(1));
    EXPECT_EQ("", Status(2));

    EXPECT_EQ(0, m_frame->m_edit->GetTextLength());
    EXPECT_FALSE(m_frame->m_connected);
    EXPECT_TRUE(m_frame->m_lastPath.empty());
    EXPECT_FALSE(fs::exists(ConfigFile())) << "a start must not write the configuration";

    ASSERT_NE(nullptr, m_frame->m_timer);
    EXPECT_TRUE(m_frame->m_timer->IsRunning());
    EXPECT_EQ(1000, m_frame->m_timer->GetInterval());
    EXPECT_FALSE(m_frame->m_timer->IsOneShot());
    EXPECT_EQ(ID_TIMER, m_frame->m_timer->GetId());
}

TEST_F(FrameTest, TheProgramDirectoryIsWhereTheProgramWasStarted)
{
    EXPECT_EQ(m_appDir.wx(), m_frame->m_appDir);
    EXPECT_EQ(m_appDir.wx() + "/veldo.cfg", m_frame->ConfigPath());
}

TEST_F(FrameTest, IconIsTheBarOnATransparentSquare)
{
    const wxIcon icon = m_frame->GetIcon();
    ASSERT_TRUE(icon.IsOk());
    wxBitmap bitmap;
    bitmap.CopyFromIcon(icon);
    const wxImage image = bitmap.ConvertToImage();
    ASSERT_EQ(32, image.GetWidth());
    ASSERT_EQ(32, image.GetHeight());
    ASSERT_TRUE(image.HasMask() || image.HasAlpha());
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const bool bar = x >= 2 && x <= 29 && y >= 14 && y <= 17;
            const bool transparent = image.IsTransparent(x, y);
            ASSERT_EQ(!bar, transparent) << "pixel " << x << "," << y;
            if (bar) {
                ASSERT_EQ(112, image.GetRed(x, y));
                ASSERT_EQ(128, image.GetGreen(x, y));
                ASSERT_EQ(144, image.GetBlue(x, y));
            }
        }
    }
}

TEST_F(FrameTest, WithoutTheResourceFileTheEditorPageStillComesUp)
{
    // The suite never loads the resource file unless a test asks for it, so
    // the fixture's window is the one a start without rc/ gives.
    EXPECT_TRUE(m_frame->m_controllerPage->GetHandle() != nullptr);
    EXPECT_EQ(0u, m_frame->m_controllerPage->GetChildren().GetCount());
    EXPECT_EQ("Editor", m_frame->m_notebook->GetPageText(0));
    EXPECT_TRUE(m_frame->m_edit->IsShownOnScreen());
}

TEST_F(FrameTest, TheResourceFileFillsTheControllerPage)
{
    const wxString rc = wxString(SOURCE_DIR) + "/rc/veldo.xrc";
    ASSERT_TRUE(wxXmlResource::Get()->Load(rc));
    StartFrame();
    const wxWindowList& guide = m_frame->m_controllerPage->GetChildren();
    EXPECT_GT(guide.GetCount(), 0u);
    EXPECT_EQ("screen1", m_frame->m_controllerPage->GetName());
    // Its texts still set the window's minimum size, as wide as they are
    // laid out, but wait for their page to be shown...
    EXPECT_GE(m_frame->GetMinSize().GetWidth(), 720);
    for (wxWindow* child : guide)
        EXPECT_FALSE(child->IsShown()) << child->GetName();
    // ...which shows them all, laid out.
    m_frame->m_notebook->SetSelection(1);
    for (wxWindow* child : guide) {
        const bool shown = PumpUntil([child] { return child->IsShownOnScreen(); });
        EXPECT_TRUE(shown) << child->GetName();
        if (!shown)
            break;  // the rest would only wait as long
        EXPECT_GT(child->GetSize().GetHeight(), 0) << child->GetName();
    }
    DestroyFrame();
    wxXmlResource::Get()->Unload(rc);
}

// What the configuration and the command line open at start.
struct StartCase
{
    const char* name;
    bool rememberExisting;   // "path" names the file a.ngc
    bool rememberMissing;    // "path" names a file that is gone
    int arguments;           // 0, 1 (b.ngc) or 2 (b.ngc and a.ngc)
    bool optionsEnd;         // a "--" in front of the arguments
    const char* expectText;  // text the editor holds afterwards
    const char* expectFile;  // file named in the title ("" for none)
};

class FrameStartTest : public FrameFixture, public testing::WithParamInterface<StartCase>
{
protected:
    void SetUp() override {}
};

TEST_P(FrameStartTest, OpensTheRightFileAndNamesIt)
{
    const StartCase& c = GetParam();
    WriteBytes(m_appDir / "a.ngc", "G01 X1\n");
    WriteBytes(m_appDir / "b.ngc", "N10 M30\n");
    std::string cfg = "filename=a.ngc\n";
    if (c.rememberExisting)
        cfg += "path=" + (m_appDir / "a.ngc").string() + "\n";
    if (c.rememberMissing)
        cfg += "path=" + (m_appDir / "gone.ngc").string() + "\n";
    WriteConfig(ConfigFile(), cfg);

    std::vector<wxString> args;
    if (c.optionsEnd)
        args.push_back("--");
    if (c.arguments >= 1)
        args.push_back(wxString::FromUTF8((m_appDir / "b.ngc").string()));
    if (c.arguments >= 2)
        args.push_back(wxString::FromUTF8((m_appDir / "a.ngc").string()));
    StartFrame(args);

    const std::string text(m_frame->m_edit->GetCharacterPointer(),
                           static_cast<size_t>(m_frame->m_edit->GetTextLength()));
    EXPECT_EQ(c.expectText, text);
    const std::string file = c.expectFile;
    const wxString expectTitle =
        file.empty() ? wxString("VELDO")
                     : wxString::FromUTF8((m_appDir / file).string()) + " - VELDO";
    EXPECT_EQ(expectTitle, m_frame->GetTitle());
    EXPECT_FALSE(m_frame->m_edit->GetModify());
    if (c.arguments == 1) {
        EXPECT_EQ("./", m_frame->m_lastDir);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Starts, FrameStartTest,
    testing::Values(StartCase{"nothing_remembered", false, false, 0, false, "", ""},
                    StartCase{"remembered_file", true, false, 0, false, "G01 X1\n", "a.ngc"},
                    StartCase{"remembered_file_gone", false, true, 0, false, "", "gone.ngc"},
                    StartCase{"argument_wins", true, false, 1, false, "N10 M30\n", "b.ngc"},
                    StartCase{"argument_without_memory", false, false, 1, false, "N10 M30\n", "b.ngc"},
                    StartCase{"two_arguments_ignored", true, false, 2, false, "G01 X1\n", "a.ngc"},
                    StartCase{"argument_after_options_end", true, false, 1, true, "N10 M30\n", "b.ngc"},
                    StartCase{"options_end_alone", true, false, 0, true, "G01 X1\n", "a.ngc"},
                    StartCase{"two_after_options_end_ignored", true, false, 2, true, "G01 X1\n", "a.ngc"}),
    [](const testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

TEST_F(FrameTest, ReadsTheControllerAddressFromTheConfiguration)
{
    WriteConfig(ConfigFile(), "ip_address=127.0.0.9\nunrelated=1\n");
    StartFrame();
    EXPECT_EQ("127.0.0.9", m_frame->m_ipAddress);
}

TEST_F(FrameTest, TimerTickWritesItsMarkInTheLastField)
{
    wxTimerEvent tick(*m_frame->m_timer);
    m_frame->ProcessWindowEvent(tick);
    EXPECT_EQ("Timerz", Status(2));
}

TEST_F(FrameTest, ClosingACleanWindowDestroysIt)
{
    wxWindowID id = m_frame->GetId();
    EXPECT_TRUE(m_frame->Close(false));
    EXPECT_TRUE(PumpUntil([&] { return wxWindow::FindWindowById(id) == nullptr; }));
    m_frame = nullptr;
}

// What the configuration remembers comes back as it was written: a folder
// called "$HOME" is that folder, not the home folder.
TEST_F(FrameTest, RememberedNamesAreNotExpanded)
{
    ScopedEnv home("HOME", (m_appDir / "home").string());
    const std::string dir = (m_appDir / "$HOME").string();
    const std::string path = dir + "/part.ngc";
    WriteConfig(ConfigFile(), "filename=$HOME.ngc\ndir=" + dir + "\npath=" + path + "\n");
    StartFrame();
    EXPECT_EQ("$HOME.ngc", m_frame->m_lastFileName.utf8_string());
    EXPECT_EQ(dir, m_frame->m_lastDir.utf8_string());
    EXPECT_EQ(path, m_frame->m_lastPath.utf8_string());
}

// A name opens the file the system means by it, wherever the name comes
// from: "$HOME" and a leading "~" are letters, and ".." after a link leads
// out of the link's target. What the expansions, or a ".." taken away with
// the word before it, would name instead exists too, and must stay as it is.
TEST_F(FrameTest, NamesOpenTheFileTheSystemMeans)
{
    const fs::path root = m_appDir.path();
    ScopedEnv home("HOME", (root / "home").string());
    for (const char* dir : {"shop", "home", "~", "deep/sub"})
        fs::create_directories(root / dir);
    fs::create_directories(root / "shop" / root.relative_path());
    fs::create_directory_symlink(root / "deep" / "sub", root / "dir-link");
    WriteBytes(root / "shop" / "$HOME.ngc", "G01 (literal)\n");
    WriteBytes(root / "shop" / root.relative_path() / "home.ngc", "M30 (expanded)\n");
    WriteBytes(root / "~" / "x.ngc", "G02 (literal)\n");
    WriteBytes(root / "home" / "x.ngc", "M30 (home)\n");
    WriteBytes(root / "deep" / "x.ngc", "G03 (through the link)\n");
    WriteBytes(root / "x.ngc", "M30 (by text)\n");
    const std::map<fs::path, std::string> untouched = {
        {root / "shop" / root.relative_path() / "home.ngc", "M30 (expanded)\n"},
        {root / "home" / "x.ngc", "M30 (home)\n"},
        {root / "x.ngc", "M30 (by text)\n"},
    };
    // Relative names are the working folder's.
    const fs::path cwd = fs::current_path();
    fs::current_path(root);
    struct Restore
    {
        fs::path to;
        ~Restore() { fs::current_path(to); }
    } restore{cwd};

    enum class Way { Dialog, Remembered, CommandLine };
    const struct
    {
        Way way;
        std::string name;
        fs::path file;
    } cases[] = {
        {Way::Dialog, (root / "shop" / "$HOME.ngc").string(), root / "shop" / "$HOME.ngc"},
        {Way::Dialog, (root / "dir-link" / ".." / "x.ngc").string(), root / "deep" / "x.ngc"},
        {Way::Remembered, (root / "shop" / "$HOME.ngc").string(), root / "shop" / "$HOME.ngc"},
        {Way::Remembered, "~/x.ngc", root / "~" / "x.ngc"},
        {Way::Remembered, "dir-link/../x.ngc", root / "deep" / "x.ngc"},
        {Way::CommandLine, "~/x.ngc", root / "~" / "x.ngc"},
        {Way::CommandLine, "dir-link/../x.ngc", root / "deep" / "x.ngc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " way " << static_cast<int>(c.way));
        const std::string before = ReadBytes(c.file);
        ScopedFileChooser chooser;
        if (c.way == Way::Dialog) {
            StartFrame();
            chooser.Pick(c.name);
            Command(wxID_OPEN);
        } else if (c.way == Way::Remembered) {
            WriteConfig(ConfigFile(), "path=" + c.name + "\n");
            StartFrame();
        } else {
            StartFrame(std::vector<wxString>{wxString::FromUTF8(c.name)});
        }
        EXPECT_EQ(before, DocText(m_frame->m_edit));
        m_frame->m_edit->AppendText("G04\n");
        Command(wxID_SAVE);
        EXPECT_EQ(before + "G04\n", ReadBytes(c.file));
        WriteBytes(c.file, before);
        for (const auto& u : untouched)
            EXPECT_EQ(u.second, ReadBytes(u.first)) << u.first;
    }
}

// The editor scrolls by bars beside it, not by the toolkit's overlay bars
// inside it, which fade in and out and make it draw its page again for each
// frame of the fade. The bars follow the view, and the view follows the bars
// as a drag, a click on an arrow or on the trough moves them.
TEST_F(FrameTest, TheEditorScrollsWithTheBarsBesideIt)
{
    Edit* edit = m_frame->m_edit;
    wxScrollBar* vertical = m_frame->m_vScroll;
    wxScrollBar* horizontal = m_frame->m_hScroll;
    ASSERT_TRUE(vertical && horizontal);
    EXPECT_TRUE(vertical->IsVertical());
    EXPECT_FALSE(horizontal->IsVertical());
    // Right of the text and below it, once the window is laid out.
    EXPECT_TRUE(PumpUntil([&] {
        return edit->GetSize().y > 100 && vertical->GetPosition().x > edit->GetRect().GetRight() &&
               horizontal->GetPosition().y > edit->GetRect().GetBottom();
    }));

    std::string text;
    for (int i = 0; i < 3000; ++i)
        text += "N" + std::to_string(i) + " G01 X1 Y2 (" + std::string(i % 7 * 30, 'x') + ")\n";
    edit->SetText(text);
    edit->ScrollToLine(1200);
    EXPECT_EQ(1200, vertical->GetThumbPosition());
    EXPECT_GE(vertical->GetRange(), 3000 - edit->LinesOnScreen());

    const struct
    {
        const char* name;
        wxScrollBar* bar;
        wxEventType type;
        int position;  // where the event says the thumb is
        int line;      // the first line on screen afterwards
        int x;         // the text's offset from the left afterwards
    } moves[] = {
        {"drag down", vertical, wxEVT_SCROLL_THUMBTRACK, 700, 700, 0},
        {"arrow down", vertical, wxEVT_SCROLL_LINEDOWN, 0, 701, 0},
        {"drag right", horizontal, wxEVT_SCROLL_THUMBTRACK, 120, 701, 120},
        {"to the top", vertical, wxEVT_SCROLL_TOP, 0, 0, 120},
    };
    for (const auto& m : moves) {
        SCOPED_TRACE(m.name);
        wxScrollEvent event(m.type, m.bar->GetId(), m.position,
                            m.bar->IsVertical() ? wxVERTICAL : wxHORIZONTAL);
        event.SetEventObject(m.bar);
        m.bar->GetEventHandler()->ProcessEvent(event);
        EXPECT_EQ(m.line, edit->GetFirstVisibleLine());
        EXPECT_EQ(m.x, edit->GetXOffset());
    }
}

// A window left alone draws nothing. The theme's transitions on the scroll
// bars and the notebook once made GTK draw the whole window about 17 times
// after its first show and after each change of focus, with nothing
// changed. The status tick and the blinking caret, which change what is
// shown, are stopped here.
TEST_F(FrameTest, AnIdleWindowDrawsNothing)
{
    m_frame->m_timer->Stop();
    m_frame->m_edit->SetCaretPeriod(0);
    auto* top = static_cast<GtkWidget*>(m_frame->GetHandle());
    int draws = 0;
    const auto counted = +[](GtkWidget*, cairo_t*, gpointer count) -> gboolean {
        ++*static_cast<int*>(count);
        return FALSE;
    };
    const gulong handler = g_signal_connect(top, "draw", G_CALLBACK(counted), &draws);
    ASSERT_TRUE(FocusForKeys(m_frame, m_frame->m_edit));
    // One draw asked for now takes in everything the show and the focus
    // asked for before it.
    gtk_widget_queue_draw(top);
    const int before = draws;
    ASSERT_TRUE(PumpUntil([&] { return draws > before; }));
    const int settled = draws;
    // The theme's transitions take a third of a second of the clock, however
    // slow the machine; a second without a draw shows they are gone.
    EXPECT_FALSE(PumpUntil([&] { return draws > settled; }, 1000))
        << "the window drew itself again with nothing changed (" << draws - settled << " draws)";
    g_signal_handler_disconnect(top, handler);
}

// At start-up the window is on screen before its program is read and ends as
// if it had waited for the load: the program in, the title naming it, and
// the editor taking the keys, which a progress window held while it was up.
TEST_F(FrameTest, AStartShowsTheWindowFirstAndEndsWithTheProgramInTheEditor)
{
    const fs::path program = m_appDir / "part.ngc";
    std::string text;
    for (int i = 0; text.size() < 3000000; ++i)
        text += "N" + std::to_string(i) + " G01 X1.5 Y-2.25 F300\n";
    WriteBytes(program, text);
    DestroyFrame();
    const std::vector<CommandWord> words{{wxString::FromUTF8((m_appDir.path() / "veldo").string()), true},
                                         {wxString::FromUTF8(program.string()), true}};
    m_frame = new AppFrame(*g_appname, words, AppFrame::Open::Later);
    m_frame->m_edit->m_loadProgressBy = 0;  // the progress shows on any file
    m_frame->Show();
    ASSERT_TRUE(FocusForKeys(m_frame, m_frame->m_notebook));
    EXPECT_EQ("VELDO", m_frame->GetTitle());
    EXPECT_EQ(0, m_frame->m_edit->GetTextLength());

    m_frame->OpenStartProgram();
    ASSERT_EQ(static_cast<int>(text.size()), m_frame->m_edit->GetTextLength());
    const wxCharBuffer loaded = m_frame->m_edit->GetTextRaw();
    EXPECT_TRUE(std::string(loaded.data(), loaded.length()) == text);
    EXPECT_TRUE(m_frame->GetTitle().EndsWith("part.ngc - VELDO")) << m_frame->GetTitle();
    EXPECT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == m_frame->m_edit; }, 5000))
        << "the keys go to " << (wxWindow::FindFocus() ? wxWindow::FindFocus()->GetName() : wxString("nothing"));
}
