#include "editor/properties.h"

#include "editor/edit.h"
#include "editor/prefs.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include <algorithm>

wxString EditProperties::EolName(int eolMode)
{
    switch (eolMode) {
    case wxSTC_EOL_CRLF:
        return "CRLF (Windows)";
    case wxSTC_EOL_CR:
        return "CR (Macintosh)";
    case wxSTC_EOL_LF:
        return "LF (Unix)";
    }
    return wxString();
}

EditProperties::EditProperties(Edit* edit, long style)
    : wxDialog(edit, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
               style | wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, "dialog")
{
    SetTitle(_("Properties"));

    // 80 pixels is the least a label gets, so that the columns line up; a
    // label whose text needs more (as most do in GTK's fonts) gets more,
    // instead of being cut to its first word.
    auto label = [this](const wxString& text) {
        auto* label = new wxStaticText(this, wxID_ANY, text);
        label->SetMinSize(wxSize(std::max(80, label->GetBestSize().x), -1));
        return label;
    };
    // Values are shown as they are: an ampersand in a folder name such as
    // "R&D" must not turn into a keyboard mnemonic and vanish.
    auto value = [this](const wxString& text) {
        return new wxStaticText(this, wxID_ANY, wxControl::EscapeMnemonics(text));
    };
    auto number = [&value](int n) { return value(wxString::Format("%d", n)); };

    auto* fullname = new wxBoxSizer(wxHORIZONTAL);
    fullname->Add(10, 0);
    // The label is as wide as its text now, so the name needs a little room
    // after it not to run into it.
    fullname->Add(label(_("Full filename")), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    fullname->Add(value(edit->m_filePath), 0, wxALIGN_CENTER_VERTICAL);

    const wxString language =
        edit->m_currentLanguage && edit->m_currentLanguage->name
            ? wxString::FromUTF8(edit->m_currentLanguage->name)
            : wxString();
    auto* textinfo = new wxGridSizer(4, 0, 2);
    textinfo->Add(label(_("Language")), 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 4);
    textinfo->Add(value(language), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    textinfo->Add(label(_("Lexer-ID: ")), 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 4);
    textinfo->Add(number(edit->GetLexer()), 0, wxALIGN_CENTER_VERTICAL | wxALIGN_RIGHT | wxRIGHT, 4);
    textinfo->Add(label(_("Line endings")), 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 4);
    textinfo->Add(value(EolName(edit->GetEOLMode())), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);

    auto* textpane = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, _("Informations")), wxVERTICAL);
    textpane->Add(textinfo, 0, wxEXPAND);
    textpane->Add(0, 6);

    auto* statistic = new wxGridSizer(4, 0, 2);
    statistic->Add(label(_("Total lines")), 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 4);
    statistic->Add(number(edit->GetLineCount()), 0, wxALIGN_CENTER_VERTICAL | wxALIGN_RIGHT | wxRIGHT, 4);
    statistic->Add(label(_("Total chars")), 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 4);
    statistic->Add(number(edit->GetTextLength()), 0, wxALIGN_CENTER_VERTICAL | wxALIGN_RIGHT | wxRIGHT, 4);
    statistic->Add(label(_("Current line")), 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 4);
    statistic->Add(number(edit->GetCurrentLine()), 0, wxALIGN_CENTER_VERTICAL | wxALIGN_RIGHT | wxRIGHT, 4);
    statistic->Add(label(_("Current pos")), 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 4);
    statistic->Add(number(edit->GetCurrentPos()), 0, wxALIGN_CENTER_VERTICAL | wxALIGN_RIGHT | wxRIGHT, 4);

    auto* statpane = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, _("Statistics")), wxVERTICAL);
    statpane->Add(statistic, 0, wxEXPAND);
    statpane->Add(0, 6);

    auto* okButton = new wxButton(this, wxID_OK, _("OK"));
    okButton->SetDefault();

    auto* totalpane = new wxBoxSizer(wxVERTICAL);
    totalpane->Add(fullname, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);
    totalpane->Add(0, 6);
    totalpane->Add(textpane, 0, wxEXPAND | wxLEFT | wxRIGHT, 10);
    totalpane->Add(0, 10);
    totalpane->Add(statpane, 0, wxEXPAND | wxLEFT | wxRIGHT, 10);
    totalpane->Add(0, 6);
    totalpane->Add(okButton, 0, wxALIGN_CENTER | wxALL, 10);

    SetSizerAndFit(totalpane);
    ShowModal();
}
