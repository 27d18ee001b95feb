#include "editor/filechooser.h"

#include <wx/filedlg.h>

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
        choice.directory = dialog.GetDirectory();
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
