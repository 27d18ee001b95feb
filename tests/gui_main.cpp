// Runs the tests inside a real application object under X, with every
// toolkit assertion and every unexpected modal dialog turned into a test
// failure.
#include "gui_support.h"

#include "app/veldo.h"
#include "editor/prefs.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

#include <wx/app.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/xrc/xmlres.h>

namespace {

// The application class the program uses, without its own start-up: the
// tests build what they need themselves.
class TestApp : public App
{
public:
    bool OnInit() override { return true; }
    int OnExit() override { return 0; }
};

void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg)
{
    ADD_FAILURE_AT(file.utf8_str().data(), line)
        << "toolkit assertion in " << func.utf8_str().data() << ": " << cond.utf8_str().data()
        << " " << msg.utf8_str().data();
}

// Each test gets a state folder of its own: the recovery journal a window
// left with unsaved text must not turn up as a question in the next test,
// nor in the user's own folder.
class PrivateStateFolder : public testing::EmptyTestEventListener
{
    void OnTestStart(const testing::TestInfo&) override
    {
        m_env.reset();
        m_dir.reset(new TempDir("veldo-state"));
        m_env.reset(new ScopedEnv("XDG_STATE_HOME", m_dir->path().string()));
    }
    void OnTestEnd(const testing::TestInfo&) override
    {
        m_env.reset();
        m_dir.reset();
    }
    std::unique_ptr<TempDir> m_dir;
    std::unique_ptr<ScopedEnv> m_env;
};

// A modal dialog that nothing in the test expects fails the test and is
// ended at once as if cancelled: shown for real it would wait for a click
// that never comes, and the whole suite would hang until CTest's timeout
// instead of failing this one test. Registered first, it is asked last:
// wxTEST_DIALOG's own hook, newer, answers every dialog it expects before
// this one sees it, and a test that runs a dialog for real says so with
// RealDialogs.
class UnexpectedDialogGuard : public wxModalDialogHook
{
protected:
    int Enter(wxDialog* dialog) override
    {
        if (RealDialogsAllowed())
            return wxID_NONE;
        const auto* box = dynamic_cast<wxMessageDialog*>(dialog);
        ADD_FAILURE() << "unexpected dialog, ended as cancelled: "
                      << (box ? "message box \"" + box->GetTitle() + "\": " + box->GetMessage()
                              : "\"" + dialog->GetTitle() + "\"")
                             .utf8_string();
        return wxID_CANCEL;
    }
    void Exit(wxDialog*) override {}
};

}  // namespace

// The program's own wxGetApp comes with its main; the tests have their own.
App& wxGetApp()
{
    return *static_cast<App*>(wxApp::GetInstance());
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // Before the toolkit starts: GTK and GLib take the home and XDG folders
    // once, at their first use.
    const PrivateHome home;
    testing::UnitTest::GetInstance()->listeners().Append(new PrivateStateFolder);
    // As the program does: a file-size limit fails a write instead of
    // ending the process.
    signal(SIGXFSZ, SIG_IGN);

    wxApp::SetInstance(new TestApp);
    if (!wxEntryStart(argc, argv)) {
        fprintf(stderr, "cannot start the toolkit (is DISPLAY set?)\n");
        return 1;
    }
    wxSetAssertHandler(FailOnAssert);
    // Messages the program leaves to the toolkit's log go to the test output
    // instead of modal boxes that nobody would close.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    // The toolkit's debug chatter (accelerators GTK cannot show) would bury
    // the messages that matter.
    wxLog::SetLogLevel(wxLOG_Message);
    wxTheApp->CallOnInit();
    wxInitAllImageHandlers();
    wxXmlResource::Get()->InitAllHandlers();
    InitLanguageNames();
    CreateGlobals();

    UnexpectedDialogGuard guard;
    guard.Register();
    const int result = RUN_ALL_TESTS();
    guard.Unregister();

    DeleteGlobals();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
