#include "editor/filechooser.h"

#include "editor/docfile.h"
#include "editor/filenames.h"

#include <wx/filedlg.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>

#include <gtk/gtk.h>


#include <fnmatch.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

FileChooserFn& Chooser()
{
    static FileChooserFn chooser;
    return chooser;
}

int MatchesNameBytes(const GtkFileFilterInfo* info, void* data)
{
    if (!info->filename)
        return 0;
    const char* slash = std::strrchr(info->filename, '/');
    const char* name = slash ? slash + 1 : info->filename;
    for (const std::string& pattern : *static_cast<std::vector<std::string>*>(data)) {
        if (::fnmatch(pattern.c_str(), name, FNM_CASEFOLD) == 0)
            return 1;
    }
    return 0;
}

void DeletePatterns(void* data)
{
    delete static_cast<std::vector<std::string>*>(data);
}

FileChoice ShowFileDialog(const FileRequest& request)
{
    wxFileDialog dialog(request.parent, request.message, request.defaultDir,
                        request.defaultFile, request.wildcard, request.style);
    MatchNameBytes(dialog, request.wildcard);
    FileChoice choice;
    choice.result = dialog.ShowModal();
    if (choice.result != wxID_OK)
        return choice;
    // The toolkit hands the chosen name over only when it is valid UTF-8,
    // and an empty path otherwise: the name's own bytes come from the GTK
    // chooser itself.
    std::string bytes;
    if (GtkWidget* widget = dialog.GetHandle()) {
        if (char* chosen = gtk_file_chooser_get_filename(reinterpret_cast<GtkFileChooser*>(widget))) {
            bytes = chosen;
            g_free(chosen);
        }
    }
    wxString path = dialog.GetPath();
    if (!bytes.empty() && !FileNameFromBytes(bytes, path)) {
        wxMessageBox(wxString::Format(_("The file name '%s' can't be used on this system."),
                                      wxString::FromUTF8(ReadableFileName(bytes))),
                     request.message, wxOK | wxICON_ERROR);
        choice.result = wxID_CANCEL;
        return choice;
    }
    choice.path = path;
    // The dialog's directory is the folder it was showing, which is not
    // the chosen file's folder when a path was typed in: "dir" must name
    // where the file is.
    choice.directory = wxPathOnly(choice.path);
    choice.filename = wxFileName(choice.path).GetFullName();
    return choice;
}

}  // namespace

void MatchNameBytes(wxFileDialog& dialog, const wxString& wildcard)
{
    GtkWidget* widget = dialog.GetHandle();
    if (!widget)
        return;
    // The wildcard alternates descriptions and patterns, one filter each,
    // in the order the toolkit gave them to the chooser.
    const wxArrayString parts = wxSplit(wildcard, '|');
    GSList* filters = gtk_file_chooser_list_filters(reinterpret_cast<GtkFileChooser*>(widget));
    size_t n = 0;
    for (GSList* f = filters; f && 2 * n + 1 < parts.size(); f = f->next, ++n) {
        auto* patterns = new std::vector<std::string>;
        for (const wxString& pattern : wxSplit(parts[2 * n + 1], ';')) {
            std::string bytes;
            if (FileNameBytes(pattern.Strip(wxString::both), bytes) && !bytes.empty())
                patterns->push_back(bytes);
        }
        gtk_file_filter_add_custom(static_cast<GtkFileFilter*>(f->data), GTK_FILE_FILTER_FILENAME, MatchesNameBytes,
                                   patterns, DeletePatterns);
    }
    g_slist_free(filters);
}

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
