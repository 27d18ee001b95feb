// Helpers of the saving tests: what the program wrote to the toolkit's log,
// and the question asked before unsaved text is dropped.
#pragma once

#include <gtest/gtest.h>

#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>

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

// Limits the size of any file this process writes, for as long as it lives.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &m_old); }

private:
    rlimit m_old;
};

// An ordinary user for the cases about permissions: root may do everything
// and would pass them for the wrong reason.
struct Account
{
    uid_t uid = 0;
    gid_t gid = 0;
    gid_t otherGid = 0;  // a group the account is not in
};

// Why the cases cannot run here, or empty.
inline std::string FindNobody(Account& nobody)
{
    if (geteuid() != 0)
        return "the saves run as 'nobody', which only root can become";
    const passwd* pw = getpwnam("nobody");
    if (!pw)
        return "there is no user 'nobody'";
    nobody.uid = pw->pw_uid;
    nobody.gid = pw->pw_gid;
    std::vector<gid_t> groups(64);
    int count = static_cast<int>(groups.size());
    if (getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &count) < 0)
        return "the groups of 'nobody' cannot be listed";
    groups.resize(static_cast<size_t>(count));
    // Any group number will do for a file's group; it needs no name.
    for (gid_t g = 100; g < 60000; ++g) {
        if (std::find(groups.begin(), groups.end(), g) == groups.end()) {
            nobody.otherGid = g;
            return {};
        }
    }
    return "every group number belongs to 'nobody'";
}

// Runs work in a child process of this one that has become the account: it
// starts with this process's whole state (the window, the document, the
// undo history) and ends when work returns. out receives what work returned.
// False, with a test failure, when the child did not get that far.
inline bool RunAs(const Account& who, const std::function<std::string()>& work, std::string& out)
{
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "no pipe";
        return false;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (setgroups(0, nullptr) != 0 || setgid(who.gid) != 0 || setuid(who.uid) != 0 ||
            geteuid() != who.uid)
            _exit(3);
        const std::string text = work();
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = write(fds[1], text.data() + done, text.size() - done);
            if (n <= 0)
                _exit(5);
            done += static_cast<size_t>(n);
        }
        // Straight out: the child shares the parent's display connection.
        _exit(0);
    }
    close(fds[1]);
    out.clear();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fds[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            ADD_FAILURE() << "the child as another user did not end";
            kill(pid, SIGKILL);
            break;
        }
        char buf[4096];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << "the child as another user failed, status " << status;
        return false;
    }
    return true;
}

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
