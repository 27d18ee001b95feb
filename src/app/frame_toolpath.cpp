// View > Toolpath view: the window beside the text, and its place, size and
// rapid rate kept in veldo.cfg.
#include "app/veldo.h"
#include "view/toolpath_frame.h"

#include <wx/fileconf.h>

// Keeps at most one toolpath window per frame: a repeated command raises it, otherwise one is
// built from stored settings, and its callback writes them back and forgets it.
void AppFrame::OnToolpathView(wxCommandEvent&)
{
    if (m_toolpath) {
        m_toolpath->Raise();
        return;
    }
    ToolpathSettings settings;
    {
        wxFileConfig config(wxString(), wxString(), ConfigPath(), wxString(), wxCONFIG_USE_LOCAL_FILE);
        long x = 0, y = 0, w = 0, h = 0, rapid = settings.rapidRate;
        // The rectangle is taken whole or not at all: a missing key or a width of 0 keeps the
        // default, while x = -20 passes.
        if (config.Read("toolpath_x", &x) && config.Read("toolpath_y", &y) && config.Read("toolpath_width", &w) &&
            config.Read("toolpath_height", &h) && w > 0 && h > 0)
            settings.rect = wxRect(static_cast<int>(x), static_cast<int>(y), static_cast<int>(w), static_cast<int>(h));
        if (config.Read("toolpath_rapid", &rapid) && rapid > 0)
            settings.rapidRate = static_cast<int>(rapid);
    }
    m_toolpath = new ToolpathFrame(this, m_edit, settings, [this](const ToolpathSettings& s) {
        WriteConfigEntries({{"toolpath_x", wxString::Format("%d", s.rect.x)},
                            {"toolpath_y", wxString::Format("%d", s.rect.y)},
                            {"toolpath_width", wxString::Format("%d", s.rect.width)},
                            {"toolpath_height", wxString::Format("%d", s.rect.height)},
                            {"toolpath_rapid", wxString::Format("%d", s.rapidRate)}});
        // Without this reset the next command would raise the old window through a stale pointer
        // instead of building a new one.
        m_toolpath = nullptr;
    });
    m_toolpath->Show();
}
