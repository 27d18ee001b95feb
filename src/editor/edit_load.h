// Reading a program into the editor: the progress window of a long load,
// the control's loader, and the load that runs on a second thread.
#pragma once

#include "common/fillhint.h"
#include "editor/docfile.h"
#include "editor/doclimits.h"
#include "editor/edit.h"

#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/progdlg.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include <sys/stat.h>

// The progress of a long load on screen: the file's name and how far the
// read has got. It has no Cancel button: the old text is gone by the time a
// load is under way, so a cancelled load could only leave part of the file
// as the document, under the file's name, where one save would cut the file
// short. A load of 1 GB takes seconds, not minutes.
class LoadProgress
{
public:
    LoadProgress(wxWindow* editor, const wxString& path, double showBy,
                 std::chrono::steady_clock::time_point started)
        : m_editor(editor), m_name(wxFileName(path).GetFullName()), m_pace(showBy), m_start(started)
    {
    }

    void SetTotal(unsigned long long total) { m_total = total; }

    void Advance(unsigned long long done)
    {
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
        if (!m_dialog) {
            if (!m_pace.ShowNow(elapsed, done, m_total))
                return;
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
    std::unique_ptr<wxGenericProgressDialog> m_dialog;
};

// The control's own way to fill a document away from the window, handed out
// by CreateLoader. The toolkit does not publish its declaration; this is it,
// under the toolkit's own name, so that a checked build sees the very type the
// control made. The layout stays the same as long as the toolkit's version
// does. It is not in an unnamed namespace: there the compiler would know
// every class derived from it (none) and turn the calls into calls of
// nothing.
class ILoader
{
public:
    virtual int Release() = 0;
    // Non-zero when the bytes could not be taken (memory ran out).
    virtual int AddData(char* data, int length) = 0;
    // The filled document, for SetDocPointer; the loader is gone after it.
    virtual void* ConvertToDocument() = 0;
};

// A file being read into a document of the control's own on a second thread,
// which counts, copies and splits its bytes into lines while the window's
// thread goes on: with the progress, or at start-up with building the
// window. Nothing else touches that document until it is whole.
class Edit::PendingLoad
{
public:
    PendingLoad(Edit& edit, const wxString& path)
        : m_path(path), m_native(path.fn_str()), m_started(std::chrono::steady_clock::now())
    {
        // Sized from the file as it is now; a file that grows meanwhile only
        // makes the document grow along the way. The room beyond it is for
        // typing: a buffer filled to the brim is copied whole at the first
        // keystroke, and untouched room costs no memory. The text and its
        // styles will be written up to the file's size: their pages can be
        // made ready meanwhile.
        struct stat st;
        const long long expected = ::stat(m_native.c_str(), &st) == 0 && S_ISREG(st.st_mode)
                                       ? static_cast<long long>(st.st_size)
                                       : 0;
        // A file the editor can't hold is refused before its document's
        // memory is asked for (gigabytes, faulted in ahead of the read).
        if (static_cast<unsigned long long>(expected) > m_limit) {
            m_result.reason = "too large to edit";
            m_finished = true;
            return;
        }
        const long long room = std::min<long long>(static_cast<long long>(m_limit), expected + expected / 8 + 4096);
        {
            const ExpectedFill fill(static_cast<std::size_t>(expected));
            m_loader = static_cast<ILoader*>(edit.CreateLoader(static_cast<int>(room)));
        }
        if (!m_loader) {
            m_result.opened = true;
            m_result.reason = std::strerror(ENOMEM);
            m_finished = true;
            return;
        }
        m_total = static_cast<unsigned long long>(expected);
        try {
            m_reader = std::thread([this] { ReadAll(); });
        } catch (const std::system_error&) {
            ReadAll();  // no thread to be had: the progress shows only once it is done
        }
    }

    // A load nobody took (the window went first) stops adding bytes, and
    // its document goes with it.
    ~PendingLoad()
    {
        m_abandoned = true;
        if (m_reader.joinable())
            m_reader.join();
        if (m_loader)
            m_loader->Release();
    }

    PendingLoad(const PendingLoad&) = delete;
    PendingLoad& operator=(const PendingLoad&) = delete;

    const wxString& Path() const { return m_path; }

    // Waits for the reader, keeping the progress up to date meanwhile; the
    // filled document, or null (with the reason in Result) when the file
    // could not be read whole.
    void* Finish(LoadProgress& progress)
    {
        while (m_loader) {
            progress.SetTotal(m_total);
            progress.Advance(m_done);
            // Woken at once when the reader is done; in between, often
            // enough for the progress to move smoothly.
            std::unique_lock<std::mutex> hold(m_lock);
            if (m_changed.wait_for(hold, std::chrono::milliseconds(20), [this] { return m_finished; }))
                break;
        }
        if (m_reader.joinable())
            m_reader.join();
        if (!m_result.ok)
            return nullptr;
        ILoader* loader = m_loader;
        m_loader = nullptr;
        return loader->ConvertToDocument();
    }

    // How the read went: why Finish gave no document.
    const FileReadResult& Result() const { return m_result; }

    std::chrono::steady_clock::time_point Started() const { return m_started; }

private:
    void ReadAll()
    {
        FileReadLimits limits;
        limits.regularOnly = true;
        // A file that grew past the limit since it was measured.
        limits.maxSize = m_limit;
        bool full = false;
        FileReadResult read = ReadFilePieces(
            m_native, limits, [this](std::size_t size) { m_total = size; },
            [this, &full](const char* bytes, std::size_t len) {
                if (full || m_abandoned)
                    return;
                // The loader copies the bytes; its signature only lacks const.
                if (m_loader->AddData(const_cast<char*>(bytes), static_cast<int>(len)) != 0)
                    full = true;
                m_done += len;
            });
        if (read.ok && full) {
            read.ok = false;
            read.reason = std::strerror(ENOMEM);
        }
        std::lock_guard<std::mutex> hold(m_lock);
        m_result = std::move(read);
        m_finished = true;
        m_changed.notify_all();
    }

    const wxString m_path;
    const std::string m_native;
    const std::chrono::steady_clock::time_point m_started;
    const unsigned long long m_limit = DocumentLimit();
    ILoader* m_loader = nullptr;
    std::thread m_reader;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_finished = false;
    std::atomic<bool> m_abandoned{false};
    std::atomic<unsigned long long> m_total{0};
    std::atomic<unsigned long long> m_done{0};
    FileReadResult m_result;
};
