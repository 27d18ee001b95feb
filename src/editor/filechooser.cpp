#include "editor/filechooser.h"

#include <wx/filedlg.h>
#include <wx/filefn.h>

namespace {

FileChooserFn& Chooser()
{
    static FileChooserFn chooser;
    return chooser;
}

FileChoice ShowFileDialog(const FileRequest& request)
{
    wxFileDialog dialog(request.parent, request.message, request.defaultDir,
                        request.defaultFile, request.wildcard, request.style);
    FileChoice choice;
    choice.result = dialog.ShowModal();
    if (choice.result == wxID_OK) {
        choice.path = dialog.GetPath();
        // The dialog's directory is the folder it was showing, which is not
        // the chosen file's folder when a path was typed in: "dir" must name
        // where the file is.
        choice.directory = wxPathOnly(choice.path);
        choice.filename = dialog.GetFilename();
    }
    return choice;
}

}  // namespace

FileChoice ChooseFile(const FileRequest& request)
{
    if (Chooser())
        return Chooser()(request);
    return ShowFileDialog(request);
}

void SetFileChooser(FileChooserFn chooser)
{
    Chooser() = std::move(chooser);
}
