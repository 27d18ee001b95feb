/*
 * Starts the four lists empty and without lookup keys.
 */
#include "UI.h"

UI::UI()
    : m_list1(wxKEY_NONE),
      m_list2(wxKEY_NONE),
      m_list3(wxKEY_NONE),
      m_list4(wxKEY_NONE)
{
}

void UI::initLists()
{
    wxWindowList windows;
    (void)windows;
}
