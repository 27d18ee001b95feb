#ifndef VELDO_DEVICE_UI_H
#define VELDO_DEVICE_UI_H

#include <wx/list.h>
#include <wx/window.h>

// Holder of four object lists for the device layer. Nothing fills or reads
// them yet; the main window owns one holder for its whole life so the lists
// are in place when device views arrive. They are public because the holder
// has no invariant of its own to protect.
class UI
{
public:
    UI();

    // Builds a scratch window list and drops it again; the member lists are
    // left as they are.
    void initLists();

    wxList m_list1;
    wxList m_list2;
    wxList m_list3;
    wxList m_list4;
};

#endif // VELDO_DEVICE_UI_H
