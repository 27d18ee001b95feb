// Reading a program into a document of the editor control's own on a second
// thread, through the control's loader. Nothing here needs a window, so the
// tests drive it with a loader of their own.
#pragma once

#include "editor/docfile.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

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
class PendingLoad
{
public:
    // createLoader is the control's CreateLoader: a loader with room for
    // that many bytes, or null.
    PendingLoad(const std::function<ILoader*(int room)>& createLoader, const std::string& path);
    // A load nobody took (the window went first) stops adding bytes, and
    // its document goes with it.
    ~PendingLoad();

    PendingLoad(const PendingLoad&) = delete;
    PendingLoad& operator=(const PendingLoad&) = delete;

    const std::string& Path() const { return m_path; }

    // Waits for the reader, telling `watch` meanwhile how many bytes of how
    // many are read (total 0: not known yet); the filled document, or null
    // (with the reason in Result) when the file could not be read whole.
    void* Finish(const std::function<void(unsigned long long done, unsigned long long total)>& watch);

    // How the read went: why Finish gave no document.
    const FileReadResult& Result() const { return m_result; }

    std::chrono::steady_clock::time_point Started() const { return m_started; }

private:
    void ReadAll();

    const std::string m_path;
    const std::chrono::steady_clock::time_point m_started;
    // The largest document, as it stood when the load began.
    const unsigned long long m_limit;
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
