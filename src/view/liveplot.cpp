#include "view/liveplot.h"

#include <algorithm>
#include <limits>


namespace view {

namespace {

// A piece of the text copied out by the window's thread: the worker reads
// only this, never the control.
class PieceSource : public toolpath::LineSource
{
public:
    std::int64_t lines = 0;   // in the whole text
    std::int64_t first = 0, end = 0;
    std::string bytes;
    std::vector<std::size_t> starts;  // of each line in bytes, and where the last ends

    void Index()
    {
        starts.clear();
        starts.reserve(static_cast<std::size_t>(end - first) + 1);
        toolpath::ForEachLine(bytes.data(), bytes.size(), first, [&](std::int64_t, const char* text, std::size_t) {
            starts.push_back(static_cast<std::size_t>(text - bytes.data()));
        });
        // Lines the copy holds without bytes (an empty last line) start at the end.
        while (starts.size() < static_cast<std::size_t>(end - first))
            starts.push_back(bytes.size());
        starts.push_back(bytes.size());
    }
    bool Holds(std::int64_t line) const { return line >= first && line < end; }

    std::int64_t LineCount() const override { return lines; }
    std::string_view Line(std::int64_t line, std::string&) const override
    {
        if (!Holds(line))
            return {};
        const std::size_t i = static_cast<std::size_t>(line - first);
        std::size_t b = starts[i], e = starts[i + 1];
        // Without its line end.
        while (e > b && (bytes[e - 1] == '\n' || bytes[e - 1] == '\r'))
            --e;
        return std::string_view(bytes.data() + b, e - b);
    }
};

class Collect : public toolpath::MotionSink
{
public:
    std::vector<toolpath::Move>* moves;
    std::vector<std::pair<std::int64_t, std::string>>* marks;
    void OnMove(const toolpath::Move& m) override { moves->push_back(m); }
    void OnMark(std::int64_t line, std::string_view reason) override { marks->emplace_back(line, std::string(reason)); }
};

// Lines one call of the interpreter runs before the worker looks at its
// inbox again and hands the moves over: small enough that an edit waits
// little and the picture fills in steps.
constexpr std::int64_t kRunLines = 64 * 1024;
// A re-run after an edit seldom goes further than two checkpoints.
constexpr std::size_t kEditPieceBytes = 256 * 1024;

}  // namespace

LivePlot::LivePlot(TextSource& text, std::function<void()> wake)
    : m_text(text), m_wake(std::move(wake)), m_worker([this] { Run(); })
{
}

LivePlot::~LivePlot()
{
    Message stop;
    stop.kind = Message::Stop;
    Post(std::move(stop));
    m_worker.join();
}

void LivePlot::Post(Message m)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_inbox.push_back(std::move(m));
    }
    m_cv.notify_one();
}

void LivePlot::Reset()
{
    m_store.Clear();
    m_edits.clear();
    m_resetVersion = ++m_version;
    m_done = 0;
    m_lines = m_text.LineCount();
    m_finished = false;
    m_inches = false;
    Message m;
    m.kind = Message::Reset;
    m.version = m_version;
    Post(std::move(m));
}

void LivePlot::Edited(std::int64_t first, std::int64_t removed, std::int64_t added)
{
    if (m_onChange && removed > 0)
        m_onChange(first, first + removed, false);
    m_store.Edited(first, removed, added);
    m_edits.push_back({++m_version, first, removed, added});
    m_lines = m_text.LineCount();
    m_finished = false;
    Message m;
    m.kind = Message::Edit;
    m.version = m_version;
    m.first = first, m.removed = removed, m.added = added;
    Post(std::move(m));
}

bool LivePlot::Pump()
{
    std::deque<Batch> got;
    Wish wish;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        got.swap(m_outbox);
        wish = m_wish;
        m_wish.open = false;
    }
    // A wish made before the latest edit is not served: the worker learns
    // of the edit first and wishes again in the new numbering.
    if (wish.open && wish.version == m_version) {
        Message m;
        m.kind = Message::Text;
        m.version = m_version;
        m.first = wish.line;
        m_text.Copy(wish.line, wish.bytes, m.bytes, m.added);
        m.removed = m_text.LineCount();
        Post(std::move(m));
    }
    bool changed = false;
    for (Batch& b : got) {
        if (b.version < m_resetVersion)
            continue;
        // Lines of a batch found before later edits are carried through them;
        // the moves of lines those edits replaced go (their re-run follows).
        for (const EditRecord& e : m_edits) {
            if (e.version <= b.version)
                continue;
            const std::int64_t end = e.first + e.removed, shift = e.added - e.removed;
            auto startOf = [&](std::int64_t l) { return l >= end ? l + shift : std::min(l, e.first); };
            auto endOf = [&](std::int64_t l) { return l >= end ? l + shift : l > e.first ? e.first + e.added : l; };
            b.first = startOf(b.first);
            b.end = endOf(b.end);
            b.frontier = startOf(b.frontier);
            auto keep = [&](std::int64_t& l) {
                if (l >= end) {
                    l += shift;
                    return true;
                }
                return l < e.first;
            };
            b.moves.erase(std::remove_if(b.moves.begin(), b.moves.end(), [&](toolpath::Move& m) { return !keep(m.line); }),
                          b.moves.end());
            b.marks.erase(std::remove_if(b.marks.begin(), b.marks.end(),
                                         [&](std::pair<std::int64_t, std::string>& m) { return !keep(m.first); }),
                          b.marks.end());
        }
        if (b.end > b.first || !b.moves.empty()) {
            // Only the lines whose moves change are replaced, so that the
            // picture is drawn again only where it changes.
            std::int64_t first = b.first, end = b.end;
            m_store.Narrow(first, end, b.moves);
            if (end > first) {
                if (m_onChange)
                    m_onChange(first, end, false);
                if (first == b.first && end == b.end) {
                    m_store.Replace(first, end, b.moves);
                } else {
                    auto byLine = [](const toolpath::Move& m, std::int64_t l) { return m.line < l; };
                    const auto lo = std::lower_bound(b.moves.begin(), b.moves.end(), first, byLine);
                    const auto hi = std::lower_bound(lo, b.moves.end(), end, byLine);
                    m_store.Replace(first, end, std::vector<toolpath::Move>(lo, hi));
                }
                if (m_onChange)
                    m_onChange(first, end, true);
            }
            m_store.ReplaceMarks(b.first, b.end, b.marks);
            changed = true;
        }
        m_done = b.frontier;
        if (b.inches >= 0)
            m_inches = b.inches == 1;
        m_finished = b.finished && b.version == m_version;
        // Edits older than this batch concern no batch still to come.
        m_edits.erase(std::remove_if(m_edits.begin(), m_edits.end(),
                                     [&](const EditRecord& e) { return e.version <= b.version; }),
                      m_edits.end());
    }
    if (m_finished)
        m_done = m_lines;
    return changed || !got.empty();
}

void LivePlot::Run()
{
    toolpath::Checkpoints cps;
    PieceSource piece;
    // The piece after this one, asked for while this one runs, so that the
    // worker does not wait for the window's thread between pieces.
    PieceSource next;
    bool nextAsked = false, nextReady = false;
    bool cached = false, active = false, finishedSent = false;
    std::uint64_t version = 0;
    std::int64_t lines = -1;  // unknown until the first piece comes
    std::int64_t frontier = 0;
    bool dirty = false;
    std::int64_t dirtyFrom = 0, dirtyEnd = 0;

    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        while (!m_inbox.empty()) {
            Message m = std::move(m_inbox.front());
            m_inbox.pop_front();
            switch (m.kind) {
            case Message::Stop:
                return;
            case Message::Reset:
                version = m.version;
                cps.Clear();
                frontier = 0;
                dirty = cached = finishedSent = nextAsked = nextReady = false;
                lines = -1;
                active = true;
                break;
            case Message::Edit: {
                version = m.version;
                cps.Edited(m.first, m.removed, m.added);
                const std::int64_t end = m.first + m.removed, shift = m.added - m.removed;
                if (lines >= 0)
                    lines += shift;
                if (frontier >= end)
                    frontier += shift;
                else if (frontier > m.first)
                    frontier = m.first;
                if (dirty) {
                    dirtyFrom = dirtyFrom >= end ? dirtyFrom + shift : std::min(dirtyFrom, m.first);
                    dirtyEnd = dirtyEnd >= end ? dirtyEnd + shift : dirtyEnd > m.first ? m.first + m.added : dirtyEnd;
                }
                // Lines at or past the frontier are run when it gets there.
                if (m.first < frontier) {
                    if (!dirty)
                        dirtyFrom = m.first, dirtyEnd = m.first + m.added;
                    dirtyFrom = std::min(dirtyFrom, m.first);
                    dirtyEnd = std::max(dirtyEnd, m.first + m.added);
                    dirty = true;
                }
                cached = finishedSent = nextAsked = nextReady = false;
                break;
            }
            case Message::Text:
                if (m.version == version && nextAsked && cached && m.first == piece.end) {
                    next.bytes = std::move(m.bytes);
                    next.first = m.first;
                    next.end = m.added;
                    next.lines = lines = m.removed;
                    next.Index();
                    nextReady = true;
                    nextAsked = false;
                } else if (m.version == version) {
                    piece.bytes = std::move(m.bytes);
                    piece.first = m.first;
                    piece.end = m.added;
                    piece.lines = lines = m.removed;
                    piece.Index();
                    cached = true;
                }
                break;
            }
        }
        if (!active) {
            m_cv.wait(lock, [&] { return !m_inbox.empty(); });
            continue;
        }
        std::int64_t from = 0, until = 0;
        if (lines < 0) {
            from = 0;
        } else if (dirty) {
            from = dirtyFrom, until = dirtyEnd;
        } else if (frontier < lines) {
            from = until = frontier;
        } else {
            if (!finishedSent) {
                Batch b;
                b.version = version;
                b.first = b.end = lines;
                b.frontier = lines;
                b.lines = lines;
                b.finished = true;
                m_outbox.push_back(std::move(b));
                finishedSent = true;
                lock.unlock();
                m_wake();
                lock.lock();
                continue;
            }
            m_cv.wait(lock, [&] { return !m_inbox.empty(); });
            continue;
        }
        // The interpreter starts at the checkpoint at or before `from`.
        const auto& entries = cps.Entries();
        auto it = std::upper_bound(entries.begin(), entries.end(), from,
                                   [](std::int64_t l, const toolpath::Checkpoints::Entry& e) { return l < e.line; });
        const std::int64_t start = it == entries.begin() ? 0 : std::prev(it)->line;
        if (lines >= 0 && cached && !piece.Holds(start) && nextReady && next.Holds(start)) {
            std::swap(piece, next);
            nextReady = false;
        }
        if (lines < 0 || !cached || !piece.Holds(start)) {
            if (!(lines >= 0 && start >= lines)) {
                m_wish = {true, version, start, dirty ? kEditPieceBytes : m_pieceBytes};
                lock.unlock();
                m_wake();
                lock.lock();
                m_cv.wait(lock, [&] { return !m_inbox.empty(); });
                continue;
            }
        }
        lock.unlock();
        Batch b;
        b.version = version;
        Collect sink;
        sink.moves = &b.moves;
        sink.marks = &b.marks;
        const std::int64_t budget = std::max<std::int64_t>(1, std::min(piece.end - start, kRunLines));
        const bool reading = !dirty;
        // Mostly a move a line: the moves are not copied as they grow.
        if (reading)
            b.moves.reserve(static_cast<std::size_t>(budget));
        const toolpath::Rerun r = toolpath::Reinterpret(piece, cps, from, until, sink, budget);
        b.first = r.firstLine;
        b.end = r.endLine;
        if (dirty) {
            if (r.done)
                dirty = false;
            else
                dirtyFrom = r.endLine;
            frontier = std::max(frontier, r.done ? r.endLine : frontier);
        } else {
            frontier = r.endLine;
        }
        b.frontier = frontier;
        b.lines = lines;
        if (!cps.Entries().empty())
            b.inches = cps.Entries().back().state.inches ? 1 : 0;
        lock.lock();
        m_outbox.push_back(std::move(b));
        // Near the end of the piece while reading on: the next one is asked
        // for now (unless the window's thread has a wish still to serve).
        const bool ask = reading && !dirty && !nextAsked && !nextReady && frontier < lines && piece.Holds(frontier) &&
                         piece.end < lines && piece.end - frontier <= 2 * kRunLines && !m_wish.open;
        if (ask) {
            m_wish = {true, version, piece.end, m_pieceBytes};
            nextAsked = true;
        }
        lock.unlock();
        m_wake();
        lock.lock();
    }
}

}  // namespace view
