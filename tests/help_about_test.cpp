// The program's directory, the help window and the About dialog.
#include "gui_support.h"

#include "app/about.h"
#include "common/ids.h"

#include <gtest/gtest-spi.h>

#include <wx/html/helpfrm.h>
#include <wx/stattext.h>
#include <wx/stopwatch.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include <cstdlib>

namespace {


std::vector<wxString> StaticTexts(wxWindow* parent)
{
    std::vector<wxString> texts;
    for (wxWindow* child : parent->GetChildren()) {
        if (auto* text = dynamic_cast<wxStaticText*>(child))
            texts.push_back(text->GetLabel());
    }
    return texts;
}

class ExpectAboutContent : public wxExpectModalBase<AppAbout, ExpectAboutContent>
{
protected:
    int OnInvoked(AppAbout* dlg) const override
    {
        EXPECT_EQ("About ..", dlg->GetTitle());
        const std::vector<wxString> texts = StaticTexts(dlg);
        const std::vector<wxString> rows = {"Written by: ", "Version: ", "Licence type: ", "Copyright: "};
        // Labels in their order, each followed by its value.
        size_t at = 0;
        for (const wxString& label : rows) {
            while (at < texts.size() && texts[at] != label)
                ++at;
            EXPECT_LT(at + 1, texts.size()) << "row " << label;
            if (at + 1 < texts.size()) {
                EXPECT_FALSE(texts[at + 1].empty()) << "value of " << label;
            }
        }
        const auto has = [&](const wxString& s) { return std::find(texts.begin(), texts.end(), s) != texts.end(); };
        EXPECT_TRUE(has("VELDO"));
        EXPECT_TRUE(has(AppAbout::kWebSite));
        EXPECT_TRUE(has(AppAbout::kCopyright));
        // The name stands above the rows in bold (the licence row may say
        // "VELDO" too, in plain type).
        bool boldName = false;
        for (wxWindow* child : dlg->GetChildren()) {
            auto* text = dynamic_cast<wxStaticText*>(child);
            if (text && text->GetLabel() == "VELDO" && text->GetFont().GetWeight() == wxFONTWEIGHT_BOLD)
                boldName = true;
        }
        EXPECT_TRUE(boldName);
        EXPECT_NE(nullptr, dlg->FindWindow(wxID_OK)) << "the OK button";
        return wxID_OK;
    }
};

// Runs a real About dialog; a watchdog cancels it if it is still open after
// the given time, so a dialog that never closes fails instead of hanging.
int RunAbout(int closeAfterMs, int watchdogMs, long* elapsedMs)
{
    const RealDialogs real;
    wxTimer watchdog;
    watchdog.Bind(wxEVT_TIMER, [](wxTimerEvent&) {
        for (wxWindow* window : wxTopLevelWindows) {
            if (auto* about = dynamic_cast<AppAbout*>(window); about && about->IsModal())
                about->EndModal(wxID_CANCEL);
        }
    });
    watchdog.StartOnce(watchdogMs);
    wxStopWatch clock;
    AppAbout about(nullptr, closeAfterMs);
    *elapsedMs = clock.Time();
    return about.Result();
}

}  // namespace

using ProgramDirTest = FrameFixture;

TEST_F(ProgramDirTest, FindAppPathTable)
{
    const fs::path dir = m_appDir.path();
    fs::create_directories(dir / "sub");
    WriteBytes(dir / "sub" / "veldo", "");
    WriteBytes(dir / "veldo-on-path-test", "");
    fs::permissions(dir / "veldo-on-path-test", fs::perms::owner_all);
    ScopedEnv path("PATH", dir.string() + ":" + (getenv("PATH") ? getenv("PATH") : ""));
    ScopedEnv appVar("VELDO_TEST_APPDIR", "/opt/from-variable");
    unsetenv("VELDO_TEST_UNSET");

    struct Case
    {
        const char* name;
        std::string argv0, cwd, variable;
        std::string expect;
    };
    const Case cases[] = {
        {"variable set wins", "/usr/bin/veldo", "", "VELDO_TEST_APPDIR", "/opt/from-variable"},
        {"variable not set", "/usr/bin/veldo", "", "VELDO_TEST_UNSET", "/usr/bin"},
        {"absolute start path", "/opt/veldo/bin/veldo", "", "", "/opt/veldo/bin"},
        {"relative under the directory", "sub/veldo", dir.string(), "", (dir / "sub").string()},
        {"bare name along PATH", "veldo-on-path-test", "", "", dir.string()},
        {"nothing found", "no-such-program-anywhere", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(wxString::FromUTF8(c.expect),
                  m_frame->stFindAppPath(wxString::FromUTF8(c.argv0), wxString::FromUTF8(c.cwd),
                                         wxString::FromUTF8(c.variable)));
    }
}

TEST_F(ProgramDirTest, ARelativeStartFallsBackToTheExecutableDirectory)
{
    DestroyFrame();
    wxArrayString args;
    args.Add("./no/such/veldo");
    m_frame = new AppFrame(*g_appname, args);
    EXPECT_EQ(ExecutableDirectory(), m_frame->m_appDir);
    EXPECT_FALSE(m_frame->m_appDir.empty());
    EXPECT_EQ(ExecutableDirectory() + "/veldo.cfg", m_frame->ConfigPath());
}

TEST_F(ProgramDirTest, HelpOpensTheBookInItsOwnWindowEachTime)
{
    fs::copy(fs::path(SOURCE_DIR) / "help", m_appDir / "help", fs::copy_options::recursive);
    auto helpWindows = [] {
        int n = 0;
        for (wxWindow* window : wxTopLevelWindows) {
            if (dynamic_cast<wxHtmlHelpFrame*>(window) && !window->IsBeingDeleted())
                ++n;
        }
        return n;
    };
    const int before = helpWindows();
    Command(ID_SHOWHELP);
    Command(ID_SHOWHELP);
    ASSERT_EQ(before + 2, helpWindows());

    for (wxWindow* window : wxTopLevelWindows) {
        if (auto* help = dynamic_cast<wxHtmlHelpFrame*>(window)) {
            EXPECT_TRUE(help->GetTitle().Contains("Welcome to VELDO")) << help->GetTitle();
            help->Close(true);
            break;
        }
    }
    PumpPending();
    EXPECT_EQ(before + 1, helpWindows());
    // The main window goes with one help window still open: its controller
    // goes too (the sanitizer build checks that nothing leaks).
}

TEST(About, ShowsNameRowsWebSiteAndOk)
{
    wxTEST_DIALOG(AppAbout about(nullptr, 0), ExpectAboutContent());
}

TEST(About, ClosesItselfAfterItsTime)
{
    long elapsed = 0;
    // OK, not the watchdog's cancel: it closed itself, never before its time
    // (a busy machine only makes it later).
    EXPECT_EQ(wxID_OK, RunAbout(3000, 60000, &elapsed));
    EXPECT_GE(elapsed, 2900);
}

TEST(About, WithoutATimeItStaysOpen)
{
    for (int ms : {0, -1}) {
        SCOPED_TRACE(ms);
        long elapsed = 0;
        EXPECT_EQ(wxID_CANCEL, RunAbout(ms, 3300, &elapsed)) << "it must not close by itself";
    }
}

TEST(About, ClosedBeforeItsTimeLeavesNothingRunning)
{
    // OK before the timer fires: the dialog's timer goes with the dialog,
    // once. Pumping afterwards would deliver a stray tick to a dead dialog.
    {
        wxTEST_DIALOG(AppAbout about(nullptr, 50), wxExpectAny(wxID_OK));
    }
    // A timer of the same length started after the dialog's fires after it:
    // once it has, a tick the dialog left behind would have arrived too.
    bool later = false;
    wxTimer probe;
    probe.Bind(wxEVT_TIMER, [&later](wxTimerEvent&) { later = true; });
    probe.StartOnce(50);
    ASSERT_TRUE(PumpUntil([&] { return later; }));
    for (wxWindow* window : wxTopLevelWindows)
        EXPECT_EQ(nullptr, dynamic_cast<AppAbout*>(window));
}

// A modal dialog that no test expects, as a save asking a question nobody
// answers: the test it comes in fails, and the dialog is ended at once as
// if cancelled instead of waiting for a click until the suite times out.
TEST(UnexpectedDialog, FailsTheTestAndEndsAsCancelled)
{
    static int answer = 0;
    EXPECT_NONFATAL_FAILURE(answer = wxMessageBox("Overwrite it with this text?", "Save file",
                                                  wxYES_NO | wxCANCEL | wxICON_QUESTION),
                            "unexpected dialog, ended as cancelled: message box \"Save file\": Overwrite it");
    EXPECT_EQ(wxCANCEL, answer);
}
