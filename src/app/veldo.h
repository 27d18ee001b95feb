// The application object and the main window.
#pragma once

#include "app/settings_file.h"
#include "common/globals.h"
#include "device/UI.h"
#include "device/devIO.h"

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/sckaddr.h>
#include <wx/string.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

struct FoundJournal;

class AppFrame;
class Edit;
class wxBookCtrlEvent;
class wxFileConfig;
class wxHtmlHelpController;
class wxMenuBar;
class wxNotebook;
class wxScrollBar;
class wxSocketClient;
class wxSocketEvent;
class wxTimer;
class wxTimerEvent;

class App : public wxApp
{
public:
    bool OnInit() override;
    int OnExit() override;

    AppFrame* m_frame = nullptr;
};

wxDECLARE_APP(App);

// One word of the command line. File names arrive as bytes in no particular
// encoding; a word is carried into the program through the toolkit's
// file-name conversion, exactly. One that cannot be carried so is not used
// at all: it keeps only the text that tells the user which word it was.
struct CommandWord
{
    wxString text;
    bool usable = true;
};

// Keeps the command line's bytes as the process received them, before the
// toolkit converts the words and drops those it cannot convert (main calls
// it first).
void KeepCommandLine(int argc, char** argv);
// The words of the command line, the program's name first: the toolkit's
// words, with each one it dropped put back in its place and those that GTK
// took for itself left out.
std::vector<CommandWord> ApplicationArguments();
// The same from the bytes and the toolkit's words given.
std::vector<CommandWord> WordsFromBytes(const std::vector<std::string>& bytes,
                                        const wxArrayString& toolkitWords);

// The words of the command line that name files: those after the
// program's name, without the "--" that may end the options in front.
std::vector<CommandWord> FileWords(const std::vector<CommandWord>& args);

class AppFrame : public wxFrame
{
public:
    // Reads the command line from the application object.
    explicit AppFrame(const wxString& title);
    // The command line given explicitly (the program's name first), so that
    // tests can start the window as if from any place and with any argument.
    AppFrame(const wxString& title, const wxArrayString& args);
    AppFrame(const wxString& title, const std::vector<CommandWord>& args);
    // Whether the window opens the program named on the command line (or
    // remembered) before it returns, or leaves that to OpenStartProgram, so
    // that the window can be shown first.
    enum class Open { Now, Later };
    AppFrame(const wxString& title, const std::vector<CommandWord>& args, Open open);
    ~AppFrame() override;

    // Opens the program named on the command line or remembered from the
    // last session, whose reading began as the window was built; says so
    // when the name given can't be used.
    void OpenStartProgram();

    // Main window
    void OnClose(wxCloseEvent& event);
    void OnExit(wxCommandEvent& event);

    // Menus and routing
    void CreateMenu();
    void OnEdit(wxCommandEvent& event);

    // Program directory and help
    wxString stFindAppPath(const wxString& argv0, const wxString& cwd, const wxString& appVariableName);
    void OnHelp(wxCommandEvent& event);

    // About and properties
    void OnAbout(wxCommandEvent& event);
    void OnProperties(wxCommandEvent& event);

    // File commands
    // Opens the file; false when it could not be opened (the document then
    // has no file).
    bool FileOpen(wxString fname);
    // The name a file is opened under: made absolute against the working
    // folder, nothing else changed.
    static wxString NormalizedPath(const wxString& fname);
    void OnFileOpen(wxCommandEvent& event);
    void OnFileSave(wxCommandEvent& event);
    void OnFileSaveAs(wxCommandEvent& event);
    void OnFileClose(wxCommandEvent& event);

    // Printing
    void OnPrintSetup(wxCommandEvent& event);
    void OnPrint(wxCommandEvent& event);
    void OnPrintPreview(wxCommandEvent& event);
    wxRect DeterminePrintSize();

    // Controller link
    bool arConnect();
    void OnTimer(wxTimerEvent& event);
    void OnVELDOProperties(wxCommandEvent& event);
    void OnVELDOInfo(wxCommandEvent& event);
    void OnVELDOConnect(wxCommandEvent& event);
    // Ends the link: the socket goes, the status bar says so.
    void arDisconnect();
    void OnVELDOSocket(wxSocketEvent& event);
    void OnRunStandAlone(wxCommandEvent& event);

    // The toolpath window (opened, or raised when open); nullptr while closed.
    void OnToolpathView(wxCommandEvent& event);
    class ToolpathFrame* m_toolpath = nullptr;

    // The configuration file: veldo.cfg in the program's directory, or the
    // user's own where that directory is not the user's to write.
    wxString ConfigPath() const;

    bool m_connected;
    wxNotebook* m_notebook;
    wxString m_lastFileName;
    wxString m_lastDir;
    wxString m_lastPath;
    wxString m_appDir;
    SettingsFile m_settingsFile;
    wxString m_ipAddress;
    wxFileConfig* m_config;
    Edit* m_edit;
    wxScrollBar* m_vScroll = nullptr;
    wxScrollBar* m_hScroll = nullptr;
    wxMenuBar* m_menuBar;
    wxPanel* m_consolePage;
    wxPanel* m_controllerPage;  // a child of the notebook, destroyed with it
    wxTimer* m_timer;
    wxIPV4address m_address;
    wxSocketClient* m_socket;
    DevIO m_devIO;
    UI m_ui;

private:
    void Build(const wxString& title, const std::vector<CommandWord>& args);
    // Shows the controller page's content when its page is first shown.
    void OnPageChanged(wxBookCtrlEvent& event);
    void InstallKeyBindings();
    void AllocateBeforeFirstShow();
    void ReadConfig();
    // The journal left by a program ended from outside: the question, then
    // its changes put on the program once it is opened.
    void AskRecovery();
    void FinishRecovery();
    std::unique_ptr<FoundJournal> m_recovering;
    // ConfigPath() once its folder is there to be written.
    wxString WritableConfigPath();
    // Writes one root entry to the configuration file, keeping all others.
    void WriteConfigEntries(const std::vector<std::pair<wxString, wxString>>& entries);

    void ReleaseHelpController(wxHtmlHelpController* controller);

    bool m_connecting = false;
    // A name on the command line that can't be used, told once the window
    // is up.
    wxString m_unusableArgument;
    std::vector<std::unique_ptr<wxHtmlHelpController>> m_helpControllers;

    wxDECLARE_EVENT_TABLE();
};

// The application's directory as the operating system reports it for the
// running executable; the fallback when the start word tells nothing.
wxString ExecutableDirectory();

// Creates the process-wide objects shared by every window (the application's
// start-up; tests call it too).
void CreateGlobals();
void DeleteGlobals();
