// Helpers of the saving tests: what the program wrote to the toolkit's log,
// and the question asked before unsaved text is dropped.
#pragma once

#include <gtest/gtest.h>

#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>

#include "account_support.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Collects the messages logged while it lives (the user sees them as
// message boxes in the program).
class LogCapture : public wxLog
{
public:
    LogCapture() : m_old(wxLog::SetActiveTarget(this)) {}
    ~LogCapture() override { wxLog::SetActiveTarget(m_old); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string Text() const
    {
        std::string all;
        for (const std::string& m : messages)
            all += m + "\n";
        return all;
    }
    bool Contains(const std::string& text) const { return Text().find(text) != std::string::npos; }

    std::vector<std::string> messages;

protected:
    void DoLogRecord(wxLogLevel, const wxString& msg, const wxLogRecordInfo&) override
    {
        messages.push_back(msg.utf8_string());
    }

private:
    wxLog* m_old;
};

// The question about unsaved text: its words, its three answers, and the
// answer the user gives (wxID_CANCEL stands for Cancel, Esc and the box's
// close button alike, which all end the toolkit's message box that way).
class ExpectQuestion : public wxExpectModalBase<wxMessageDialog, ExpectQuestion>
{
public:
    explicit ExpectQuestion(int answer) : m_answer(answer) {}

protected:
    int OnInvoked(wxMessageDialog* dlg) const override
    {
        EXPECT_EQ("Text is not saved, save before closing?", dlg->GetMessage());
        EXPECT_EQ("Close", dlg->GetTitle());
        const long style = dlg->GetMessageDialogStyle();
        EXPECT_EQ(wxYES_NO | wxCANCEL, style & (wxYES_NO | wxCANCEL)) << "Yes, No and Cancel";
        return m_answer;
    }
    wxString GetDefaultDescription() const override { return "the question about unsaved text"; }

private:
    int m_answer;
};
