#include "app/veldo.h"

wxIMPLEMENT_APP_NO_MAIN(App);

int main(int argc, char** argv)
{
    // The bytes first: the toolkit drops a word it cannot convert, and with
    // it the file the user named.
    KeepCommandLine(argc, argv);
    wxDISABLE_DEBUG_SUPPORT();
    return wxEntry(argc, argv);
}
