#include "common/ids.h"
#include "app/veldo.h"
#include "editor/edit.h"
#include "editor/prefs.h"

#include <wx/menu.h>

#include <gtk/gtk.h>

namespace {

// GTK takes no Tab, bare or with modifiers, as a menu accelerator, and the
// toolkit says so on the terminal for each one it is given. Such an item
// gets its key shown beside its label, as an accelerator's would be, without
// the toolkit ever reading it; the window's key handling below does the work
// where there is work to do.
wxMenuItem* AppendShowingKey(wxMenu* menu, int id, const wxString& label, guint key,
                             GdkModifierType modifiers = GdkModifierType(0))
{
    wxMenuItem* item = menu->Append(id, label);
    if (GtkWidget* widget = item->GetMenuItem()) {
        GtkWidget* text = gtk_bin_get_child(GTK_BIN(widget));
        if (text && GTK_IS_ACCEL_LABEL(text))
            gtk_accel_label_set_accel(GTK_ACCEL_LABEL(text), key, modifiers);
    }
    return item;
}

}  // namespace

void AppFrame::CreateMenu()
{
    auto* menuFile = new wxMenu;
    menuFile->Append(wxID_OPEN, _("&Open ..\tCtrl+O"));
    menuFile->Append(wxID_SAVE, _("&Save\tCtrl+S"));
    menuFile->Append(wxID_SAVEAS, _("Save &as ..\tCtrl+Shift+S"));
    menuFile->Append(wxID_CLOSE, _("&Close\tCtrl+W"));
    menuFile->AppendSeparator();
    menuFile->Append(ID_PROPERTIES, _("Proper&ties ..\tCtrl+I"));
    menuFile->AppendSeparator();
    menuFile->Append(wxID_PRINT_SETUP, _("Print Set&up .."));
    menuFile->Append(wxID_PREVIEW, _("Print Pre&view\tCtrl+Shift+P"));
    menuFile->Append(wxID_PRINT, _("&Print ..\tCtrl+P"));
    menuFile->AppendSeparator();
    menuFile->Append(ID_RUN, _("&Run\tCtrl+R"));
    menuFile->AppendSeparator();
    menuFile->Append(wxID_EXIT, _("&Quit\tCtrl+Q"));
    menuFile->Enable(wxID_PREVIEW, false);
    menuFile->Enable(wxID_PRINT, false);

    auto* menuEdit = new wxMenu;
    menuEdit->Append(wxID_UNDO, _("&Undo\tCtrl+Z"));
    menuEdit->Append(wxID_REDO, _("&Redo\tCtrl+Shift+Z"));
    menuEdit->AppendSeparator();
    menuEdit->Append(wxID_CUT, _("Cu&t\tCtrl+X"));
    menuEdit->Append(wxID_COPY, _("&Copy\tCtrl+C"));
    menuEdit->Append(wxID_PASTE, _("&Paste\tCtrl+V"));
    menuEdit->Append(wxID_CLEAR, _("&Delete\tDel"));
    menuEdit->AppendSeparator();
    menuEdit->Append(wxID_FIND, _("&Find\tCtrl+F"));
    menuEdit->Append(ID_FINDNEXT, _("Find &next\tF3"));
    menuEdit->Append(ID_REPLACE, _("&Replace\tCtrl+H"));
    menuEdit->Append(ID_REPLACENEXT, _("Replace &again\tShift+F4"));
    menuEdit->AppendSeparator();
    menuEdit->Append(ID_BRACEMATCH, _("&Match brace\tCtrl+M"));
    menuEdit->Append(ID_GOTO, _("&Goto\tCtrl+G"));
    menuEdit->AppendSeparator();
    AppendShowingKey(menuEdit, ID_INDENTINC, _("&Indent increase"), GDK_KEY_Tab);
    // "Bksp" names no key the toolkit knows: the item has no shortcut, and
    // Backspace keeps deleting the character before the caret.
    menuEdit->Append(ID_INDENTRED, _("I&ndent reduce"));
    menuEdit->AppendSeparator();
    menuEdit->Append(wxID_SELECTALL, _("&Select all\tCtrl+A"));
    menuEdit->Append(ID_SELECTLINE, _("Select &line\tCtrl+L"));
    menuEdit->Enable(wxID_FIND, false);
    menuEdit->Enable(ID_FINDNEXT, false);
    menuEdit->Enable(ID_REPLACE, false);
    menuEdit->Enable(ID_REPLACENEXT, false);
    menuEdit->Enable(ID_GOTO, false);

    auto* menuHilight = new wxMenu;
    for (int i = 0; i < g_LanguagePrefsSize; ++i) {
        const char* name = g_LanguagePrefs[i].name;
        menuHilight->Append(ID_HILIGHTFIRST + i, name ? wxString::FromUTF8(name) : wxString());
    }

    auto* menuCharset = new wxMenu;
    menuCharset->Append(ID_CHARSETANSI, _("&ANSI (Windows)"));
    menuCharset->Append(ID_CHARSETMAC, _("&MAC (Macintosh)"));

    auto* menuView = new wxMenu;
    menuView->Append(ID_HILIGHTLANG, _("&Hilight language .."), menuHilight);
    menuView->AppendSeparator();
    menuView->AppendCheckItem(ID_FOLDTOGGLE, _("&Toggle current fold\tCtrl+T"));
    menuView->AppendCheckItem(ID_OVERTYPE, _("&Overwrite mode\tIns"));
    menuView->AppendCheckItem(ID_WRAPMODEON, _("&Wrap mode\tCtrl+U"));
    menuView->AppendSeparator();
    menuView->AppendCheckItem(ID_DISPLAYEOL, _("Show line &endings"));
    menuView->AppendCheckItem(ID_INDENTGUIDE, _("Show &indent guides"));
    menuView->AppendCheckItem(ID_LONGLINEON, _("Show &long line marker"));
    menuView->AppendCheckItem(ID_WHITESPACE, _("Show white&space"));
    menuView->AppendSeparator();
    menuView->Append(ID_USECHARSET, _("Use &code page of .."), menuCharset);
    menuView->AppendSeparator();
    menuView->Append(ID_TOOLPATHVIEW, _("Tool&path view\tF6"));

    auto* menuChangeCase = new wxMenu;
    menuChangeCase->Append(ID_CHANGEUPPER, _("&Upper case"));
    menuChangeCase->Append(ID_CHANGELOWER, _("&Lower case"));

    auto* menuConvertEOL = new wxMenu;
    menuConvertEOL->Append(ID_CONVERTCR, _("CR (&Macintosh)"));
    menuConvertEOL->Append(ID_CONVERTCRLF, _("CR+LF (&Windows)"));
    menuConvertEOL->Append(ID_CONVERTLF, _("LF (&Linux)"));

    auto* menuExtra = new wxMenu;
    menuExtra->AppendCheckItem(ID_READONLY, _("&Readonly mode"));
    menuExtra->AppendSeparator();
    menuExtra->Append(ID_CHANGECASE, _("Change &case to .."), menuChangeCase);
    menuExtra->AppendSeparator();
    menuExtra->Append(ID_CONVERTEOL, _("Convert line &endings to .."), menuConvertEOL);

    auto* menuWindow = new wxMenu;
    AppendShowingKey(menuWindow, ID_PAGEPREV, _("&Previous"), GDK_KEY_Tab,
                     GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK));
    AppendShowingKey(menuWindow, ID_PAGENEXT, _("&Next"), GDK_KEY_Tab, GDK_CONTROL_MASK);

    auto* menuHelp = new wxMenu;
    menuHelp->Append(ID_SHOWHELP, "&Help...", "Show Help");
    menuHelp->Append(wxID_ABOUT, _("&About...\tShift+F1"));

    auto* menuController = new wxMenu;
    menuController->Append(ID_CTRLCONNECT, "&Connect", "Connect/Disconnect to VELDO240");
    menuController->Append(ID_CTRLINFO, "&Info...", "Show VELDO240 Info");
    menuController->Append(ID_CTRLPROPERTIES, "&Properties...\tShift+F1");

    m_menuBar->Append(menuFile, _("&File"));
    m_menuBar->Append(menuEdit, _("&Edit"));
    m_menuBar->Append(menuView, _("&View"));
    m_menuBar->Append(menuExtra, _("E&xtra"));
    m_menuBar->Append(menuWindow, _("&Window"));
    m_menuBar->Append(menuController, _("&VELDO240"));
    m_menuBar->Append(menuHelp, _("&Help"));
    SetMenuBar(m_menuBar);
}

// The bare keys of the Edit and View menus never reach the menu while the
// editor has the focus on GTK: the control eats Del and Ins itself and GTK
// refuses Tab as a menu accelerator; the control's key map also claims
// Ctrl+L, Ctrl+T and Ctrl+U. They are caught before the focused window sees
// them and issued as the menu commands. Shift+F1 stands on two items; it
// opens About.
void AppFrame::InstallKeyBindings()
{
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
        int id = wxID_NONE;
        const int modifiers = event.GetModifiers();
        const int key = event.GetKeyCode();
        if (modifiers == wxMOD_SHIFT && key == WXK_F1) {
            id = wxID_ABOUT;
        } else if (modifiers == wxMOD_NONE && m_edit && FindFocus() == m_edit) {
            if (key == WXK_TAB)
                id = ID_INDENTINC;
            else if (key == WXK_DELETE)
                id = wxID_CLEAR;
            else if (key == WXK_INSERT)
                id = ID_OVERTYPE;
        } else if (modifiers == wxMOD_CONTROL && m_edit && FindFocus() == m_edit) {
            // The control's own key map gives these shortcuts another meaning
            // (cut line, transpose lines, lower case) and never lets them
            // reach the menu: Select line would destroy the line it was
            // asked to select.
            if (key == 'L')
                id = ID_SELECTLINE;
            // The control's own select all, cut, copy and paste copy the
            // text through a wide string, seconds on a large program; the
            // menu's commands do not.
            else if (key == 'A')
                id = wxID_SELECTALL;
            else if (key == 'C')
                id = wxID_COPY;
            else if (key == 'X')
                id = wxID_CUT;
            else if (key == 'V')
                id = wxID_PASTE;
            else if (key == 'T')
                id = ID_FOLDTOGGLE;
            else if (key == 'U')
                id = ID_WRAPMODEON;
        }
        if (id == wxID_NONE) {
            event.Skip();
            return;
        }
        // A check mark follows every choice of its item, by key too.
        if (wxMenuItem* item = m_menuBar->FindItem(id)) {
            if (item->IsCheckable())
                item->Check(!item->IsChecked());
        }
        wxCommandEvent command(wxEVT_MENU, id);
        command.SetEventObject(this);
        ProcessWindowEvent(command);
    });
}
