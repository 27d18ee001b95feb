// The program as shipped with a stopwatch attached, built for the start-up
// figures only: it prints on its standard output, in nanoseconds of the
// monotonic clock, when the main window is first painted, when the progress
// of a long load is first painted and when the first page shows the opened
// text in colour. The measuring process
// compares them with the moment it started the program (both read the same
// clock). The program itself carries no such hook.
#include "app/veldo.h"
#include "editor/edit.h"

#include <wx/eventfilter.h>
#include <wx/progdlg.h>
#include <wx/stc/stc.h>

#include <chrono>
#include <cstdio>

namespace {

void Report(const char* what)
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    std::printf("VELDO_PROBE %s %lld\n", what,
                static_cast<long long>(std::chrono::nanoseconds(now).count()));
    std::fflush(stdout);
}

// The first paint of anything inside the main window, and of anything
// inside a progress window.
class FirstPaints : public wxEventFilter
{
public:
    int FilterEvent(wxEvent& event) override
    {
        if ((m_progress && m_main) || event.GetEventType() != wxEVT_PAINT)
            return Event_Skip;
        auto* window = dynamic_cast<wxWindow*>(event.GetEventObject());
        wxWindow* top = window ? wxGetTopLevelParent(window) : nullptr;
        if (!m_progress && dynamic_cast<wxGenericProgressDialog*>(top)) {
            m_progress = true;
            Report("progress-painted");
        }
        if (!m_main && dynamic_cast<AppFrame*>(top)) {
            m_main = true;
            Report("main-window-painted");
        }
        return Event_Skip;
    }

private:
    bool m_progress = false;
    bool m_main = false;
};

// The first paint after which every line on screen is coloured.
void ReportFirstColouredPage(Edit* edit)
{
    edit->Bind(wxEVT_STC_PAINTED, [edit](wxStyledTextEvent& event) {
        event.Skip();
        static bool reported = false;
        const int top = edit->GetFirstVisibleLine();
        const int last = edit->DocLineFromVisible(top + edit->LinesOnScreen());
        const int end = last + 1 < edit->GetLineCount() ? edit->PositionFromLine(last + 1)
                                                        : edit->GetTextLength();
        if (reported || edit->GetTextLength() == 0 || edit->GetEndStyled() < end)
            return;
        reported = true;
        Report("first-coloured-page");
    });
}

class ProbeApp : public App
{
public:
    bool OnInit() override
    {
        wxEvtHandler::AddFilter(&m_filter);
        const bool ok = App::OnInit();
        if (ok && m_frame && m_frame->m_edit)
            ReportFirstColouredPage(m_frame->m_edit);
        return ok;
    }
    int OnExit() override
    {
        wxEvtHandler::RemoveFilter(&m_filter);
        return App::OnExit();
    }

private:
    FirstPaints m_filter;
};

wxAppConsole* CreateProbe()
{
    return new ProbeApp;
}

wxAppInitializer g_probe(CreateProbe);

}  // namespace

App& wxGetApp()
{
    return *static_cast<App*>(wxApp::GetInstance());
}

wxIMPLEMENT_WXWIN_MAIN
