// Shared helpers of the window tests (beside test_support.h): a main window in
// its own program directory, a driven file chooser and dialog expectations
// that check what the user would read.
#pragma once

#include "app/veldo.h"
#include "editor/filechooser.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <wx/msgdlg.h>
#include <wx/testing.h>
#include <wx/textdlg.h>
#include <wx/toplevel.h>

#include <deque>
#include <string>
#include <vector>

class Edit;
// The editor's document, byte for byte.
std::string DocText(Edit* edit);

// A typed character and a pressed key as the toolkit hands them to the
// window, without going through the X server (no focus needed).
void SendChar(wxWindow* target, wxChar ch);
void SendKey(wxWindow* target, int code, int modifiers = wxMOD_NONE);

// Replaces the file dialog for as long as it lives: every request is recorded
// and answered by the next queued choice (a cancel once the queue is empty).
class ScopedFileChooser
{
public:
    ScopedFileChooser();
    ~ScopedFileChooser();

    // Queues "the user picked this file".
    void Pick(const fs::path& file);
    void Cancel();

    std::vector<FileRequest> requests;

private:
    std::deque<FileChoice> m_answers;
};

// A main window whose program directory is a temporary folder, as if the
// program had been started there by its absolute path.
class FrameFixture : public testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts (or restarts) the window with extra command-line arguments.
    void StartFrame(const std::vector<wxString>& extraArgs = {});
    // The same with command-line words as the program makes them from bytes.
    void StartFrame(const std::vector<CommandWord>& extraWords);
    void DestroyFrame();

    void Command(int id);
    wxString Status(int field) const;
    fs::path ConfigFile() const { return m_appDir / "veldo.cfg"; }

    TempDir m_appDir;
    AppFrame* m_frame = nullptr;
};

// An editor control alone in a shown frame, for tests of the editor's own
// commands without the main window around it.
class EditorFixture : public testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs an editor command as the main window forwards it.
    void Run(int id);

    wxFrame* m_window = nullptr;
    Edit* m_edit = nullptr;
};

// Every modal dialog that no wxTEST_DIALOG expects fails the test and is
// ended as cancelled (the guard in gui_main.cpp). A test that runs a dialog
// for real, closing it itself, holds one of these for as long as it does.
class RealDialogs
{
public:
    RealDialogs();
    ~RealDialogs();
    RealDialogs(const RealDialogs&) = delete;
    RealDialogs& operator=(const RealDialogs&) = delete;
};
bool RealDialogsAllowed();

// Answers a message box after checking its message and caption.
class ExpectMessage : public wxExpectModalBase<wxMessageDialog, ExpectMessage>
{
public:
    ExpectMessage(const wxString& message, const wxString& caption, int answer)
        : m_message(message), m_caption(caption), m_answer(answer)
    {
    }

protected:
    int OnInvoked(wxMessageDialog* dlg) const override
    {
        EXPECT_EQ(m_message, dlg->GetMessage());
        EXPECT_EQ(m_caption, dlg->GetTitle());
        return m_answer;
    }
    wxString GetDefaultDescription() const override
    {
        return "message box \"" + m_caption + "\": " + m_message;
    }

private:
    wxString m_message;
    wxString m_caption;
    int m_answer;
};

// Types a text into a text-entry dialog (which must open empty) and ends it.
class ExpectTextEntry : public wxExpectModalBase<wxTextEntryDialog, ExpectTextEntry>
{
public:
    ExpectTextEntry(const wxString& text, int answer) : m_text(text), m_answer(answer) {}

protected:
    int OnInvoked(wxTextEntryDialog* dlg) const override
    {
        EXPECT_EQ(wxString(), dlg->GetValue());
        dlg->SetValue(m_text);
        return m_answer;
    }

private:
    wxString m_text;
    int m_answer;
};

// Runs pending events until the predicate holds or the deadline passes;
// used only where the toolkit itself works asynchronously (X round trips).
// The deadline is only there so that a fault fails instead of hanging: the
// sanitizer build on a busy machine can take many seconds for one round
// trip, and a condition that holds returns at once anyway.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 30000);

// Brings the window to the front and gives the keyboard to the target inside
// it; true once both have happened. Simulated keys go wherever the X server
// sends the focus, so the toolkit's own idea of the focused child is not
// enough: the window must also be the active one.
bool FocusForKeys(wxTopLevelWindow* window, wxWindow* target);
void PumpPending();
