// The path of the open program, kept up to date with its text: a worker
// thread interprets, the window's thread copies the text out for it and
// takes the moves into the store. No toolkit: the window supplies the text
// and a way to be woken, tests supply their own.
#pragma once

#include "toolpath/incremental.h"
#include "view/plotstore.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace view {

// The text as the window's thread sees it; called on that thread only.
class TextSource
{
public:
    virtual ~TextSource() = default;
    virtual std::int64_t LineCount() = 0;
    // The bytes of whole lines from firstLine on, line ends included: at
    // least one line and about maxBytes; endLine says where they stop.
    virtual void Copy(std::int64_t firstLine, std::size_t maxBytes, std::string& bytes, std::int64_t& endLine) = 0;
};

class LivePlot
{
public:
    // wake is called on the worker's thread when Pump has something to do.
    LivePlot(TextSource& text, std::function<void()> wake);
    ~LivePlot();
    LivePlot(const LivePlot&) = delete;
    LivePlot& operator=(const LivePlot&) = delete;

    // The text was replaced as a whole (opened, closed, emptied).
    void Reset();
    // Lines [first, first+removed) were replaced by `added` lines.
    void Edited(std::int64_t first, std::int64_t removed, std::int64_t added);
    // Serves the worker's wish for text and takes what it found into the
    // store; true when the store changed.
    bool Pump();
    // Called with lines [first, end) just before the store drops or replaces
    // their moves, and once more with the moves taken in (taken true): the
    // window learns where the picture changes.
    std::function<void(std::int64_t first, std::int64_t end, bool taken)> m_onChange;

    const PlotStore& Store() const { return m_store; }
    // Lines interpreted and lines in all, as far as the window's thread knows.
    std::int64_t Done() const { return m_done; }
    std::int64_t Lines() const { return m_lines; }
    bool Finished() const { return m_finished; }
    // Whether the program was in inches where the worker last looked (its
    // moves are in millimetres all the same).
    bool Inches() const { return m_inches; }

    // Text copied out per wish of the worker while it runs through the
    // program (tests make it small to cross many pieces).
    std::size_t m_pieceBytes = 16 << 20;

private:
    struct Batch {
        std::uint64_t version = 0;
        std::int64_t first = 0, end = 0, frontier = 0, lines = 0;
        bool finished = false;
        int inches = -1;  // -1: not known
        std::vector<toolpath::Move> moves;
        std::vector<std::pair<std::int64_t, std::string>> marks;
    };
    struct Message {
        enum Kind { Reset, Edit, Text, Stop } kind = Reset;
        std::uint64_t version = 0;
        std::int64_t first = 0, removed = 0, added = 0;  // Edit; Text: first line, endLine in added, lines in all in removed
        std::string bytes;
    };
    struct Wish {
        bool open = false;
        std::uint64_t version = 0;
        std::int64_t line = 0;
        std::size_t bytes = 0;
    };
    struct EditRecord {
        std::uint64_t version;
        std::int64_t first, removed, added;
    };

    void Run();
    void Post(Message m);

    TextSource& m_text;
    std::function<void()> m_wake;

    // Shared between the threads, under m_mutex.
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Message> m_inbox;
    std::deque<Batch> m_outbox;
    Wish m_wish;

    // The window's thread's own.
    PlotStore m_store;
    std::uint64_t m_version = 0, m_resetVersion = 0;
    std::vector<EditRecord> m_edits;  // since the oldest batch that may still come
    std::int64_t m_done = 0, m_lines = 0;
    bool m_finished = false;
    bool m_inches = false;

    std::thread m_worker;
};

}  // namespace view
