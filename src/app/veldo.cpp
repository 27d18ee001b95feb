#include "app/veldo.h"

#include "app/cmdline.h"
#include "common/ids.h"
#include "app/veldo_icon.h"
#include "editor/edit.h"
#include "editor/filenames.h"
#include "editor/journal.h"
#include "editor/prefs.h"
#include "editor/properties.h"
#include "view/toolpath_frame.h"

#include <wx/cmndata.h>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/scrolbar.h>
#include <wx/sizer.h>
#include <wx/socket.h>
#include <wx/stdpaths.h>
#include <wx/timer.h>
#include <wx/html/helpctrl.h>
#include <wx/xrc/xmlres.h>

#include <gtk/gtk.h>

#include <csignal>

void CreateGlobals()
{
    g_appname = new wxString();
    g_appname->Append("VELDO");
    g_printData = new wxPrintData();
    g_pageSetupData = new wxPageSetupDialogData();
}

void DeleteGlobals()
{
    delete g_appname;
    g_appname = nullptr;
    delete g_printData;
    g_printData = nullptr;
    delete g_pageSetupData;
    g_pageSetupData = nullptr;
}

// ---------------------------------------------------------------- application

namespace {

// The resource file is looked up where the program was started from, and
// failing that beside the program, so that it is found from any directory.
void LoadResources()
{
    const wxString relative = "rc/veldo.xrc";
    wxString path = relative;
    if (!wxFileExists(relative)) {
        const wxString beside = ExecutableDirectory() + "/" + relative;
        if (wxFileExists(beside))
            path = beside;
        else if (wxFileExists(ExecutableDirectory() + "/../" + relative))
            path = ExecutableDirectory() + "/../" + relative;
    }
    // Given a file in a folder that does not exist, the toolkit's lookup
    // asserts before it reports the missing file, which a build with
    // assertions turns into a dialog at every start. The same report
    // without the lookup:
    if (!wxFileExists(path)) {
        wxLogError(_("Cannot load resources from '%s'."), path);
        return;
    }
    wxXmlResource::Get()->Load(path);
}

// The theme animates scroll bars for a third of a second after the window
// first shows and at each change of focus, and GTK draws the whole window
// anew for every frame of it: 17 draws at 60 Hz of a window where nothing
// changed, 0.3 s of every start. The editor's own bars, hidden behind the
// ones beside it, were the ones seen doing it. The widget and every widget
// inside it change state without the animation.
void WithoutTransitions(GtkWidget* widget)
{
    static GtkCssProvider* const still = [] {
        GtkCssProvider* provider = gtk_css_provider_new();
        gtk_css_provider_load_from_data(provider, "* { transition: none; }", -1, nullptr);
        return provider;
    }();
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(still),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    if (GTK_IS_CONTAINER(widget))
        gtk_container_forall(
            GTK_CONTAINER(widget), [](GtkWidget* child, gpointer) { WithoutTransitions(child); }, nullptr);
}

}  // namespace

// The start, step by step.
bool App::OnInit()
{
    // 1. The process and the toolkit. A file-size limit must make a save
    // fail, not end the program with the user's text in it.
    signal(SIGXFSZ, SIG_IGN);
    wxInitAllImageHandlers();
    wxXmlResource::Get()->InitAllHandlers();
    LoadResources();
    SetAppName("VELDO");
    SetVendorName("Tessmar Works");
    InitLanguageNames();
    CreateGlobals();

    // 2. The main window, empty, on screen before any program is open. The
    // program named on the command line or remembered from the last session
    // begins to be read on a second thread while the window is built.
    m_frame = new AppFrame(*g_appname, ApplicationArguments(), AppFrame::Open::Later);
    m_frame->Layout();
    m_frame->Show(true);
    SetTopWindow(m_frame);

    // 3. Questions the user answers before that program is opened go here;
    // the recovery question is OpenStartProgram's first step, as every way of
    // opening the start program asks it.

    // 4. That program opened, before the user can work: the window is drawn
    // meanwhile (keys wait for the text) and a long load shows its progress
    // over it.
    m_frame->OpenStartProgram();
    return true;
}

int App::OnExit()
{
    DeleteGlobals();
    return 0;
}

wxString ExecutableDirectory()
{
    return wxPathOnly(wxStandardPaths::Get().GetExecutablePath());
}

// ---------------------------------------------------------------- main window

wxBEGIN_EVENT_TABLE(AppFrame, wxFrame)
    EVT_CLOSE(AppFrame::OnClose)
    EVT_MENU(wxID_OPEN, AppFrame::OnFileOpen)
    EVT_MENU(wxID_SAVE, AppFrame::OnFileSave)
    EVT_MENU(wxID_SAVEAS, AppFrame::OnFileSaveAs)
    EVT_MENU(wxID_CLOSE, AppFrame::OnFileClose)
    EVT_MENU(ID_PROPERTIES, AppFrame::OnProperties)
    EVT_MENU(wxID_PRINT_SETUP, AppFrame::OnPrintSetup)
    EVT_MENU(wxID_PREVIEW, AppFrame::OnPrintPreview)
    EVT_MENU(wxID_PRINT, AppFrame::OnPrint)
    EVT_MENU(wxID_EXIT, AppFrame::OnExit)
    EVT_MENU(wxID_CLEAR, AppFrame::OnEdit)
    EVT_MENU(wxID_CUT, AppFrame::OnEdit)
    EVT_MENU(wxID_COPY, AppFrame::OnEdit)
    EVT_MENU(wxID_PASTE, AppFrame::OnEdit)
    EVT_MENU(ID_INDENTINC, AppFrame::OnEdit)
    EVT_MENU(ID_INDENTRED, AppFrame::OnEdit)
    EVT_MENU(wxID_SELECTALL, AppFrame::OnEdit)
    EVT_MENU(ID_SELECTLINE, AppFrame::OnEdit)
    EVT_MENU(wxID_REDO, AppFrame::OnEdit)
    EVT_MENU(wxID_UNDO, AppFrame::OnEdit)
    EVT_MENU(wxID_FIND, AppFrame::OnEdit)
    EVT_MENU(ID_FINDNEXT, AppFrame::OnEdit)
    EVT_MENU(ID_REPLACE, AppFrame::OnEdit)
    EVT_MENU(ID_REPLACENEXT, AppFrame::OnEdit)
    EVT_MENU(ID_BRACEMATCH, AppFrame::OnEdit)
    EVT_MENU(ID_GOTO, AppFrame::OnEdit)
    EVT_MENU_RANGE(ID_HILIGHTFIRST, ID_HILIGHTLAST, AppFrame::OnEdit)
    EVT_MENU(ID_DISPLAYEOL, AppFrame::OnEdit)
    EVT_MENU(ID_INDENTGUIDE, AppFrame::OnEdit)
    EVT_MENU(ID_LINENUMBER, AppFrame::OnEdit)
    EVT_MENU(ID_LONGLINEON, AppFrame::OnEdit)
    EVT_MENU(ID_WHITESPACE, AppFrame::OnEdit)
    EVT_MENU(ID_FOLDTOGGLE, AppFrame::OnEdit)
    EVT_MENU(ID_OVERTYPE, AppFrame::OnEdit)
    EVT_MENU(ID_READONLY, AppFrame::OnEdit)
    EVT_MENU(ID_WRAPMODEON, AppFrame::OnEdit)
    EVT_MENU(ID_CHANGELOWER, AppFrame::OnEdit)
    EVT_MENU(ID_CHANGEUPPER, AppFrame::OnEdit)
    EVT_MENU(ID_CONVERTCR, AppFrame::OnEdit)
    EVT_MENU(ID_CONVERTCRLF, AppFrame::OnEdit)
    EVT_MENU(ID_CONVERTLF, AppFrame::OnEdit)
    EVT_MENU(ID_CHARSETANSI, AppFrame::OnEdit)
    EVT_MENU(ID_CHARSETMAC, AppFrame::OnEdit)
    EVT_MENU(wxID_ABOUT, AppFrame::OnAbout)
    EVT_MENU(ID_SHOWHELP, AppFrame::OnHelp)
    EVT_MENU(ID_CTRLPROPERTIES, AppFrame::OnVELDOProperties)
    EVT_MENU(ID_CTRLINFO, AppFrame::OnVELDOInfo)
    EVT_MENU(ID_CTRLCONNECT, AppFrame::OnVELDOConnect)
    EVT_SOCKET(ID_CTRLCONNECT, AppFrame::OnVELDOSocket)
    EVT_MENU(ID_RUN, AppFrame::OnRunStandAlone)
    EVT_MENU(ID_TOOLPATHVIEW, AppFrame::OnToolpathView)
    EVT_TIMER(ID_TIMER, AppFrame::OnTimer)
wxEND_EVENT_TABLE()

namespace {

std::vector<std::string>& CommandLineBytes()
{
    static std::vector<std::string> bytes;
    return bytes;
}

std::vector<CommandWord> Usable(const wxArrayString& args)
{
    std::vector<CommandWord> words;
    for (const wxString& arg : args)
        words.push_back(CommandWord{arg, true});
    return words;
}

}  // namespace

void KeepCommandLine(int argc, char** argv)
{
    CommandLineBytes().assign(argv, argv + argc);
}

std::vector<CommandWord> ApplicationArguments()
{
    if (!wxTheApp)
        return {};
    wxArrayString toolkitWords;
    for (int i = 0; i < wxTheApp->argc; ++i)
        toolkitWords.Add(wxTheApp->argv[i]);
    if (CommandLineBytes().empty())
        return Usable(toolkitWords);
    return WordsFromBytes(CommandLineBytes(), toolkitWords);
}

std::vector<CommandWord> WordsFromBytes(const std::vector<std::string>& bytes,
                                        const wxArrayString& toolkitWords)
{
    // The toolkit's list lacks each word its conversion (the one below)
    // refused, with only a line on stderr, and each option GTK took; the
    // bytes have them all. Every word is taken from its bytes, so that a
    // name is exactly the file's.
    std::vector<CommandWord> words;
    size_t next = 0;
    for (const std::string& word : bytes) {
        const wxWCharBuffer converted = wxConvLocal.cMB2WC(word.c_str());
        if (converted.data()) {
            if (next < toolkitWords.size() && wxString(converted) == toolkitWords[next])
                ++next;
            else
                continue;  // GTK's own
        }
        CommandWord w;
        w.usable = word.empty() || FileNameFromBytes(word, w.text);
        if (!w.usable)
            w.text = wxString::FromUTF8(ReadableFileName(word));
        words.push_back(w);
    }
    return words;
}

std::vector<CommandWord> FileWords(const std::vector<CommandWord>& args)
{
    std::vector<CommandWord> files(args.begin() + (args.empty() ? 0 : 1), args.end());
    // GTK takes a "--" of its own accord, but a list given explicitly still
    // holds it.
    if (!files.empty() && files.front().usable && EndsOptions(files.front().text.ToStdString(wxConvUTF8)))
        files.erase(files.begin());
    return files;
}

AppFrame::AppFrame(const wxString& title) : AppFrame(title, ApplicationArguments()) {}

AppFrame::AppFrame(const wxString& title, const wxArrayString& args) : AppFrame(title, Usable(args)) {}

AppFrame::AppFrame(const wxString& title, const std::vector<CommandWord>& args)
    : AppFrame(title, args, Open::Now)
{
}

AppFrame::AppFrame(const wxString& title, const std::vector<CommandWord>& args, Open open)
    : wxFrame(nullptr, wxID_ANY, title, wxPoint(0, 0), wxSize(800, 600), wxDEFAULT_FRAME_STYLE,
              "frame"),
      m_connected(false),
      m_notebook(nullptr),
      m_config(nullptr),
      m_edit(nullptr),
      m_menuBar(nullptr),
      m_consolePage(nullptr),
      m_controllerPage(nullptr),
      m_timer(nullptr),
      m_socket(nullptr)
{
    Build(title, args);
    if (open == Open::Now)
        OpenStartProgram();
}

void AppFrame::Build(const wxString& title, const std::vector<CommandWord>& args)
{
    const wxString startWord = args.empty() ? wxString() : args[0].text;
    m_appDir = stFindAppPath(startWord, wxString(), wxString());
    // A program started by a relative path leaves nothing to find; its
    // configuration and help then still belong beside the executable, not
    // at the root of the file system.
    if (m_appDir.empty())
        m_appDir = ExecutableDirectory();
    // A copy installed for everyone lives in a folder only the administrator
    // may write. Each user of it keeps settings in a file of their own, so
    // that the last program and the controller address are remembered, for
    // that user alone, instead of every Open ending in an error box.
    m_settingsFile = SettingsFileFor(std::string(m_appDir.fn_str()));

    m_edit = nullptr;
    auto* frameSizer = new wxBoxSizer(wxVERTICAL);
    auto* pageSizer = new wxBoxSizer(wxVERTICAL);

    SetTitle(g_appname ? *g_appname : title);
    SetIcon(VeldoIcon());
    SetBackgroundColour(wxColour("WHITE"));

    m_notebook = new wxNotebook(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, "notebook");
    m_consolePage = new wxPanel(m_notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                wxTAB_TRAVERSAL, "console");

    m_edit = new Edit(m_consolePage, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                      wxSUNKEN_BORDER | wxVSCROLL);
    m_edit->SetFocus();

    // The program to show, from the command line or the last session, starts
    // loading now: its reading overlaps the rest of the window's making.
    ReadConfig();
    // A name given that cannot be carried opens nothing, least of all the
    // remembered program: the user's edits and saves would change that
    // other one.
    const std::vector<CommandWord> files = FileWords(args);
    if (files.size() == 1 && !files[0].usable) {
        m_unusableArgument = files[0].text;
        m_lastPath.clear();
    } else if (files.size() == 1) {
        m_lastPath = files[0].text;
        m_lastDir = "./";
    }
    if (!m_lastPath.empty())
        m_edit->BeginLoad(NormalizedPath(m_lastPath));

    m_controllerPage = new wxPanel();
    if (!wxXmlResource::Get()->LoadPanel(m_controllerPage, m_notebook, "screen1")) {
        // Without its resource the page stays empty, but the window and its
        // editor must still come up.
        if (!m_controllerPage->GetHandle())
            m_controllerPage->Create(m_notebook, wxID_ANY);
    }

    // The editor scrolls with scroll bars of its own beside it rather than
    // the toolkit's overlay bars inside it. An overlay bar fades in and out
    // after every scroll, and each of its dozen frames made the editor draw
    // its page again: a scrolling Enter cost 86 ms of processor time instead
    // of 6, and the slowest keys took 17 ms to show instead of 8.
    m_vScroll = new wxScrollBar(m_consolePage, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSB_VERTICAL);
    m_hScroll = new wxScrollBar(m_consolePage, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSB_HORIZONTAL);
    m_edit->UseScrollBars(m_vScroll, m_hScroll);
    for (wxWindow* animated : {static_cast<wxWindow*>(m_edit), static_cast<wxWindow*>(m_vScroll),
                               static_cast<wxWindow*>(m_hScroll)})
        WithoutTransitions(static_cast<GtkWidget*>(animated->GetHandle()));
    auto* textRow = new wxBoxSizer(wxHORIZONTAL);
    textRow->Add(m_edit, 1, wxEXPAND);
    textRow->Add(m_vScroll, 0, wxEXPAND);
    auto* barRow = new wxBoxSizer(wxHORIZONTAL);
    barRow->Add(m_hScroll, 1, wxEXPAND);
    barRow->AddSpacer(m_vScroll->GetBestSize().GetWidth());
    pageSizer->Add(textRow, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 1);
    pageSizer->Add(barRow, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 1);
    m_consolePage->SetSizer(pageSizer);

    m_notebook->AddPage(m_consolePage, _("Editor"), true);
    m_notebook->AddPage(m_controllerPage, _("VELDO240"), true);
    m_notebook->SetSelection(0);

    frameSizer->Add(m_notebook, 1, wxEXPAND | wxALL, 2);
    SetSizerAndFit(frameSizer);

    // The toolkit measures every page's content at the window's first show,
    // hidden pages too, and the controller page's wrapped texts took 40 ms
    // of it, on the way to the program's first page. Once they have given
    // the window its minimum size, they wait for their page to be shown.
    for (wxWindow* child : m_controllerPage->GetChildren())
        child->Hide();
    m_notebook->Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, &AppFrame::OnPageChanged, this);

    m_menuBar = new wxMenuBar();
    CreateMenu();
    InstallKeyBindings();

    CreateStatusBar(3);
    SetStatusText(_("Welcome to VELDO240"), 0);

    m_connected = false;

    m_timer = new wxTimer(this, ID_TIMER);
    m_timer->Start(1000);

    SetSize(800, 600);
    AllocateBeforeFirstShow();
}

// The toolkit's first show of a window waits for the window manager to tell
// the size of its frame, and meanwhile leaves GTK a window 2 pixels wide (its
// way of making the window without laying it out). The show then laid the
// menu bar out in those 2 pixels, and GTK printed a critical error for it at
// every start. Given the size it is about to get, the window is laid out
// once, at that size, and the window manager's answer corrects it as before.
void AppFrame::AllocateBeforeFirstShow()
{
    GtkWidget* widget = GetHandle();
    GtkAllocation allocation;
    gtk_widget_get_allocation(widget, &allocation);
    // 1 x 1 is the allocation of a window GTK never laid out.
    if (allocation.width != 1 || allocation.height != 1)
        return;
    const wxSize size = GetSize();
    allocation.x = 0;
    allocation.y = 0;
    allocation.width = size.GetWidth();
    allocation.height = size.GetHeight();
    gtk_widget_set_allocation(widget, &allocation);
}

void AppFrame::OpenStartProgram()
{
    AskRecovery();
    if (!m_lastPath.empty()) {
        m_edit->m_drawWhileLoading = IsShown() && !wxTheApp->IsMainLoopRunning();
        // The title names the program only when it opened (or is a new one).
        const bool opened = FileOpen(m_lastPath);
        // A progress window took the keyboard while it was up, and gives it
        // back to the window, not to the editor inside it.
        if (m_edit->m_drawWhileLoading)
            m_edit->SetFocus();
        m_edit->m_drawWhileLoading = false;
        if (opened)
            SetTitle(ShownFileName(m_lastPath) + " - VELDO");
    }
    FinishRecovery();
    if (!m_unusableArgument.empty()) {
        wxMessageBox(wxString::Format(_("The file name '%s' given on the command line can't be used "
                                        "on this system. No file was opened."),
                                      m_unusableArgument),
                     _("Open file"), wxOK | wxICON_ERROR);
        m_unusableArgument.clear();
    }
}

AppFrame::~AppFrame()
{
    // The timer goes first: no tick may reach a window being torn down.
    if (m_timer) {
        m_timer->Stop();
        delete m_timer;
        m_timer = nullptr;
    }
    // The window is the socket's only owner, and the program ends with the
    // window: the connection is closed and the socket released here, so the
    // controller sees the program leave at once and no socket object is left
    // behind the toolkit's socket shutdown at exit (the sanitizer build's
    // leak check would report it).
    if (m_socket) {
        m_socket->Destroy();
        m_socket = nullptr;
    }
}

wxString AppFrame::ConfigPath() const
{
    return wxString(m_settingsFile.path.c_str(), *wxConvFileName);
}

wxString AppFrame::WritableConfigPath()
{
    PrepareSettingsFile(m_settingsFile);
    return ConfigPath();
}

void AppFrame::ReadConfig()
{
    // A user's first start reads the program folder's settings, which the
    // user's own file starts from at its first write.
    wxString path = ConfigPath();
    if (!wxFileExists(path) && !m_settingsFile.seed.empty())
        path = wxString(m_settingsFile.seed.c_str(), *wxConvFileName);
    m_config = new wxFileConfig(wxString(), wxString(), path, wxString(), wxCONFIG_USE_LOCAL_FILE);
    // Values come back exactly as they were written: a "$" in a remembered
    // file or folder name is part of the name ("$HOME" may well be a folder's
    // name), and the Open dialog must start in the folder that was chosen.
    m_config->SetExpandEnvVars(false);
    m_config->Read("filename", &m_lastFileName);
    m_config->Read("dir", &m_lastDir);
    m_config->Read("path", &m_lastPath);
    m_config->Read("ip_address", &m_ipAddress);
    delete m_config;
    m_config = nullptr;
}

void AppFrame::WriteConfigEntries(const std::vector<std::pair<wxString, wxString>>& entries)
{
    // Destroying the object writes the file; every other entry is kept.
    wxFileConfig config(wxString(), wxString(), WritableConfigPath(), wxString(),
                        wxCONFIG_USE_LOCAL_FILE);
    for (const auto& entry : entries)
        config.Write(entry.first, entry.second);
}

void AppFrame::OnPageChanged(wxBookCtrlEvent& event)
{
    event.Skip();
    const int page = event.GetSelection();
    if (page == wxNOT_FOUND || m_notebook->GetPage(static_cast<size_t>(page)) != m_controllerPage)
        return;
    bool shown = false;
    for (wxWindow* child : m_controllerPage->GetChildren())
        shown = child->Show() || shown;
    if (shown)
        m_controllerPage->Layout();
}

void AppFrame::OnClose(wxCloseEvent& event)
{
    wxCommandEvent closeCommand(wxEVT_MENU, wxID_CLOSE);
    OnFileClose(closeCommand);
    // Text still unsaved means the user cancelled the question or the save
    // failed: the window stays, also for Quit, whose close cannot be vetoed.
    if (m_edit && m_edit->Modified()) {
        if (event.CanVeto())
            event.Veto();
        return;
    }
    // The toolpath window keeps its place only when it closes itself.
    if (m_toolpath)
        m_toolpath->Close(true);
    Destroy();
}

void AppFrame::OnExit(wxCommandEvent&)
{
    Close(true);
}

void AppFrame::OnEdit(wxCommandEvent& event)
{
    if (m_edit)
        m_edit->GetEventHandler()->ProcessEvent(event);
}

void AppFrame::OnProperties(wxCommandEvent&)
{
    if (m_edit)
        EditProperties dialog(m_edit, 0);
}
