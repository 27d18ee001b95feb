// Runs the tests inside a real application object under X, with every
// toolkit assertion turned into a test failure.
#include "app/veldo.h"
#include "editor/prefs.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

#include <wx/app.h>
#include <wx/image.h>
#include <wx/log.h>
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

}  // namespace

// The program's own wxGetApp comes with its main; the tests have their own.
App& wxGetApp()
{
    return *static_cast<App*>(wxApp::GetInstance());
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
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

    const int result = RUN_ALL_TESTS();

    DeleteGlobals();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
