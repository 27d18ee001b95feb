// The program icon: a slate-grey bar on a transparent square.
#pragma once

#include <wx/icon.h>

/* XPM */
static const char* const VELDOICON_xpm[] = {
"32 32 2 1",
"  c None",
"x c #708090",
"                                ",
"                                ",
"                                ",
"                                ",
"                                ",
"                                ",
"                                ",
"                                ",
"                                ",
"                                ",
"                                ",
"                                ",
"                                ",
"                                ",
"  xxxxxxxxxxxxxxxxxxxxxxxxxxxx  ",
"  xxxxxxxxxxxxxxxxxxxxxxxxxxxx  ",
"  xxxxxxxxxxxxxxxxxxxxxxxxxxxx  ",
"  xxxxxxxxxxxxxxxxxxxxxxxxxxxx  ",
"                                ",
"                                ",
"                                ",
"                                ",
"                                ",
"                                ",
"                                ",
"                                ",
"                                ",
"                                ",
"                                ",
"                                ",
"                                ",
"                                "
};

// Makes a new icon from the pixel strings at each call, so it needs the toolkit running;
// AppFrame::Build calls it for SetIcon. It is inline so that several source files can include this
// header without a duplicate definition.
inline wxIcon VeldoIcon()
{
    // No array length is passed: the first string rules what is read. "32 32 2 1" means 32
    // columns, 32 rows, 2 colours and 1 character per pixel, so 1 + 2 + 32 = 35 strings must
    // follow that layout.
    return wxIcon(VELDOICON_xpm);
}
