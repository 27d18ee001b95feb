#include "app/about.h"
#include "app/veldo.h"

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/html/helpctrl.h>
#include <wx/html/helpfrm.h>
#include <wx/utils.h>
#include <wx/display.h>

#include <algorithm>

#include <memory>

wxString AppFrame::stFindAppPath(const wxString& argv0, const wxString& cwd,
                                 const wxString& appVariableName)
{
    if (!appVariableName.empty()) {
        wxString value;
        if (wxGetEnv(appVariableName, &value) && !value.empty())
            return value;
    }

    if (wxIsAbsolutePath(argv0))
        return wxPathOnly(argv0);

    wxString candidate = cwd;
    if (!candidate.EndsWith("/"))
        candidate += "/";
    candidate += argv0;
    if (wxFileExists(candidate))
        return wxPathOnly(candidate);

    wxPathList pathList;
    pathList.AddEnvList("PATH");
    const wxString found = pathList.FindAbsoluteValidPath(argv0);
    if (!found.empty())
        return wxPathOnly(found);

    return wxString();
}

void AppFrame::OnHelp(wxCommandEvent&)
{
    // Each use of Help opens a window of its own; its controller lives until
    // that window closes, or until the main window goes if it is still open.
    auto help = std::make_unique<wxHtmlHelpController>(wxHF_DEFAULT_STYLE, nullptr);
    wxFileName book(m_appDir + "/help/veldo.hhp");
    help->AddBook(book, true);
    help->DisplayContents();
    wxHtmlHelpController* controller = help.get();
    m_helpControllers.push_back(std::move(help));
    if (wxHtmlHelpFrame* frame = controller->GetFrame()) {
        // Left to itself the window goes wherever the window manager finds
        // room, which can be the bottom right corner with half of it off the
        // screen. It opens in the middle of the screen the main window is
        // on instead, no larger than that screen's free area.
        const int index = wxDisplay::GetFromWindow(this);
        const wxRect area = wxDisplay(index == wxNOT_FOUND ? 0u : unsigned(index)).GetClientArea();
        wxRect rect(frame->GetRect().GetSize());
        rect.width = std::min(rect.width, area.width);
        rect.height = std::min(rect.height, area.height);
        rect = rect.CenterIn(area);
        frame->SetSize(rect);
        frame->Bind(wxEVT_CLOSE_WINDOW, [this, controller](wxCloseEvent& event) {
            event.Skip();
            CallAfter([this, controller] { ReleaseHelpController(controller); });
        });
    }
}

void AppFrame::ReleaseHelpController(wxHtmlHelpController* controller)
{
    for (auto it = m_helpControllers.begin(); it != m_helpControllers.end(); ++it) {
        if (it->get() == controller) {
            m_helpControllers.erase(it);
            return;
        }
    }
}

void AppFrame::OnAbout(wxCommandEvent&)
{
    AppAbout about(this, 0, 0);
}
