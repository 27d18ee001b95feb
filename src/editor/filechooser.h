// The one place where the program asks the user for a file. Tests replace the
// chooser: the toolkit's file dialog cannot be driven reliably under test.
#pragma once

#include <wx/string.h>

#include <functional>

class wxFileDialog;
class wxWindow;

struct FileRequest
{
    wxWindow* parent = nullptr;
    wxString message;
    wxString defaultDir;
    wxString defaultFile;
    wxString wildcard;
    long style = 0;
};

struct FileChoice
{
    int result = 0;      // wxID_OK when a file was chosen
    wxString path;       // full path
    wxString directory;  // directory part
    wxString filename;   // name and extension
};

using FileChooserFn = std::function<FileChoice(const FileRequest&)>;

// Shows the request to the user (a wxFileDialog unless a test has installed
// its own chooser) and returns what was chosen.
FileChoice ChooseFile(const FileRequest& request);

// Installs a chooser; an empty function restores the toolkit's dialog.
void SetFileChooser(FileChooserFn chooser);

// GTK lists a file under a wildcard by its display name, which for a name
// that is not valid UTF-8 is no longer the name ("Teil\uFFFD.ngc (invalid
// encoding)"): such a program would be missing under "*.ngc". This makes
// each of the dialog's filters match the name's own bytes as well.
void MatchNameBytes(wxFileDialog& dialog, const wxString& wildcard);
