#include "lexer/gcode_stc.h"

#include "lexer/gcode_lexer.h"

#include <wx/stc/stc.h>

#include <algorithm>

namespace {

// A long request is coloured in pieces of about this size, each ending at a
// line start, so the style buffer stays small and each piece hands the next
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

void GCodeColouriser::Colour(wxStyledTextCtrl& ctrl, int start, int end)
{
    const int docLen = ctrl.GetTextLength();
    end = std::min(end, docLen);
    int state = StateAt(ctrl, start);
    while (start < end) {
        int pieceEnd = end;
        if (end - start > kPiece) {
            const int line = ctrl.LineFromPosition(start + kPiece);
            int lineStart = ctrl.PositionFromLine(line);
            if (lineStart <= start && line + 1 < ctrl.GetLineCount())
                lineStart = ctrl.PositionFromLine(line + 1);  // one line longer than a piece
            if (lineStart > start && lineStart < end)
                pieceEnd = lineStart;
        }
        // The routine looks up to two bytes past the range. A range pointer
        // only moves the control's gap when the gap lies inside the range, so
        // typing far from the end does not shift the whole text around.
        const int windowEnd = std::min(docLen, pieceEnd + 2);
        const char* window = ctrl.GetRangePointer(start, windowEnd - start);
        m_styles.resize(static_cast<size_t>(windowEnd - start));
        Accessor styler(window, static_cast<size_t>(start), m_styles.size(),
                        static_cast<size_t>(docLen), m_styles.data());
        ColouriseGCodeDoc(static_cast<unsigned int>(start), pieceEnd - start, state, nullptr, styler);
        ctrl.StartStyling(start);
        ctrl.SetStyleBytes(pieceEnd - start, m_styles.data());
        // The last byte of a piece that ends at a line start is a line end,
        // whose style is the state the next line starts in.
        state = m_styles[static_cast<size_t>(pieceEnd - start - 1)] & GCODE_STYLE_MASK;
        start = pieceEnd;
    }
    // One very long line must not keep its buffer for the rest of the run.
    if (m_styles.capacity() > static_cast<size_t>(4 * kPiece))
        std::vector<char>().swap(m_styles);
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
