// Attachment of the G-code lexer to the styled-text control.
#pragma once

#include "lexer/style_gaps.h"

#include <cstddef>
#include <vector>

class wxStyledTextCtrl;

// Colours a control's text on its requests. The control asks for styles up
// to a position whenever it is about to draw text beyond its mark of styled
// text; colouring resumes at the start of the line that holds the mark, in
// the state of the byte before that line.
//
// A request for the screen that would colour far more than the screen shows
// (the user jumped to the end of a large program) colours the screen only
// and leaves the text in between as a gap, coloured when it is shown or
// printed. The control still counts gaps as styled, so an edit
// before a gap is what makes it forget them (the control then moves its mark
// back to the edit).
class GCodeColouriser
{
public:
    // The control's styling request (wxEVT_STC_STYLENEEDED).
    void StyleNeeded(wxStyledTextCtrl& ctrl, int endPos);
    // Colours everything in [start, end) that is not coloured yet, gaps
    // included; the control's mark ends at least at end.
    void EnsureStyled(wxStyledTextCtrl& ctrl, int start, int end);
    // Colours the gaps among the lines on screen (before the control draws).
    void FillVisibleGaps(wxStyledTextCtrl& ctrl);
    // Colours every gap: before another lexer takes over, which would leave
    // them in no language's colours.
    void FillAllGaps(wxStyledTextCtrl& ctrl);
    // Forgets the gaps (another lexer took over, or the text was replaced).
    void Reset();

    const StyleGaps& Gaps() const { return m_gaps; }

private:
    // Colours the gaps inside [start, end); the control's mark stays.
    void FillGaps(wxStyledTextCtrl& ctrl, int start, int end);
    // Drops the gaps the control no longer counts as styled.
    void Sync(wxStyledTextCtrl& ctrl);
    // The lexer's state at the start of the line at pos.
    int StateAt(wxStyledTextCtrl& ctrl, int pos) const;
    // Colours [start, end) (start at a line start) and leaves the control's
    // mark at end. A long request is lexed partly on a second thread; the
    // control is touched on the caller's alone.
    void Colour(wxStyledTextCtrl& ctrl, int start, int end);

    StyleGaps m_gaps;
    // The control's mark after the last colouring done here.
    int m_styledTo = 0;
    // How many pieces of a request may be lexed ahead of the one being
    // written into the control.
    static constexpr std::size_t kAhead = 4;
    // Reused between requests: a large request is coloured in pieces, so
    // these stay small however long the document is.
    std::vector<char> m_styles[kAhead];
};
