// The document properties dialog.
#pragma once

#include <wx/dialog.h>

class Edit;

class EditProperties : public wxDialog
{
public:
    // Builds the dialog over a snapshot of the editor and runs it modally.
    EditProperties(Edit* edit, long style = 0);

    // The line-end name shown for a line-end mode.
    static wxString EolName(int eolMode);
};
