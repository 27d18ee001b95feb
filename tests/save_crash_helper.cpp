// save_crash_helper SOURCE TARGET
//
// For the crash test of saving: loads SOURCE into an editor control once,
// then saves it to TARGET the way the editor saves (Edit::SaveFile), each
// time in a forked copy of itself that the test may kill part-way. Starting
// the toolkit and loading 50 MB takes longer than the save, so a fresh
// process per kill would spend most of the test on start-ups.
//
// Commands on standard input, one per line; reports on standard output:
//   save   fork; the copy reports "ready PID" right before the save starts,
//          then "done" when SaveFile returned true or "failed" when false,
//          and ends without reaping
//   reap   wait for that copy and report "reaped STATUS" (the raw wait
//          status); until then its process id cannot be reused, so the test
//          can kill it safely at any moment
// End of input ends the helper. Needs an X display.
#include "editor/edit.h"
#include "editor/prefs.h"

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void Report(const std::string& line)
{
    const std::string text = line + "\n";
    // One write per line: the copies and the helper share the pipe.
    if (::write(STDOUT_FILENO, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        _exit(3);
}

bool ReadCommand(std::string& command)
{
    command.clear();
    char c;
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        if (c == '\n')
            return true;
        command += c;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: save_crash_helper SOURCE TARGET\n");
        return 2;
    }
    const wxString source = wxString::FromUTF8(argv[1]);
    const wxString target = wxString::FromUTF8(argv[2]);
    // Without an application object of its own the toolkit would start as
    // a console program, with no display connection for the control.
    wxApp::SetInstance(new wxApp);
    int wxArgc = 1;
    if (!wxEntryStart(wxArgc, argv)) {
        std::fprintf(stderr, "save_crash_helper: cannot start the toolkit (is DISPLAY set?)\n");
        return 2;
    }
    InitLanguageNames();

    // Never shown: the save needs the control, not a visible window.
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "save");
    Edit* edit = new Edit(frame);
    edit->LoadFile(source);

    int status = 0;
    pid_t copy = -1;
    std::string command;
    while (status == 0 && ReadCommand(command)) {
        if (command == "save" && copy < 0) {
            copy = ::fork();
            if (copy == 0) {
                Report("ready " + std::to_string(::getpid()));
                const bool ok = edit->SaveFile(target);
                Report(ok ? "done" : "failed");
                // Straight out: the copy shares the display connection and
                // must not close or use it.
                _exit(ok ? 0 : 1);
            }
            if (copy < 0)
                status = 1;
        } else if (command == "reap" && copy > 0) {
            int st = 0;
            while (::waitpid(copy, &st, 0) < 0 && errno == EINTR) {
            }
            copy = -1;
            Report("reaped " + std::to_string(st));
        } else {
            std::fprintf(stderr, "save_crash_helper: unexpected command '%s'\n", command.c_str());
            status = 2;
        }
    }
    frame->Destroy();
    wxEntryCleanup();
    return status;
}
