// Page setup, printing and the print preview of the main window.
#include "app/veldo.h"

#include "editor/edit.h"
#include "editor/pagegeom.h"
#include "editor/printout.h"

#include <wx/cmndata.h>
#include <wx/msgdlg.h>
#include <wx/print.h>
#include <wx/printdlg.h>

#include <memory>

void AppFrame::OnPrintSetup(wxCommandEvent& WXUNUSED(event))
{
    // The page setup takes over the current printer settings; the toolkit
    // recomputes the paper size from their paper kind.
    *g_pageSetupData = *g_printData;
    wxPageSetupDialog pageSetupDialog(this, g_pageSetupData);
    pageSetupDialog.ShowModal();
    *g_printData = pageSetupDialog.GetPageSetupData().GetPrintData();
    *g_pageSetupData = pageSetupDialog.GetPageSetupData();
}

void AppFrame::OnPrint(wxCommandEvent& WXUNUSED(event))
{
    wxPrintDialogData printDialogData(*g_printData);
    wxPrinter printer(&printDialogData);
    EditPrint printout(m_edit, wxT(""));
    if (!printer.Print(this, &printout, true)) {
        if (wxPrinter::GetLastError() == wxPRINTER_ERROR) {
            wxMessageBox(_("There was a problem with printing.\n                         Perhaps your current printer is not correctly?"),
                         _("Previewing"), wxOK);
            return;
        }
    }
    *g_printData = printer.GetPrintDialogData().GetPrintData();
}

void AppFrame::OnPrintPreview(wxCommandEvent& WXUNUSED(event))
{
    wxPrintDialogData printDialogData(*g_printData);
    // The preview owns both printouts from here on.
    auto preview = std::make_unique<wxPrintPreview>(new EditPrint(m_edit, wxT("")),
                                                    new EditPrint(m_edit, wxT("")),
                                                    &printDialogData);
    if (!preview->IsOk()) {
        preview.reset();
        wxMessageBox(_("There was a problem with previewing.\n                         Perhaps your current printer is not correctly?"),
                     _("Previewing"), wxOK);
        return;
    }
    const wxRect rect = DeterminePrintSize();
    // The frame takes the preview and deletes it when it closes.
    wxPreviewFrame* frame = new wxPreviewFrame(preview.release(), this, _("Print Preview"),
                                               wxDefaultPosition, wxDefaultSize,
                                               wxDEFAULT_FRAME_STYLE, wxT("frame"));
    // Initialize lays the frame out and gives it a size of its own, so the
    // proposed rectangle is applied after it, or it would be lost.
    frame->Initialize();
    frame->SetSize(rect, wxSIZE_AUTO);
    frame->Centre(wxBOTH);
    frame->Show(true);
}

wxRect AppFrame::DeterminePrintSize()
{
    const wxSize display = wxGetDisplaySize();
    const wxPoint pos = GetPosition();
    const wxSize size = GetSize();
    const Rect r = ComputePreviewRect(display.x, display.y, pos.x, pos.y, size.x, size.y);
    return wxRect(r.x, r.y, r.width, r.height);
}
