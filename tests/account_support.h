// Helpers of the cases that need no window: another user to run as, and a
// limit on the size of the files written.
#pragma once

#include <gtest/gtest.h>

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
