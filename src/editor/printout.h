// The printout: the editor's styled text cut into pages.
#pragma once

#include <wx/gdicmn.h>
#include <wx/print.h>

#include <vector>

class Edit;

class EditPrint : public wxPrintout
{
public:
    EditPrint(Edit* edit, const wxChar* title = wxT(""));

    bool OnPrintPage(int page) override;
    bool OnBeginDocument(int startPage, int endPage) override;
    bool HasPage(int page) override;
    void GetPageInfo(int* minPage, int* maxPage, int* selPageFrom, int* selPageTo) override;

private:
    bool PrintScaling(wxDC* dc);

    Edit* m_edit;
    int m_printed;
    wxRect m_pageRect;
    wxRect m_printRect;
    // Text position at which each page begins, as the page count found it:
    // pages are drawn by number, in whatever order the toolkit asks.
    std::vector<int> m_pageStarts;
};
