// The About dialog.
#pragma once

#include <wx/dialog.h>

#include <memory>

class wxTimer;
class wxTimerEvent;

class AppAbout : public wxDialog
{
public:
    // Runs the whole modal dialog. With a positive time in milliseconds the
    // dialog closes itself as if OK had been pressed.
    AppAbout(wxWindow* parent, int milliseconds = 0, long style = 0);
    ~AppAbout() override;

    void OnTimerEvent(wxTimerEvent& event);

    // The result the modal loop ended with.
    int Result() const { return m_result; }

    // The product owner's texts.
    static const char* const kCopyright;
    static const char* const kWebSite;

private:
    std::unique_ptr<wxTimer> m_closeTimer;
    int m_result = 0;

    wxDECLARE_EVENT_TABLE();
};
