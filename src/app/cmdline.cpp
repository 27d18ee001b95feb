#include "app/cmdline.h"

#include "common/version.h"

StartRequest RequestOf(const std::vector<std::string>& words)
{
    if (words.empty())
        return StartRequest::Window;
    if (words.front() == "--help")
        return StartRequest::Usage;
    if (words.front() == "--version")
        return StartRequest::Version;
    return StartRequest::Window;
}

bool EndsOptions(const std::string& word)
{
    return word == "--";
}

// Named as the user types it: an installed copy runs by a long path of its
// program folder, which is no command to type.
std::string UsageText()
{
    return "Usage: veldo [FILE]\n"
           "       veldo -- FILE\n"
           "       veldo --help | --version\n"
           "Edit G-code part programs and connect to the VELDO240 CNC controller.\n"
           "\n"
           "  FILE       the program to open, instead of the one opened last\n"
           "  --         ends the options: the next word is the file, even one\n"
           "             named --help\n"
           "  --help     print this help and exit\n"
           "  --version  print the version and exit\n";
}

std::string VersionText()
{
    return "VELDO " VELDO_VERSION "\n";
}
