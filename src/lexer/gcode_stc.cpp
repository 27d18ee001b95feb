#include "lexer/gcode_stc.h"

#include "lexer/gcode_lexer.h"

#include <wx/stc/stc.h>

#include <algorithm>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>
#include <system_error>
#include <thread>

namespace {

// A long request is coloured in pieces of about this size, each ending at a
// line start, so the style buffers stay small and each piece hands the next
// one its state through the style of its last line end.
const int kPiece = 1 << 20;

// Styling more than this ahead of the screen just to reach it costs more
// than the user should wait for; the screen is coloured on its own instead.
const int kJump = 1 << 20;

// The backward search for the last parenthesis reads this much at a time.
const int kScanPiece = 64 << 10;

int LineStartOf(wxStyledTextCtrl& ctrl, int pos)
{
    return ctrl.PositionFromLine(ctrl.LineFromPosition(pos));
}

// The start of the line after the one that holds pos - 1, or the end of the
// text: an end position rounded up to whole lines.
int LineEndAfter(wxStyledTextCtrl& ctrl, int pos)
{
    const int docLen = ctrl.GetTextLength();
    if (pos <= 0)
        return 0;
    if (pos >= docLen)
        return docLen;
    const int next = ctrl.LineFromPosition(pos - 1) + 1;
    return next < ctrl.GetLineCount() ? ctrl.PositionFromLine(next) : docLen;
}

struct Span
{
    int start;
    int end;
};

// The lines on screen and the one after them: what the control asks to be
// coloured before it draws. It counts the lines of the text area rounded up
// and then one more, so when the last line is only partly shown (a window
// whose height is no multiple of the line height) it asks for one line
// beyond the whole lines plus that partial one.
Span VisibleLines(wxStyledTextCtrl& ctrl)
{
    const int top = ctrl.GetFirstVisibleLine();
    const int first = ctrl.DocLineFromVisible(top);
    const int last = ctrl.DocLineFromVisible(top + ctrl.LinesOnScreen() + 1);
    const int start = ctrl.PositionFromLine(first);
    const int end = last + 1 < ctrl.GetLineCount() ? ctrl.PositionFromLine(last + 1)
                                                   : ctrl.GetTextLength();
    return Span{start, std::max(start, end)};
}

}  // namespace

void GCodeColouriser::Reset()
{
    m_gaps.Clear();
    m_styledTo = 0;
}

void GCodeColouriser::Sync(wxStyledTextCtrl& ctrl)
{
    const int mark = ctrl.GetEndStyled();
    // The control moves its mark back to an edit: from the start of that
    // line on, the gaps lie in text that has moved or changed, and the
    // control asks for all of it again anyway.
    if (mark < m_styledTo)
        m_gaps.ClipAt(static_cast<std::size_t>(LineStartOf(ctrl, mark)));
    m_styledTo = mark;
}

int GCodeColouriser::StateAt(wxStyledTextCtrl& ctrl, int pos) const
{
    while (pos > 0) {
        const StyleGaps::Range* gap = m_gaps.Find(static_cast<std::size_t>(pos - 1));
        if (!gap)
            return ctrl.GetStyleAt(pos - 1) & GCODE_STYLE_MASK;
        // The styles in a gap are stale; only a comment carries state over a
        // line end, and the last parenthesis tells whether one is open.
        const int gapStart = static_cast<int>(gap->first);
        for (int end = pos; end > gapStart;) {
            const int begin = std::max(gapStart, end - kScanPiece);
            const int state = CommentStateAfter(ctrl.GetRangePointer(begin, end - begin),
                                                static_cast<std::size_t>(end - begin));
            if (state >= 0)
                return state;
            end = begin;
        }
        pos = gapStart;
    }
    return 0;
}

namespace {

// One piece of a request: [start, end) and the text from start on, up to
// the two bytes after end that the routine looks at.
struct Piece
{
    int start = 0;
    int end = 0;
    const char* window = nullptr;
    std::size_t windowLen = 0;
};

// The end of the piece that starts at start: about kPiece further, at a
// line start, or end.
int PieceEnd(wxStyledTextCtrl& ctrl, int start, int end)
{
    if (end - start <= kPiece)
        return end;
    const int line = ctrl.LineFromPosition(start + kPiece);
    int lineStart = ctrl.PositionFromLine(line);
    if (lineStart <= start && line + 1 < ctrl.GetLineCount())
        lineStart = ctrl.PositionFromLine(line + 1);  // one line longer than a piece
    return lineStart > start && lineStart < end ? lineStart : end;
}

// The pieces of one request, lexed in order into a few buffers in turn, each
// piece by whichever of the caller and a helper thread takes it first, while
// the caller writes the lexed ones into the control. Writing styles into the
// control costs several times the lexing, so with a core to spare the
// lexing is hidden; on a busy machine the caller lexes what the helper has
// not begun rather than wait for it to get a core. Only the caller touches
// the control.
class PieceLexing
{
public:
    PieceLexing(const std::vector<Piece>& pieces, int state, std::vector<char>* buffers,
                std::size_t depth, int docLen)
        : m_pieces(pieces), m_buffers(buffers), m_depth(depth), m_docLen(docLen), m_state(state)
    {
    }

    // The helper's part: lexes pieces as they become free until the last
    // one or Stop().
    void Help()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stop || m_taken == m_pieces.size() || CanTake(); });
            if (m_stop || m_taken == m_pieces.size())
                return;
            LexNext(lock);
        }
    }

    void Stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
    }

    // The styles of piece i, the pieces being asked for in order; lexed here
    // when no one has begun it.
    char* Styles(std::size_t i)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (m_lexed <= i) {
            if (CanTake())
                LexNext(lock);
            else
                m_wake.wait(lock);
        }
        return Buffer(i).data();
    }

    // Piece i is in the control: its buffer may take a piece further on.
    void Written(std::size_t i)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_written = i + 1;
        }
        m_wake.notify_all();
    }

private:
    std::vector<char>& Buffer(std::size_t i) { return m_buffers[i % m_depth]; }

    // Whether the next piece may be lexed now: the one before is done (its
    // last line end gives the state) and a buffer is free.
    bool CanTake() const
    {
        return m_taken < m_pieces.size() && m_lexed == m_taken && m_taken < m_written + m_depth;
    }

    // Lexes the next piece, the lock released meanwhile.
    void LexNext(std::unique_lock<std::mutex>& lock)
    {
        const std::size_t i = m_taken++;
        const Piece& p = m_pieces[i];
        char* styles = Buffer(i).data();
        const int state = m_state;
        lock.unlock();
        Accessor styler(p.window, static_cast<size_t>(p.start), p.windowLen,
                        static_cast<size_t>(m_docLen), styles);
        ColouriseGCodeDoc(static_cast<unsigned int>(p.start), p.end - p.start, state, nullptr,
                          styler);
        lock.lock();
        // The last byte of a piece that ends at a line start is a line end,
        // whose style is the state the next line starts in.
        m_state = styles[p.end - p.start - 1] & GCODE_STYLE_MASK;
        m_lexed = i + 1;
        m_wake.notify_all();
    }

    const std::vector<Piece>& m_pieces;
    std::vector<char>* const m_buffers;
    const std::size_t m_depth;
    const int m_docLen;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    int m_state;                // the state the next piece starts in
    std::size_t m_taken = 0;    // pieces begun
    std::size_t m_lexed = 0;    // pieces done
    std::size_t m_written = 0;  // pieces in the control
    bool m_stop = false;
};

// Runs the helper's part on a thread of its own for as long as it lives.
class Helper
{
public:
    explicit Helper(PieceLexing& lexing) : m_lexing(lexing), m_thread([&lexing] { lexing.Help(); }) {}
    ~Helper()
    {
        m_lexing.Stop();
        m_thread.join();
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

private:
    PieceLexing& m_lexing;
    std::thread m_thread;
};

}  // namespace

void GCodeColouriser::Colour(wxStyledTextCtrl& ctrl, int start, int end)
{
    const int docLen = ctrl.GetTextLength();
    end = std::min(end, docLen);
    if (start >= end)
        return;
    const int state = StateAt(ctrl, start);

    // The text is read through range pointers, all taken here and valid
    // until the text moves. None of them may hold the control's gap: that
    // would move the gap there, shifting up to a piece of text (and typing
    // far away would shift it back). The text of a piece the gap splits is
    // copied instead; that may be two pieces, as each one's text reaches two
    // bytes into the next. Nothing below moves the text: writing styles
    // leaves it alone.
    const int gap = ctrl.GetGapPosition();
    std::vector<Piece> pieces;
    std::vector<std::vector<char>> copies;
    for (int from = start; from < end;) {
        Piece p;
        p.start = from;
        p.end = PieceEnd(ctrl, from, end);
        const int windowEnd = std::min(docLen, p.end + 2);
        p.windowLen = static_cast<std::size_t>(windowEnd - from);
        if (from < gap && gap < windowEnd) {
            std::vector<char> copy(p.windowLen);
            const std::size_t before = static_cast<std::size_t>(gap - from);
            std::memcpy(copy.data(), ctrl.GetRangePointer(from, gap - from), before);
            std::memcpy(copy.data() + before, ctrl.GetRangePointer(gap, windowEnd - gap),
                        p.windowLen - before);
            p.window = copy.data();  // stays where it is when the vector moves
            copies.push_back(std::move(copy));
        } else {
            p.window = ctrl.GetRangePointer(from, windowEnd - from);
        }
        pieces.push_back(p);
        from = p.end;
    }

    // A few pieces ahead, so that a helper kept from its core for a moment
    // has more to do when it gets one.
    const std::size_t depth = std::min(pieces.size(), kAhead);
    for (std::size_t i = 0; i < depth; ++i) {
        std::size_t longest = 0;
        for (std::size_t k = i; k < pieces.size(); k += depth)
            longest = std::max(longest, pieces[k].windowLen);
        m_styles[i].resize(longest);
    }
    PieceLexing lexing(pieces, state, m_styles, depth, docLen);
    std::optional<Helper> helper;
    if (pieces.size() > 1) {
        try {
            helper.emplace(lexing);
        } catch (const std::system_error&) {
            // No thread to be had: every piece is lexed here.
        }
    }
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        char* styles = lexing.Styles(i);
        ctrl.StartStyling(pieces[i].start);
        ctrl.SetStyleBytes(pieces[i].end - pieces[i].start, styles);
        lexing.Written(i);
    }
    helper.reset();

    // One very long line must not keep its buffer for the rest of the run.
    for (std::vector<char>& styles : m_styles)
        if (styles.capacity() > static_cast<size_t>(4 * kPiece))
            std::vector<char>().swap(styles);
}

void GCodeColouriser::StyleNeeded(wxStyledTextCtrl& ctrl, int endPos)
{
    Sync(ctrl);
    endPos = std::min(endPos, ctrl.GetTextLength());
    int start = LineStartOf(ctrl, ctrl.GetEndStyled());
    if (endPos <= start)
        return;
    // The control asks for the screen (when it draws or scrolls) with the
    // end of the screen as the end; only such a request may skip text.
    // Whoever asks for more reads the styles of all of it.
    const Span screen = VisibleLines(ctrl);
    if (endPos > screen.start && endPos <= screen.end && screen.start - start > kJump) {
        m_gaps.Add(static_cast<std::size_t>(start), static_cast<std::size_t>(screen.start));
        start = screen.start;
    }
    Colour(ctrl, start, endPos);
    m_styledTo = ctrl.GetEndStyled();
}

void GCodeColouriser::EnsureStyled(wxStyledTextCtrl& ctrl, int start, int end)
{
    FillGaps(ctrl, start, end);
    Sync(ctrl);
    end = std::min(end, ctrl.GetTextLength());
    const int from = LineStartOf(ctrl, ctrl.GetEndStyled());
    if (end > from) {
        Colour(ctrl, from, end);
        m_styledTo = ctrl.GetEndStyled();
    }
}

void GCodeColouriser::FillGaps(wxStyledTextCtrl& ctrl, int start, int end)
{
    if (m_gaps.Empty())
        return;
    Sync(ctrl);
    const int mark = ctrl.GetEndStyled();
    start = LineStartOf(ctrl, std::max(0, start));
    end = LineEndAfter(ctrl, std::min(end, mark));
    const std::vector<StyleGaps::Range> parts =
        m_gaps.Within(static_cast<std::size_t>(start), static_cast<std::size_t>(end));
    if (parts.empty())
        return;
    for (const StyleGaps::Range& part : parts) {
        const int a = static_cast<int>(part.first);
        const int b = static_cast<int>(part.second);
        Colour(ctrl, a, b);
        m_gaps.Remove(part.first, part.second);
    }
    // Colouring moved the mark; the text after it still waits for the
    // control's own request.
    ctrl.StartStyling(mark);
    m_styledTo = mark;
}

void GCodeColouriser::FillAllGaps(wxStyledTextCtrl& ctrl)
{
    FillGaps(ctrl, 0, ctrl.GetTextLength());
}

void GCodeColouriser::FillVisibleGaps(wxStyledTextCtrl& ctrl)
{
    if (m_gaps.Empty())
        return;
    const Span screen = VisibleLines(ctrl);
    FillGaps(ctrl, screen.start, screen.end);
}
