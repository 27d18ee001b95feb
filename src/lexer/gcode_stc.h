// Attachment of the G-code lexer to the styled-text control.
#pragma once

class wxStyledTextCtrl;

// Colours the control's text from the start of the line that holds the end of
// the styled text up to endPos, continuing the style of the byte before that
// line, and writes the result with a single style-bytes call.
void ColouriseControl(wxStyledTextCtrl& ctrl, int endPos);
