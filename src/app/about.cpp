/*
 * Lays out an icon, a few texts and an OK button, then shows them modally from inside the
 * constructor, so the caller gets the object only once the window has been dismissed. An optional
 * one-shot timer can end that modal loop through the event table. Either way the loop's return
 * code lands in m_result, for Result() to hand out afterwards.
 */
#include "app/about.h"

#include "common/ids.h"
#include "common/version.h"
#include "app/veldo.h"
#include "app/veldo_icon.h"

#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/timer.h>

const char* const AppAbout::kCopyright = "Copyright (C) 2026 Tessmar Works";
const char* const AppAbout::kWebSite = "https://www.tessmar-works.example/veldo";

wxBEGIN_EVENT_TABLE(AppAbout, wxDialog)
    EVT_TIMER(ID_ABOUTTIMER, AppAbout::OnTimerEvent)
wxEND_EVENT_TABLE()

AppAbout::AppAbout(wxWindow* parent, int milliseconds, long style)
    : wxDialog(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
               style | wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, "dialog")
{
    // Zero or a negative time leaves m_closeTimer null, and the dialog waits for the user.
    if (milliseconds > 0) {
        m_closeTimer = std::make_unique<wxTimer>(this, ID_ABOUTTIMER);
        m_closeTimer->StartOnce(milliseconds);
    }

    SetTitle(_("About .."));

    // Two columns with the row count left open: four addRow calls give eight cells, so four rows.
    auto* aboutinfo = new wxGridSizer(2, 0, 2);
    auto addRow = [this, aboutinfo](const wxString& label, const wxString& value) {
        aboutinfo->Add(new wxStaticText(this, wxID_ANY, label), 0, 0, 0);
        aboutinfo->Add(new wxStaticText(this, wxID_ANY, value), 1, wxEXPAND, 0);
    };
    addRow(_("Written by: "), "Tessmar Works");
    addRow(_("Version: "), VELDO_VERSION);
    addRow(_("Licence type: "), "VELDO");
    addRow(_("Copyright: "), kCopyright);

    auto* aboutpane = new wxBoxSizer(wxHORIZONTAL);
    aboutpane->Add(new wxStaticBitmap(this, wxID_ANY, wxBitmap(VeldoIcon())), 0,
                   wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 20);
    aboutpane->Add(aboutinfo, 1, wxEXPAND, 0);
    aboutpane->Add(60, 0);

    auto* appname = new wxStaticText(this, wxID_ANY, g_appname ? *g_appname : wxString("VELDO"));
    appname->SetFont(wxFont(14, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false,
                            wxEmptyString, wxFONTENCODING_DEFAULT));

    auto* website = new wxStaticText(this, wxID_ANY, wxGetTranslation(kWebSite));

    auto* okButton = new wxButton(this, wxID_OK, _("OK"));
    okButton->SetDefault();

    auto* totalpane = new wxBoxSizer(wxVERTICAL);
    totalpane->Add(0, 20);
    totalpane->Add(appname, 0, wxALIGN_CENTER | wxLEFT | wxRIGHT, 40);
    totalpane->Add(0, 10);
    totalpane->Add(aboutpane, 0, wxEXPAND | wxALL, 4);
    totalpane->Add(website, 0, wxALIGN_CENTER | wxALL, 10);
    totalpane->Add(okButton, 0, wxALIGN_CENTER | wxLEFT | wxRIGHT | wxBOTTOM, 10);

    // Fitting needs the complete sizer tree and centring needs the fitted size, so both wait until
    // here.
    SetSizerAndFit(totalpane);
    CentreOnScreen(wxBOTH);
    m_result = ShowModal();
}

// Defined where wx/timer.h is included: the header only forward-declares wxTimer, and unique_ptr
// cannot delete an incomplete type.
AppAbout::~AppAbout() = default;

void AppAbout::OnTimerEvent(wxTimerEvent&)
{
    m_closeTimer.reset();
    // Makes the constructor's ShowModal return wxID_OK.
    EndModal(wxID_OK);
}
