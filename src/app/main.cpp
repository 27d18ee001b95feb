#include "app/cmdline.h"
#include "app/veldo.h"

#include <cstdio>

wxIMPLEMENT_APP_NO_MAIN(App);

int main(int argc, char** argv)
{
    // Answered before the toolkit starts: they need no display, and GTK
    // would take a word of them for itself.
    const StartRequest request = RequestOf(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    if (request != StartRequest::Window) {
        const std::string text = request == StartRequest::Usage ? UsageText() : VersionText();
        std::fputs(text.c_str(), stdout);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
    // The bytes first: the toolkit drops a word it cannot convert, and with
    // it the file the user named.
    KeepCommandLine(argc, argv);
    wxDISABLE_DEBUG_SUPPORT();
    return wxEntry(argc, argv);
}
