// What a window beside the editor learns of its text and caret, without the
// editor knowing that window (the editor includes nothing above itself).
#pragma once

class EditObserver
{
public:
    virtual ~EditObserver() = default;
    // The whole text was replaced: a program opened, the text emptied.
    virtual void TextReplaced() = 0;
    // Lines [first, first+removed) became `added` lines (a line only partly
    // changed counts as replaced).
    virtual void LinesChanged(int first, int removed, int added) = 0;
    // The caret or the selection may have moved.
    virtual void CaretMoved() = 0;
};
