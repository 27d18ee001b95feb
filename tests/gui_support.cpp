/*
 * Gives window tests temporary folders, changed environment variables, scripted file choices, live
 * windows and event pumping. Constructors and SetUp put a condition in place, and the matching
 * destructor or TearDown takes it away, so one test's state does not reach the next. The frame
 * fixture builds its window from a program path inside its own temporary folder. Commands are
 * delivered synchronously as menu events, while work the toolkit has queued needs one of the pump
 * functions before a test can see its result.
 */
#include "gui_support.h"

#include "editor/edit.h"
#include "editor/filenames.h"

#include <wx/app.h>
#include <wx/statusbr.h>
#include <wx/stopwatch.h>
#include <wx/utils.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

TempDir::TempDir()
{
    std::string pattern = (fs::temp_directory_path() / "veldo-test-XXXXXX").string();
    // mkdtemp overwrites the six X's in place, so the pattern must be writable and afterwards
    // holds the name of the folder created.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder");
    m_path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // A test may have taken the owner's rights to this folder away, which would block the removal.
    // Errors go to a code because a destructor must not throw.
    fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(m_path, ignored);
}

std::string ReadBytes(const fs::path& path)
{
    // A file that cannot be opened yields an empty string, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string DocText(Edit* edit)
{
    return std::string(edit->GetCharacterPointer(), static_cast<size_t>(edit->GetTextLength()));
}

void WriteBytes(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : m_name(name)
{
    if (const char* old = getenv(name)) {
        // Copied before setenv, which may invalidate the pointer from getenv. The flag tells a
        // variable set to nothing from one not set at all.
        m_old = old;
        m_had = true;
    }
    setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv()
{
    if (m_had)
        setenv(m_name, m_old.c_str(), 1);
    else
        unsetenv(m_name);
}

ScopedFileChooser::ScopedFileChooser()
{
    // The callback holds this object's address, so the destructor has to uninstall it.
    SetFileChooser([this](const FileRequest& request) {
        requests.push_back(request);
        FileChoice choice;
        choice.result = wxID_CANCEL;
        if (!m_answers.empty()) {
            choice = m_answers.front();
            m_answers.pop_front();
        }
        return choice;
    });
}

ScopedFileChooser::~ScopedFileChooser()
{
    SetFileChooser(nullptr);
}

void ScopedFileChooser::Pick(const fs::path& file)
{
    // As the dialog hands a name over: its bytes, through the toolkit's
    // file-name conversion.
    auto name = [](const fs::path& p) {
        wxString converted;
        return FileNameFromBytes(p.string(), converted) ? converted : wxString::FromUTF8(p.string());
    };
    FileChoice choice;
    choice.result = wxID_OK;
    choice.path = name(file);
    choice.directory = name(file.parent_path());
    choice.filename = name(file.filename());
    m_answers.push_back(choice);
}

void ScopedFileChooser::Cancel()
{
    FileChoice choice;
    choice.result = wxID_CANCEL;
    m_answers.push_back(choice);
}

void EditorFixture::SetUp()
{
    m_window = new wxFrame(nullptr, wxID_ANY, "editor test", wxDefaultPosition, wxSize(600, 400));
    m_edit = new Edit(m_window);
    m_window->Show();
}

void EditorFixture::TearDown()
{
    delete m_window;
    PumpPending();
}

void EditorFixture::Run(int id)
{
    wxCommandEvent event(wxEVT_MENU, id);
    m_edit->GetEventHandler()->ProcessEvent(event);
}

void FrameFixture::SetUp()
{
    StartFrame();
}

void FrameFixture::TearDown()
{
    DestroyFrame();
}

void FrameFixture::StartFrame(const std::vector<wxString>& extraArgs)
{
    DestroyFrame();
    wxArrayString args;
    // Word 0 is the program's own path; extra arguments follow from index 1.
    args.Add(wxString::FromUTF8((m_appDir.path() / "veldo").string()));
    for (const wxString& arg : extraArgs)
        args.Add(arg);
    m_frame = new AppFrame(*g_appname, args);
    m_frame->Show();
}

void FrameFixture::StartFrame(const std::vector<CommandWord>& extraWords)
{
    DestroyFrame();
    std::vector<CommandWord> words{CommandWord{wxString::FromUTF8((m_appDir.path() / "veldo").string()), true}};
    words.insert(words.end(), extraWords.begin(), extraWords.end());
    m_frame = new AppFrame(*g_appname, words);
    m_frame->Show();
}

void FrameFixture::DestroyFrame()
{
    if (!m_frame)
        return;
    // Any question about unsaved text is the test's business, not teardown's.
    m_frame->m_edit->SetSavePoint();
    delete m_frame;
    // Cleared so that a second call, such as TearDown after a test's own DestroyFrame, returns
    // early.
    m_frame = nullptr;
    PumpPending();
}

void FrameFixture::Command(int id)
{
    wxCommandEvent event(wxEVT_MENU, id);
    event.SetEventObject(m_frame);
    m_frame->ProcessWindowEvent(event);
}

wxString FrameFixture::Status(int field) const
{
    return m_frame->GetStatusBar()->GetStatusText(field);
}

void PumpPending()
{
    // Handling one event can queue others, so a single pass might leave some behind.
    for (int i = 0; i < 3; ++i) {
        wxYield();
        wxTheApp->ProcessPendingEvents();
        wxTheApp->ProcessIdle();
    }
}

bool FocusForKeys(wxTopLevelWindow* window, wxWindow* target)
{
    window->Raise();
    target->SetFocus();
    return PumpUntil([&] { return window->IsActive() && wxWindow::FindFocus() == target; });
}

bool PumpUntil(const std::function<bool()>& done, int timeoutMs)
{
    wxStopWatch watch;
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // timeout of 0.
    while (!done()) {
        if (watch.Time() > timeoutMs)
            return false;
        wxYield();
        wxMilliSleep(5);
    }
    return true;
}
