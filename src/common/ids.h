// Command identifiers shared by the menu bar, the main window and the editor.
#pragma once

#include <wx/defs.h>

enum
{
    // The program's own block starts at the toolkit's highest stock value.
    ID_PROPERTIES = wxID_HIGHEST,  // 5999
    ID_INDENTINC,                  // 6000
    ID_INDENTRED,
    ID_FINDNEXT,
    ID_REPLACE,
    ID_REPLACENEXT,
    ID_BRACEMATCH,
    ID_GOTO,                       // 6006
    // 6007 is not used.
    ID_DISPLAYEOL = 6008,
    ID_INDENTGUIDE,
    ID_LINENUMBER,
    ID_LONGLINEON,
    ID_WHITESPACE,
    ID_FOLDTOGGLE,
    ID_OVERTYPE,
    ID_READONLY,
    ID_WRAPMODEON,
    ID_CHANGECASE,
    ID_CHANGELOWER,
    ID_CHANGEUPPER,
    ID_HILIGHTLANG,                // 6020
    ID_HILIGHTFIRST,               // 6021
    ID_HILIGHTLAST = ID_HILIGHTFIRST + 99,  // 6120: room for 100 languages
    ID_CONVERTEOL,                 // 6121
    ID_CONVERTCR,
    ID_CONVERTCRLF,
    ID_CONVERTLF,
    ID_USECHARSET,
    ID_CHARSETANSI,
    ID_CHARSETMAC,
    ID_PAGEPREV,
    ID_PAGENEXT,
    ID_SELECTLINE,                 // 6130
    ID_SHOWHELP,
    ID_CTRLINFO,
    ID_CTRLPROPERTIES,
    ID_CTRLCONNECT,
    ID_RUN,                        // 6135

    ID_ABOUTTIMER = 6138,

    // Outside the block above, which is fixed.
    ID_TOOLPATHVIEW = 6200
};

// The main window's repeating timer.
enum { ID_TIMER = 10 };

static_assert(ID_PROPERTIES == 5999, "command block must start at 5999");
static_assert(ID_GOTO == 6006 && ID_HILIGHTLANG == 6020, "identifier values are fixed");
static_assert(ID_HILIGHTLAST == 6120 && ID_RUN == 6135, "identifier values are fixed");
