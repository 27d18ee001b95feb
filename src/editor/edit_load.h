// The progress of a long load of a program into the editor, on screen.
#pragma once

#include "editor/docfile.h"
#include "editor/filenames.h"

#include <wx/evtloop.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/progdlg.h>

#include <algorithm>
#include <chrono>
#include <memory>

// The progress of a long load on screen: the file's name and how far the
// read has got. It has no Cancel button: the old text is gone by the time a
// load is under way, so a cancelled load could only leave part of the file
// as the document, under the file's name, where one save would cut the file
// short. A load of 1 GB takes seconds, not minutes.
class LoadProgress
{
public:
    LoadProgress(wxWindow* editor, const wxString& path, double showBy,
                 std::chrono::steady_clock::time_point started, bool drawWindow)
        : m_editor(editor), m_name(ShownFileName(wxFileName(path).GetFullName())), m_pace(showBy), m_start(started),
          m_drawWindow(drawWindow)
    {
    }

    void SetTotal(unsigned long long total) { m_total = total; }

    void Advance(unsigned long long done)
    {
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
        if (!m_dialog) {
            if (!m_pace.ShowNow(elapsed, done, m_total)) {
                KeepWindowDrawn();
                return;
            }
            // Over the main window when it is on screen; at start-up, when it
            // is not shown yet, the progress is the program's first window.
            wxWindow* top = wxGetTopLevelParent(m_editor);
            // Without auto-hide the dialog waits for a click once the
            // gauge is full.
            m_dialog.reset(new wxGenericProgressDialog(
                _("Opening file"), Message(done), kSteps, top && top->IsShown() ? top : nullptr,
                wxPD_APP_MODAL | wxPD_AUTO_HIDE | wxPD_SMOOTH));
        }
        if (m_pace.UpdateNow(elapsed))
            m_dialog->Update(Step(done), Message(done));
    }

private:
    static const int kSteps = 1000;

    // At start-up the window is shown before the program is read, and is
    // drawn while its text loads. Only drawing gets through; a key pressed
    // before the progress shows waits for the loaded text (one pressed while
    // it shows goes to it, as in any long load). The program's event loop does
    // not run yet: one is made for the purpose, as the progress window does.
    // Any other load leaves the window alone until the progress shows, as
    // the window's events may not be taken then (a forked child shares the
    // display connection).
    void KeepWindowDrawn()
    {
        if (!m_drawWindow)
            return;
        wxWindow* top = wxGetTopLevelParent(m_editor);
        if (!top || !top->IsShown())
            return;
        if (!wxEventLoopBase::GetActive()) {
            m_loop.reset(new wxEventLoop);
            m_activeLoop.reset(new wxEventLoopActivator(m_loop.get()));
        }
        wxEventLoopBase* loop = wxEventLoopBase::GetActive();
        if (!loop->IsYielding())
            loop->YieldFor(wxEVT_CATEGORY_UI);
    }

    int Step(unsigned long long done) const
    {
        if (m_total == 0)
            return 0;
        return static_cast<int>(std::min<unsigned long long>(kSteps, done * kSteps / m_total));
    }

    wxString Message(unsigned long long done) const
    {
        const double mb = 1e6;
        if (m_total == 0)
            return wxString::Format(_("Reading %s: %.0f MB"), m_name, done / mb);
        return wxString::Format(_("Reading %s: %.0f of %.0f MB"), m_name, done / mb, m_total / mb);
    }

    wxWindow* m_editor;
    wxString m_name;
    LoadPace m_pace;
    std::chrono::steady_clock::time_point m_start;
    unsigned long long m_total = 0;
    const bool m_drawWindow;
    // The progress window goes before the loop it may have drawn in.
    std::unique_ptr<wxEventLoop> m_loop;
    std::unique_ptr<wxEventLoopActivator> m_activeLoop;
    std::unique_ptr<wxGenericProgressDialog> m_dialog;
};
