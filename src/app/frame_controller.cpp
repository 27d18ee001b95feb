#include "app/veldo.h"

#include "common/ids.h"

#include <wx/fileconf.h>
#include <wx/msgdlg.h>
#include <wx/socket.h>
#include <wx/textdlg.h>
#include <wx/timer.h>

#include <algorithm>
#include <cctype>

namespace {

const unsigned short kControllerPort = 5007;

}  // namespace

bool AppFrame::arConnect()
{
    if (m_connected)
        return true;

    if (m_ipAddress.length() <= 6) {
        SetStatusText(_("invalid address"), 2);
        return false;
    }
    // The resolver reads "127.0.0.1 x" as 127.0.0.1 and ignores the rest: a
    // text with a blank or a control character in it is no address, and
    // must not silently reach a different machine than the one typed.
    const bool blank = std::any_of(m_ipAddress.begin(), m_ipAddress.end(), [](wxUniChar c) {
        return c.IsAscii() && (std::isspace(static_cast<unsigned char>(c.GetValue())) ||
                               std::iscntrl(static_cast<unsigned char>(c.GetValue())));
    });
    if (blank || !m_address.Hostname(m_ipAddress)) {
        SetStatusText(_("invalid address"), 2);
        return false;
    }
    if (!m_address.Service(kControllerPort)) {
        SetStatusText(_("invalid port"), 2);
        return false;
    }

    if (m_socket)
        m_socket->Destroy();
    m_socket = new wxSocketClient(wxSOCKET_NONE);

    SetStatusText(_("trying ") + m_ipAddress, 1);

    // The wait below dispatches events, so a second Connect can arrive while
    // this attempt is still open; it is ignored.
    m_connecting = true;
    m_socket->Connect(m_address, false);
    m_socket->WaitOnConnect(10, 10);
    m_connecting = false;

    if (m_socket->IsConnected()) {
        m_connected = true;
        SetStatusText(_("Connected to VELDO240"), 1);
        // Nothing is exchanged, so only the socket can tell that the
        // controller has closed its end or gone away; without this the
        // status would say "Connected" forever and Connect would stay dead.
        m_socket->SetEventHandler(*this, ID_CTRLCONNECT);
        m_socket->SetNotify(wxSOCKET_LOST_FLAG);
        m_socket->Notify(true);
        return true;
    }
    m_connected = false;
    SetStatusText(_("Not Connected to VELDO240"), 1);
    m_socket->Close();
    return false;
}

void AppFrame::arDisconnect()
{
    if (m_socket) {
        m_socket->Destroy();
        m_socket = nullptr;
    }
    m_connected = false;
    SetStatusText(_("Not Connected to VELDO240"), 1);
}

// Connect is the one controller command: its help text says
// "Connect/Disconnect", and while connected it is the only way to free the
// address for the properties dialog.
void AppFrame::OnVELDOConnect(wxCommandEvent&)
{
    if (m_connecting)
        return;
    if (m_connected)
        arDisconnect();
    else
        arConnect();
}

void AppFrame::OnVELDOSocket(wxSocketEvent& event)
{
    // A notice from a socket that is no longer the link's (one already
    // destroyed by Connect) must not end a newer link.
    if (event.GetSocketEvent() == wxSOCKET_LOST && m_connected && event.GetSocket() == m_socket)
        arDisconnect();
}

void AppFrame::OnVELDOProperties(wxCommandEvent&)
{
    if (m_connected) {
        wxMessageBox(_("Not available while connected. Disconnect first"), _("VELDO240 Properties"),
                     wxOK | wxICON_INFORMATION, this);
        return;
    }

    wxTextEntryDialog dialog(this, _("Enter VELDO240 IP address:"),
                             _("Please enter VELDO240 IP adress"), wxString(),
                             wxOK | wxCANCEL | wxCENTRE, wxDefaultPosition);
    if (dialog.ShowModal() != wxID_OK)
        return;

    const wxString text = dialog.GetValue();
    if (text.length() < 7 || text.length() > 15) {
        wxMessageBox(_("Invalid address.    \nExample of a valid address: 192.168.1.100   "),
                     _(" Error "), wxOK | wxICON_ERROR, this);
        return;
    }

    m_config = new wxFileConfig(wxString(), wxString(), WritableConfigPath(), wxString(),
                                wxCONFIG_USE_LOCAL_FILE);
    m_config->Write("ip_address", text);
    delete m_config;
    m_config = nullptr;
    m_ipAddress = text;
}

void AppFrame::OnTimer(wxTimerEvent&)
{
    SetStatusText(_("Timerz"), 2);
}

void AppFrame::OnVELDOInfo(wxCommandEvent&) {}

void AppFrame::OnRunStandAlone(wxCommandEvent&) {}
