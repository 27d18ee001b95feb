#include "lexer/gcode_stc.h"

#include "lexer/gcode_lexer.h"

#include <wx/stc/stc.h>

#include <algorithm>
#include <vector>

void ColouriseControl(wxStyledTextCtrl& ctrl, int endPos)
{
    const int docLen = ctrl.GetTextLength();
    endPos = std::min(endPos, docLen);
    // Colouring resumes at the start of a line: the byte before it (the
    // previous line's end) carries the only state that crosses lines, an
    // open comment.
    const int start = ctrl.PositionFromLine(ctrl.LineFromPosition(ctrl.GetEndStyled()));
    if (endPos <= start)
        return;
    const int initStyle = start > 0 ? (ctrl.GetStyleAt(start - 1) & GCODE_STYLE_MASK) : 0;

    // The routine looks up to two bytes past the range. A range pointer only
    // moves the control's gap when the gap lies inside the range, so typing
    // far from the end does not shift the whole text around.
    const int windowEnd = std::min(docLen, endPos + 2);
    const char* window = ctrl.GetRangePointer(start, windowEnd - start);

    std::vector<char> styles(static_cast<size_t>(windowEnd - start));
    Accessor styler(window, static_cast<size_t>(start), styles.size(), static_cast<size_t>(docLen),
                    styles.data());
    ColouriseGCodeDoc(static_cast<unsigned int>(start), endPos - start, initStyle, nullptr, styler);

    ctrl.StartStyling(start);
    ctrl.SetStyleBytes(endPos - start, styles.data());
}
