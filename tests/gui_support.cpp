/*
 * Drives the editor and main window from inside the test process. Keys and menu commands are built
 * as toolkit events and handed straight to a window's event handler, so their effects are there
 * when the call returns. Work the toolkit defers needs the pumping helpers, which the fixtures
 * also run after deleting a window. File choices are queued before the command that asks for them,
 * and the count of live RealDialogs objects is shared by the whole process.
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

std::string DocText(Edit* edit)
{
    // The explicit length keeps zero bytes inside the document; a plain C string would end at the
    // first.
    return std::string(edit->GetCharacterPointer(), static_cast<size_t>(edit->GetTextLength()));
}

void SendChar(wxWindow* target, wxChar ch)
{
    wxKeyEvent key(wxEVT_CHAR);
    key.m_uniChar = ch;
    // Only ASCII has a key code equal to its character: 'A' gives 65, while a degree sign (176)
    // gives WXK_NONE and travels in m_uniChar alone.
    key.m_keyCode = ch < 128 ? static_cast<int>(ch) : static_cast<int>(WXK_NONE);
    key.SetEventObject(target);
    target->GetEventHandler()->ProcessEvent(key);
}

// Sends the key-down event only, with no character event after it; of the modifiers, just Control
// and Shift are passed on.
void SendKey(wxWindow* target, int code, int modifiers)
{
    wxKeyEvent key(wxEVT_KEY_DOWN);
    key.m_keyCode = code;
    key.SetControlDown(modifiers & wxMOD_CONTROL);
    key.SetShiftDown(modifiers & wxMOD_SHIFT);
    key.SetEventObject(target);
    target->GetEventHandler()->ProcessEvent(key);
}

namespace {
// A count rather than a flag, so holders can nest: when the inner of two ends, 2 drops to 1 and
// real dialogs stay allowed.
int g_realDialogs = 0;
}

RealDialogs::RealDialogs()
{
    ++g_realDialogs;
}

RealDialogs::~RealDialogs()
{
    --g_realDialogs;
}

bool RealDialogsAllowed()
{
    return g_realDialogs > 0;
}

ScopedFileChooser::ScopedFileChooser()
{
    // The callback keeps this object's address, so the destructor has to unhook it before the
    // queue goes.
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
    // The old window goes first, but m_appDir stays, so files left there meet the restarted
    // window.
    DestroyFrame();
    wxArrayString args;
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
    // Lets a test destroy the window itself and TearDown call this again.
    if (!m_frame)
        return;
    // Any question about unsaved text is the test's business, not teardown's.
    m_frame->m_edit->SetSavePoint();
    delete m_frame;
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
    // Handling one event can queue another, hence several rounds; the fixed number ends even if
    // idle work never runs dry.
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
    // The condition is tested before the clock, so one that becomes true during the last wait
    // still counts, even past the deadline.
    while (!done()) {
        if (watch.Time() > timeoutMs)
            return false;
        wxYield();
        wxMilliSleep(5);
    }
    return true;
}
