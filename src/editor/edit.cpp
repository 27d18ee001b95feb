#include "editor/edit.h"

#include "common/fillhint.h"
#include "common/ids.h"
#include "editor/docfile.h"
#include "editor/filechooser.h"
#include "editor/lineends.h"
#include "editor/prefs.h"
#include "lexer/gcode_stc.h"

#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/font.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/dcclient.h>
#include <wx/progdlg.h>
#include <wx/scrolbar.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include <sys/stat.h>

namespace {

// The command numbers of the styled-text control's context menu.
enum { kContextCut = 12, kContextCopy = 13, kContextPaste = 14, kContextSelectAll = 16 };

}  // namespace

wxBEGIN_EVENT_TABLE(Edit, wxStyledTextCtrl)
    EVT_SIZE(Edit::OnSize)
    EVT_PAINT(Edit::OnPaint)
    EVT_MENU(wxID_CLEAR, Edit::OnEditClear)
    EVT_MENU(wxID_CUT, Edit::OnEditCut)
    EVT_MENU(wxID_COPY, Edit::OnEditCopy)
    EVT_MENU(wxID_PASTE, Edit::OnEditPaste)
    EVT_MENU(ID_INDENTINC, Edit::OnEditIndentInc)
    EVT_MENU(ID_INDENTRED, Edit::OnEditIndentRed)
    EVT_MENU(wxID_SELECTALL, Edit::OnEditSelectAll)
    EVT_MENU(ID_SELECTLINE, Edit::OnEditSelectLine)
    EVT_MENU(wxID_REDO, Edit::OnEditRedo)
    EVT_MENU(wxID_UNDO, Edit::OnEditUndo)
    EVT_MENU(wxID_FIND, Edit::OnFind)
    EVT_MENU(ID_FINDNEXT, Edit::OnFindNext)
    EVT_MENU(ID_REPLACE, Edit::OnReplace)
    EVT_MENU(ID_REPLACENEXT, Edit::OnReplaceNext)
    EVT_MENU(ID_BRACEMATCH, Edit::OnBraceMatch)
    EVT_MENU(ID_GOTO, Edit::OnGoto)
    EVT_MENU_RANGE(ID_HILIGHTFIRST, ID_HILIGHTLAST, Edit::OnHilightLang)
    EVT_MENU(ID_DISPLAYEOL, Edit::OnDisplayEOL)
    EVT_MENU(ID_INDENTGUIDE, Edit::OnIndentGuide)
    EVT_MENU(ID_LINENUMBER, Edit::OnLineNumber)
    EVT_MENU(ID_LONGLINEON, Edit::OnLongLineOn)
    EVT_MENU(ID_WHITESPACE, Edit::OnWhiteSpace)
    EVT_MENU(ID_FOLDTOGGLE, Edit::OnFoldToggle)
    EVT_MENU(ID_OVERTYPE, Edit::OnSetOverType)
    EVT_MENU(ID_READONLY, Edit::OnSetReadOnly)
    EVT_MENU(ID_WRAPMODEON, Edit::OnWrapmodeOn)
    EVT_MENU(ID_CHARSETANSI, Edit::OnUseCharset)
    EVT_MENU(ID_CHARSETMAC, Edit::OnUseCharset)
    EVT_MENU(ID_CHANGELOWER, Edit::OnChangeCase)
    EVT_MENU(ID_CHANGEUPPER, Edit::OnChangeCase)
    EVT_MENU(ID_CONVERTCR, Edit::OnConvertEOL)
    EVT_MENU(ID_CONVERTCRLF, Edit::OnConvertEOL)
    EVT_MENU(ID_CONVERTLF, Edit::OnConvertEOL)
    EVT_STC_MARGINCLICK(wxID_ANY, Edit::OnMarginClick)
    EVT_STC_CHARADDED(wxID_ANY, Edit::OnCharAdded)
    EVT_STC_STYLENEEDED(wxID_ANY, Edit::OnStyleNeeded)
    EVT_KEY_DOWN(Edit::OnKeyDown)
    EVT_LEFT_DOWN(Edit::OnLeftDown)
    EVT_MIDDLE_UP(Edit::OnMiddleUp)
    // The control's context menu: its cut, copy, paste and select all run
    // the commands above (the numbers are the control's own for them).
    EVT_MENU(kContextCut, Edit::OnEditCut)
    EVT_MENU(kContextCopy, Edit::OnEditCopy)
    EVT_MENU(kContextPaste, Edit::OnEditPaste)
    EVT_MENU(kContextSelectAll, Edit::OnEditSelectAll)
wxEND_EVENT_TABLE()

namespace {

wxFont ModernFont(int points, const wxString& face = wxString())
{
    return wxFont(points, wxFONTFAMILY_MODERN, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false, face);
}

// Whether an area of the text window lies right of all the text on screen,
// so that nothing but the text background shows in it. Line-end marks, the
// long-line marker and wrapped lines reach further; the area is then taken
// as holding text.
bool BeyondText(wxStyledTextCtrl& ctrl, const wxRect& box, int slack)
{
    if (box.IsEmpty() || ctrl.GetWrapMode() != wxSTC_WRAP_NONE || ctrl.GetViewEOL() ||
        ctrl.GetEdgeMode() != wxSTC_EDGE_NONE)
        return false;
    int margins = ctrl.GetMarginLeft();
    for (int m = 0; m < 5; ++m)
        margins += ctrl.GetMarginWidth(m);
    if (box.GetLeft() < margins)
        return false;
    const int lineHeight = ctrl.TextHeight(0);
    if (lineHeight <= 0)
        return false;
    const int top = ctrl.GetFirstVisibleLine();
    const int lines = ctrl.GetLineCount();
    for (int row = box.GetTop() / lineHeight; row * lineHeight <= box.GetBottom(); ++row) {
        const int line = ctrl.DocLineFromVisible(top + row);
        if (line >= lines)
            break;
        if (ctrl.PointFromPosition(ctrl.GetLineEndPosition(line)).x + slack > box.GetLeft())
            return false;
    }
    return true;
}

}  // namespace

Edit::Edit(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style)
    : wxStyledTextCtrl(parent, id, pos, size, style, wxSTCNameStr),
      m_filePath(),
      m_currentLanguage(nullptr),
      m_lineNumberMargin(0),
      m_lineNumberWidth(0),
      m_foldMargin(2),
      m_foldWidth(16),
      m_dividerMargin(1),
      m_selectionSource(std::make_shared<const ByteSource>([this]() {
          ByteView bytes;
          SelectedBytes(bytes);
          return bytes;
      }))
{
    // With the default mask every insert or delete converts the whole changed
    // text to a wide string for an event nobody here listens to; on a large
    // program that costs seconds per load.
    SetModEventMask(0);

    SetViewEOL(g_CommonPrefs.displayEOLEnable);
    SetIndentationGuides(g_CommonPrefs.indentGuideEnable);
    SetEdgeMode(g_CommonPrefs.longLineOnEnable ? wxSTC_EDGE_LINE : wxSTC_EDGE_NONE);
    SetViewWhiteSpace(g_CommonPrefs.whiteSpaceEnable ? wxSTC_WS_VISIBLEALWAYS : wxSTC_WS_INVISIBLE);
    SetOvertype(g_CommonPrefs.overTypeInitial);
    SetReadOnly(g_CommonPrefs.readOnlyInitial);
    SetWrapMode(g_CommonPrefs.wrapModeInitial ? wxSTC_WRAP_WORD : wxSTC_WRAP_NONE);

    StyleSetFont(wxSTC_STYLE_DEFAULT, ModernFont(12));
    StyleSetForeground(wxSTC_STYLE_DEFAULT, *wxBLACK);
    StyleSetBackground(wxSTC_STYLE_DEFAULT, *wxWHITE);
    StyleSetForeground(wxSTC_STYLE_LINENUMBER, wxColour("DARK GREY"));
    StyleSetBackground(wxSTC_STYLE_LINENUMBER, *wxWHITE);
    StyleSetForeground(wxSTC_STYLE_INDENTGUIDE, wxColour("DARK GREY"));

    // The language is applied before the margin widths are measured in the
    // line-number style it sets; measure once beforehand so that the first
    // application already shows a usable line-number margin.
    m_lineNumberWidth = TextWidth(wxSTC_STYLE_LINENUMBER, "_999999");
    InitializePrefs("G-Code");

    SetVisiblePolicy(wxSTC_VISIBLE_STRICT | wxSTC_VISIBLE_SLOP, 1);
    SetXCaretPolicy(wxSTC_CARET_EVEN | wxSTC_CARET_STRICT | wxSTC_CARET_SLOP, 1);
    SetYCaretPolicy(wxSTC_CARET_EVEN | wxSTC_CARET_STRICT | wxSTC_CARET_SLOP, 1);

    MarkerDefine(wxSTC_MARKNUM_FOLDER, wxSTC_MARK_DOTDOTDOT, "BLACK", "BLACK");
    MarkerDefine(wxSTC_MARKNUM_FOLDEROPEN, wxSTC_MARK_ARROWDOWN, "BLACK", "BLACK");
    MarkerDefine(wxSTC_MARKNUM_FOLDERSUB, wxSTC_MARK_EMPTY, "BLACK", "BLACK");
    MarkerDefine(wxSTC_MARKNUM_FOLDEREND, wxSTC_MARK_DOTDOTDOT, "BLACK", "WHITE");
    MarkerDefine(wxSTC_MARKNUM_FOLDEROPENMID, wxSTC_MARK_ARROWDOWN, "BLACK", "WHITE");
    MarkerDefine(wxSTC_MARKNUM_FOLDERMIDTAIL, wxSTC_MARK_EMPTY, "BLACK", "BLACK");
    MarkerDefine(wxSTC_MARKNUM_FOLDERTAIL, wxSTC_MARK_EMPTY, "BLACK", "BLACK");

    m_lineNumberWidth = TextWidth(wxSTC_STYLE_LINENUMBER, "_999999");
    m_foldWidth = 16;
    // The language set a smaller line-number font: a shown margin takes the
    // width measured in it, the width the line-number toggle gives it later.
    if (GetMarginWidth(m_lineNumberMargin) != 0)
        SetMarginWidth(m_lineNumberMargin, LineNumberWidth());

    // Tab reaches the editor only through the indent command (see the menus).
    CmdKeyClear(wxSTC_KEY_TAB, 0);
    SetLayoutCache(wxSTC_CACHE_PAGE);
    // The toolkit already draws every window through a buffer of its own; a
    // second one per line made each redraw of the page a third slower.
    SetBufferedDraw(false);
}

Edit::~Edit() = default;

// ---------------------------------------------------------------- lexer

int Edit::GetLexer() const
{
    return m_lexer;
}

void Edit::SetLexer(int lexer)
{
    // Applying a language recolours nothing by itself: text already coloured
    // keeps the style numbers its lexer gave it, drawn in the new language's
    // attributes, until it is coloured again from an edit on. Text the G-code
    // colouring jumped over holds no lexer's styles yet, so before another
    // lexer takes over it is coloured with G-code now, as if it had been
    // coloured before the switch (the new lexer never reaches it: the
    // control counts it as styled). That costs one pass over the skipped
    // text, paid only when leaving G-code.
    if (m_lexer == GCODE_LEXER_ID && lexer != GCODE_LEXER_ID)
        m_colouriser.FillAllGaps(*this);
    if (lexer != m_lexer)
        m_colouriser.Reset();
    m_lexer = lexer;
    wxStyledTextCtrl::SetLexer(lexer == GCODE_LEXER_ID ? wxSTC_LEX_CONTAINER : lexer);
}

void Edit::OnStyleNeeded(wxStyledTextEvent& event)
{
    StyleNeeded(event.GetPosition());
}

void Edit::StyleNeeded(int endPos)
{
    if (m_lexer == GCODE_LEXER_ID)
        m_colouriser.StyleNeeded(*this, endPos);
}

void Edit::OnPaint(wxPaintEvent& event)
{
    FitLineNumberMargin();
    // Text the user jumped over is coloured when it comes into view; the
    // control itself would draw it in its old styles.
    if (m_lexer == GCODE_LEXER_ID)
        m_colouriser.FillVisibleGaps(*this);
    // The overlay scroll bar fades in and out over the right edge after
    // every scroll, asking for the strip under it a dozen times; the control
    // would lay out and draw every line on screen for each of those frames.
    // Right of all the text there is only the background to draw.
    const wxRect box = GetUpdateRegion().GetBox();
    if (BeyondText(*this, box, CaretSlack())) {
        wxPaintDC dc(this);
        dc.SetBackground(wxBrush(StyleGetBackground(wxSTC_STYLE_DEFAULT)));
        dc.Clear();
        return;
    }
    event.Skip();
}

void Edit::UseScrollBars(wxScrollBar* vertical, wxScrollBar* horizontal)
{
    SetVScrollBar(vertical);
    SetHScrollBar(horizontal);
    // A scroll bar tells its parent when it is moved, not the control beside
    // it: the control takes the bars' events as its own.
    const wxEventTypeTag<wxScrollEvent> moves[] = {
        wxEVT_SCROLL_TOP,    wxEVT_SCROLL_BOTTOM,   wxEVT_SCROLL_LINEUP,     wxEVT_SCROLL_LINEDOWN,
        wxEVT_SCROLL_PAGEUP, wxEVT_SCROLL_PAGEDOWN, wxEVT_SCROLL_THUMBTRACK, wxEVT_SCROLL_THUMBRELEASE,
        wxEVT_SCROLL_CHANGED};
    for (wxScrollBar* bar : {vertical, horizontal}) {
        if (!bar)
            continue;
        for (const auto& move : moves)
            bar->Bind(move, [this](wxScrollEvent& event) { GetEventHandler()->ProcessEvent(event); });
    }
}

int Edit::CaretSlack()
{
    // Measuring text makes a drawing context each time, and the strip under
    // the scroll bar is asked for a dozen times per scroll.
    const int zoom = GetZoom();
    const int size = StyleGetSize(wxSTC_STYLE_DEFAULT);
    const bool bold = StyleGetBold(wxSTC_STYLE_DEFAULT);
    const wxString face = StyleGetFaceName(wxSTC_STYLE_DEFAULT);
    if (m_slack < 0 || zoom != m_slackZoom || size != m_slackSize || bold != m_slackBold ||
        face != m_slackFace) {
        m_slack = 2 * TextWidth(wxSTC_STYLE_DEFAULT, "W");
        m_slackZoom = zoom;
        m_slackSize = size;
        m_slackBold = bold;
        m_slackFace = face;
    }
    return m_slack;
}

void Edit::Colourise(int start, int end)
{
    if (m_lexer != GCODE_LEXER_ID) {
        wxStyledTextCtrl::Colourise(start, end);
        return;
    }
    // As the control does for its own lexers: everything from start on is
    // coloured anew.
    if (GetEndStyled() > start)
        StartStyling(std::max(0, start));
    m_colouriser.EnsureStyled(*this, start, end < 0 ? GetTextLength() : end);
    Refresh(false);
}

int Edit::FormatRange(bool doDraw, int startPos, int endPos, wxDC* draw, wxDC* target,
                      wxRect renderRect, wxRect pageRect)
{
    if (m_lexer == GCODE_LEXER_ID)
        m_colouriser.EnsureStyled(*this, startPos, endPos);
    return wxStyledTextCtrl::FormatRange(doDraw, startPos, endPos, draw, target, renderRect,
                                         pageRect);
}

// ---------------------------------------------------------------- preferences

wxString Edit::DeterminePrefs(const wxString& filename)
{
    return wxString::FromUTF8(DetermineLanguage(filename.utf8_string()));
}

bool Edit::InitializePrefs(const wxString& name)
{
    // The toolkit's lexers take a changed property (the folding ones below)
    // as a reason to colour the whole text again. Applying a language
    // recolours nothing: the text keeps its style numbers until it is
    // coloured again from an edit on.
    const int styledTo = GetEndStyled();
    StyleClearAll();

    const LanguageInfo* lang = nullptr;
    for (int i = 0; i < g_LanguagePrefsSize; ++i) {
        if (g_LanguagePrefs[i].name && name == wxString::FromUTF8(g_LanguagePrefs[i].name)) {
            lang = &g_LanguagePrefs[i];
            break;
        }
    }
    if (!lang)
        return false;

    SetLexer(lang->lexer);
    m_currentLanguage = lang;

    SetMarginType(m_lineNumberMargin, wxSTC_MARGIN_NUMBER);
    StyleSetForeground(wxSTC_STYLE_LINENUMBER, *wxBLACK);
    StyleSetBackground(wxSTC_STYLE_LINENUMBER, wxColour("LIGHT GREY"));
    SetMarginWidth(m_lineNumberMargin, g_CommonPrefs.lineNumberEnable ? LineNumberWidth() : 0);

    for (int n = 0; n <= 38; ++n)
        StyleSetFont(n, ModernFont(10));

    StyleSetForeground(wxSTC_STYLE_DEFAULT, wxColour("DARK GREY"));
    StyleSetForeground(wxSTC_STYLE_INDENTGUIDE, wxColour("DARK GREY"));

    if (g_CommonPrefs.syntaxEnable) {
        int keywordIndex = 0;
        for (int n = 0; n < STYLE_TYPES_COUNT; ++n) {
            const LanguageStyle& entry = lang->styles[n];
            if (entry.type == -1)
                continue;
            const StyleInfo& t = g_StylePrefs[entry.type];
            StyleSetFont(n, ModernFont(t.fontsize, wxString::FromUTF8(t.fontname)));
            if (t.foreground)
                StyleSetForeground(n, wxColour(t.foreground));
            if (t.background)
                StyleSetBackground(n, wxColour(t.background));
            StyleSetBold(n, (t.fontstyle & STYLE_BOLD) != 0);
            StyleSetItalic(n, (t.fontstyle & STYLE_ITALIC) != 0);
            StyleSetUnderline(n, (t.fontstyle & STYLE_UNDERL) != 0);
            StyleSetVisible(n, (t.fontstyle & STYLE_HIDDEN) == 0);
            StyleSetCase(n, t.lettercase);
            if (entry.words)
                SetKeyWords(keywordIndex++, wxString::FromUTF8(entry.words));
        }
    }

    SetMarginType(m_dividerMargin, wxSTC_MARGIN_SYMBOL);
    SetMarginWidth(m_dividerMargin, 0);
    SetMarginSensitive(m_dividerMargin, false);

    SetMarginType(m_foldMargin, wxSTC_MARGIN_SYMBOL);
    SetMarginMask(m_foldMargin, wxSTC_MASK_FOLDERS);
    SetMarginWidth(m_foldMargin, 0);
    SetMarginSensitive(m_foldMargin, false);

    if (g_CommonPrefs.foldEnable) {
        const int folds = lang->folds;
        SetMarginWidth(m_foldMargin, folds != 0 ? m_foldWidth : 0);
        SetMarginSensitive(m_foldMargin, folds != 0);
        auto flag = [folds](int bit) { return (folds & bit) ? "1" : "0"; };
        SetProperty("fold", folds != 0 ? "1" : "0");
        SetProperty("fold.comment", flag(FOLD_COMMENT));
        SetProperty("fold.compact", flag(FOLD_COMPACT));
        SetProperty("fold.preprocessor", flag(FOLD_PREPROC));
        SetProperty("fold.html", flag(FOLD_HTML));
        SetProperty("fold.html.preprocessor", flag(FOLD_HTMLPREP));
        SetProperty("fold.comment.python", flag(FOLD_COMMENTPY));
        SetProperty("fold.quotes.python", flag(FOLD_QUOTESPY));
    }

    SetFoldFlags(wxSTC_FOLDFLAG_LINEBEFORE_CONTRACTED | wxSTC_FOLDFLAG_LINEAFTER_CONTRACTED);

    SetTabWidth(4);
    SetUseTabs(false);
    SetTabIndents(true);
    SetBackSpaceUnIndents(true);
    SetIndent(g_CommonPrefs.indentEnable ? 4 : 0);

    SetViewEOL(g_CommonPrefs.displayEOLEnable);
    SetIndentationGuides(g_CommonPrefs.indentGuideEnable);
    SetEdgeColumn(80);
    SetEdgeMode(g_CommonPrefs.longLineOnEnable ? wxSTC_EDGE_LINE : wxSTC_EDGE_NONE);
    SetViewWhiteSpace(g_CommonPrefs.whiteSpaceEnable ? wxSTC_WS_VISIBLEALWAYS : wxSTC_WS_INVISIBLE);
    SetOvertype(g_CommonPrefs.overTypeInitial);
    SetReadOnly(g_CommonPrefs.readOnlyInitial);
    SetWrapMode(g_CommonPrefs.wrapModeInitial ? wxSTC_WRAP_WORD : wxSTC_WRAP_NONE);
    if (GetEndStyled() < styledTo)
        StartStyling(styledTo);
    return true;
}

void Edit::OnHilightLang(wxCommandEvent& event)
{
    const int index = event.GetId() - ID_HILIGHTFIRST;
    if (index < 0 || index >= g_LanguagePrefsSize)
        return;  // identifiers of the range beyond the table name no language
    const char* name = g_LanguagePrefs[index].name;
    InitializePrefs(name ? wxString::FromUTF8(name) : wxString());
}

// ---------------------------------------------------------------- files

namespace {

// The progress of a long load on screen: the file's name and how far the
// read has got. It has no Cancel button: the old text is gone by the time a
// load is under way, so a cancelled load could only leave part of the file
// as the document, under the file's name, where one save would cut the file
// short. A load of 1 GB takes seconds, not minutes.
class LoadProgress
{
public:
    LoadProgress(wxWindow* editor, const wxString& path, double showBy,
                 std::chrono::steady_clock::time_point started)
        : m_editor(editor), m_name(wxFileName(path).GetFullName()), m_pace(showBy), m_start(started)
    {
    }

    void SetTotal(unsigned long long total) { m_total = total; }

    void Advance(unsigned long long done)
    {
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
        if (!m_dialog) {
            if (!m_pace.ShowNow(elapsed, done, m_total))
                return;
            // Over the main window when it is on screen; at start-up, when it
            // is not shown yet, the progress is the program's first window.
            wxWindow* top = wxGetTopLevelParent(m_editor);
            // Without auto-hide the dialog waits for a click once the
            // gauge is full.
            m_dialog.reset(new wxGenericProgressDialog(
                _("Opening file"), Message(done), kSteps, top && top->IsShown() ? top : nullptr,
                wxPD_APP_MODAL | wxPD_AUTO_HIDE | wxPD_SMOOTH));
        }
        if (m_pace.UpdateNow(elapsed))
            m_dialog->Update(Step(done), Message(done));
    }

private:
    static const int kSteps = 1000;

    int Step(unsigned long long done) const
    {
        if (m_total == 0)
            return 0;
        return static_cast<int>(std::min<unsigned long long>(kSteps, done * kSteps / m_total));
    }

    wxString Message(unsigned long long done) const
    {
        const double mb = 1e6;
        if (m_total == 0)
            return wxString::Format(_("Reading %s: %.0f MB"), m_name, done / mb);
        return wxString::Format(_("Reading %s: %.0f of %.0f MB"), m_name, done / mb, m_total / mb);
    }

    wxWindow* m_editor;
    wxString m_name;
    LoadPace m_pace;
    std::chrono::steady_clock::time_point m_start;
    unsigned long long m_total = 0;
    std::unique_ptr<wxGenericProgressDialog> m_dialog;
};

}  // namespace

// The control's own way to fill a document away from the window, handed out
// by CreateLoader. The toolkit does not publish its declaration; this is it,
// under the toolkit's own name, so that a checked build sees the very type the
// control made. The layout stays the same as long as the toolkit's version
// does. It is not in an unnamed namespace: there the compiler would know
// every class derived from it (none) and turn the calls into calls of
// nothing.
class ILoader
{
public:
    virtual int Release() = 0;
    // Non-zero when the bytes could not be taken (memory ran out).
    virtual int AddData(char* data, int length) = 0;
    // The filled document, for SetDocPointer; the loader is gone after it.
    virtual void* ConvertToDocument() = 0;
};

// A file being read into a document of the control's own on a second thread,
// which counts, copies and splits its bytes into lines while the window's
// thread goes on: with the progress, or at start-up with building the
// window. Nothing else touches that document until it is whole.
class Edit::PendingLoad
{
public:
    PendingLoad(Edit& edit, const wxString& path)
        : m_path(path), m_native(path.fn_str()), m_started(std::chrono::steady_clock::now())
    {
        // Sized from the file as it is now; a file that grows meanwhile only
        // makes the document grow along the way. The room beyond it is for
        // typing: a buffer filled to the brim is copied whole at the first
        // keystroke, and untouched room costs no memory. The text and its
        // styles will be written up to the file's size: their pages can be
        // made ready meanwhile.
        struct stat st;
        const long long expected = ::stat(m_native.c_str(), &st) == 0 && S_ISREG(st.st_mode)
                                       ? static_cast<long long>(st.st_size)
                                       : 0;
        const long long room = std::min<long long>(INT_MAX - 1, expected + expected / 8 + 4096);
        {
            const ExpectedFill fill(static_cast<std::size_t>(std::min<long long>(expected, INT_MAX - 1)));
            m_loader = static_cast<ILoader*>(edit.CreateLoader(static_cast<int>(room)));
        }
        if (!m_loader) {
            m_result.opened = true;
            m_result.reason = std::strerror(ENOMEM);
            m_finished = true;
            return;
        }
        m_total = static_cast<unsigned long long>(expected);
        try {
            m_reader = std::thread([this] { ReadAll(); });
        } catch (const std::system_error&) {
            ReadAll();  // no thread to be had: the progress shows only once it is done
        }
    }

    // A load nobody took (the window went first) stops adding bytes, and
    // its document goes with it.
    ~PendingLoad()
    {
        m_abandoned = true;
        if (m_reader.joinable())
            m_reader.join();
        if (m_loader)
            m_loader->Release();
    }

    PendingLoad(const PendingLoad&) = delete;
    PendingLoad& operator=(const PendingLoad&) = delete;

    const wxString& Path() const { return m_path; }

    // Waits for the reader, keeping the progress up to date meanwhile; the
    // filled document, or null (with the reason in Result) when the file
    // could not be read whole.
    void* Finish(LoadProgress& progress)
    {
        while (m_loader) {
            progress.SetTotal(m_total);
            progress.Advance(m_done);
            // Woken at once when the reader is done; in between, often
            // enough for the progress to move smoothly.
            std::unique_lock<std::mutex> hold(m_lock);
            if (m_changed.wait_for(hold, std::chrono::milliseconds(20), [this] { return m_finished; }))
                break;
        }
        if (m_reader.joinable())
            m_reader.join();
        if (!m_result.ok)
            return nullptr;
        ILoader* loader = m_loader;
        m_loader = nullptr;
        return loader->ConvertToDocument();
    }

    // How the read went: why Finish gave no document.
    const FileReadResult& Result() const { return m_result; }

    std::chrono::steady_clock::time_point Started() const { return m_started; }

private:
    void ReadAll()
    {
        FileReadLimits limits;
        limits.regularOnly = true;
        // The control holds positions as int: a larger file cannot be edited.
        limits.maxSize = INT_MAX - 1;
        bool full = false;
        FileReadResult read = ReadFilePieces(
            m_native, limits, [this](std::size_t size) { m_total = size; },
            [this, &full](const char* bytes, std::size_t len) {
                if (full || m_abandoned)
                    return;
                // The loader copies the bytes; its signature only lacks const.
                if (m_loader->AddData(const_cast<char*>(bytes), static_cast<int>(len)) != 0)
                    full = true;
                m_done += len;
            });
        if (read.ok && full) {
            read.ok = false;
            read.reason = std::strerror(ENOMEM);
        }
        std::lock_guard<std::mutex> hold(m_lock);
        m_result = std::move(read);
        m_finished = true;
        m_changed.notify_all();
    }

    const wxString m_path;
    const std::string m_native;
    const std::chrono::steady_clock::time_point m_started;
    ILoader* m_loader = nullptr;
    std::thread m_reader;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_finished = false;
    std::atomic<bool> m_abandoned{false};
    std::atomic<unsigned long long> m_total{0};
    std::atomic<unsigned long long> m_done{0};
    FileReadResult m_result;
};

void Edit::BeginLoad(const wxString& filename)
{
    m_pendingLoad.reset();
    m_pendingLoad.reset(new PendingLoad(*this, filename));
}

bool Edit::ReadDocument(const wxString& path)
{
    m_colouriser.Reset();
    std::unique_ptr<PendingLoad> load = std::move(m_pendingLoad);
    if (!load || load->Path() != path) {
        load.reset();
        load.reset(new PendingLoad(*this, path));
    }
    LoadProgress progress(this, path, m_loadProgressBy, load->Started());
    void* document = load->Finish(progress);
    if (!document) {
        const FileReadResult& read = load->Result();
        // Reported the way the toolkit's own file layer reports it: through
        // the log, which the user sees as a message.
        if (read.opened)
            wxLogError(_("can't read file '%s' (%s)"), path, wxString::FromUTF8(read.reason));
        else
            wxLogError(_("can't open file '%s' (%s)"), path, wxString::FromUTF8(read.reason));
        ClearAll();
        return false;
    }
    // The new document takes over what belongs to a document rather than to
    // the window: the encoding and, until the text shows its own, the line
    // ends of the one before.
    const int eolMode = GetEOLMode();
    SetDocPointer(document);
    ReleaseDocument(document);  // the control holds it now
    SetCodePage(wxSTC_CP_UTF8);
    SetEOLMode(eolMode);
    return true;
}

bool Edit::LoadFile(const wxString& filename)
{
    if (!filename.empty())
        m_filePath = filename;

    // A read-only control refuses to drop its text; the new file's text must
    // replace it all the same, or the old text would stay under the new name.
    const bool readOnly = GetReadOnly();
    SetReadOnly(false);
    SetUndoCollection(false);
    ClearAll();
    const bool read = ReadDocument(m_filePath);
    SetUndoCollection(true);
    EmptyUndoBuffer();
    SetSavePoint();
    SetReadOnly(readOnly);
    GotoPos(0);

    wxFileName name;
    name.Assign(m_filePath);
    // A file that is there but could not be read must never be overwritten
    // with what is typed into the empty editor: the document gets no file,
    // so that Save asks for one. A file that does not exist yet is a new
    // program and keeps its name.
    if (!read) {
        struct stat st;
        const wxCharBuffer native = m_filePath.fn_str();
        if (::stat(native.data(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR))
            m_filePath.clear();
    }
    InitializePrefs(DeterminePrefs(name.GetFullName()));
    FollowLineEnds();
    return true;
}

void Edit::FollowLineEnds()
{
    // New lines are written the way the program already ends its lines:
    // Enter in a CRLF program must not leave it with mixed line ends.
    const LineEndKind found = FirstLineEnd(GetCharacterPointer(), static_cast<size_t>(GetTextLength()));
    if (found != LineEndKind::None)
        SetEOLMode(static_cast<int>(found));
}

bool Edit::LoadFile()
{
    if (m_filePath.empty()) {
        FileRequest request;
        request.parent = this;
        request.message = "Open file";
        request.wildcard = "Any file (*)|*";
        request.style = wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxFD_CHANGE_DIR;
        const FileChoice choice = ChooseFile(request);
        if (choice.result != wxID_OK)
            return false;
        m_filePath = choice.path;
    }
    return LoadFile(m_filePath);
}

bool Edit::SaveFile()
{
    if (!Modified())
        return true;
    wxString path = m_filePath;
    if (path.empty()) {
        FileRequest request;
        request.parent = this;
        request.message = "Save file";
        request.wildcard = "Any file (*)|*";
        request.style = wxFD_SAVE | wxFD_OVERWRITE_PROMPT;
        const FileChoice choice = ChooseFile(request);
        if (choice.result != wxID_OK)
            return false;
        path = choice.path;
    }
    // The chosen name becomes the document's only once the file is written:
    // a later Save must not go to a file that never received the text.
    if (!SaveFile(path))
        return false;
    m_filePath = path;
    return true;
}

bool Edit::SaveFile(const wxString& filename)
{
    const int length = GetTextLength();
    const char* text = length > 0 ? GetCharacterPointer() : "";
    const wxCharBuffer native = filename.fn_str();
    std::string reason;
    if (!WriteFileSafely(native.data(), text, static_cast<size_t>(length), &reason)) {
        // Through the log, like a file that cannot be opened, and at once:
        // the reason must be read before any question that follows.
        wxLogError(_("can't save file '%s' (%s)"), filename, wxString(reason.c_str()));
        wxLog::FlushActive();
        return false;
    }
    SetSavePoint();
    return true;
}

// Read-only mode stops editing, not saving: changes made before it was
// switched on are still unsaved, and every question about them is asked.
bool Edit::Modified()
{
    return GetModify();
}

// ---------------------------------------------------------------- edit commands

void Edit::OnEditUndo(wxCommandEvent&)
{
    if (CanUndo())
        Undo();
}

void Edit::OnEditRedo(wxCommandEvent&)
{
    if (CanRedo())
        Redo();
}

// On GTK the control copies every new selection at once into the primary
// selection, as a wide string, and Copy does the same for the clipboard: on
// a large program seconds and gigabytes per command or selection key. The
// commands here keep the bytes once and let other programs convert them.

bool Edit::SelectedBytes(ByteView& bytes) const
{
    if (GetSelections() != 1 || GetSelectionMode() != wxSTC_SEL_STREAM)
        return false;
    const int start = GetSelectionStart();
    const int length = GetSelectionEnd() - start;
    bytes = ByteView{};
    if (length > 0)
        bytes = ByteView{GetRangePointer(start, length), static_cast<size_t>(length)};
    return true;
}

bool Edit::CopySelectedBytes()
{
    ByteView bytes;
    if (!SelectedBytes(bytes))
        return false;
    PutClipboardBytes(std::string(bytes.data, bytes.size));
    return true;
}

void Edit::InsertPasted(const char* text, size_t length)
{
    const int start = GetSelectionStart();
    BeginUndoAction();
    SetTargetRange(start, GetSelectionEnd());
    ReplaceTargetRaw(text, static_cast<int>(length));
    EndUndoAction();
    SetEmptySelection(start + static_cast<int>(length));
}

void Edit::OfferSelection()
{
    if (!GetSelectionEmpty())
        OfferPrimary(m_selectionSource);
}

void Edit::SelectQuietly(int anchor, int caret)
{
    // The calls that set a selection's ends by number leave the primary
    // selection alone; they act on one stream selection.
    if (GetSelections() != 1 || GetSelectionMode() != wxSTC_SEL_STREAM)
        ClearSelections();
    const int length = GetTextLength();
    SetSelectionNAnchor(0, std::clamp(anchor, 0, length));
    SetSelectionNCaret(0, std::clamp(caret, 0, length));
    OfferSelection();
}

void Edit::OnEditCut(wxCommandEvent&)
{
    if (!GetReadOnly() && GetSelectionEnd() - GetSelectionStart() > 0) {
        if (CopySelectedBytes())
            Clear();
        else
            Cut();
    }
}

void Edit::OnEditCopy(wxCommandEvent&)
{
    if (GetSelectionEnd() - GetSelectionStart() > 0 && !CopySelectedBytes())
        Copy();
}

void Edit::OnEditPaste(wxCommandEvent&)
{
    if (!CanPaste())
        return;
    if (GetSelections() != 1 || GetSelectionMode() != wxSTC_SEL_STREAM) {
        Paste();
        return;
    }
    // Line ends become the document's, as the control's own paste makes
    // them. The program's own clipboard bytes need no trip through the X
    // server.
    const int eolMode = GetEOLMode();
    if (const std::shared_ptr<const std::string> own = OwnClipboardBytes()) {
        if (cliptext::HasLineEnds(own->data(), own->size(), eolMode)) {
            InsertPasted(own->data(), own->size());
        } else {
            const std::string text = cliptext::WithLineEnds(*own, eolMode);
            InsertPasted(text.data(), text.size());
        }
        return;
    }
    std::string text;
    if (ReadClipboardText(false, text)) {
        text = cliptext::WithLineEnds(std::move(text), eolMode);
        InsertPasted(text.data(), text.size());
    }
}

void Edit::OnEditClear(wxCommandEvent&)
{
    if (!GetReadOnly())
        Clear();
}

void Edit::OnEditSelectAll(wxCommandEvent&)
{
    SelectQuietly(0, GetTextLength());
}

void Edit::OnEditSelectLine(wxCommandEvent&)
{
    const int start = PositionFromLine(GetCurrentLine());
    int end = PositionFromLine(GetCurrentLine() + 1);
    // Past the last line the control answers -1: the line runs to the end.
    if (end < 0)
        end = GetTextLength();
    SelectQuietly(start, end);
}

namespace {

// The selection keys of the control's key map that extend a stream
// selection, each with the command that makes the same move without
// selecting.
struct SelectionKey
{
    int modifiers;
    int key;
    int move;
};

const SelectionKey kSelectionKeys[] = {
    {wxMOD_SHIFT, WXK_LEFT, wxSTC_CMD_CHARLEFT},
    {wxMOD_SHIFT, WXK_RIGHT, wxSTC_CMD_CHARRIGHT},
    {wxMOD_SHIFT, WXK_UP, wxSTC_CMD_LINEUP},
    {wxMOD_SHIFT, WXK_DOWN, wxSTC_CMD_LINEDOWN},
    {wxMOD_SHIFT, WXK_HOME, wxSTC_CMD_VCHOME},
    {wxMOD_SHIFT, WXK_END, wxSTC_CMD_LINEEND},
    {wxMOD_SHIFT, WXK_PAGEUP, wxSTC_CMD_PAGEUP},
    {wxMOD_SHIFT, WXK_PAGEDOWN, wxSTC_CMD_PAGEDOWN},
    {wxMOD_SHIFT | wxMOD_CONTROL, WXK_LEFT, wxSTC_CMD_WORDLEFT},
    {wxMOD_SHIFT | wxMOD_CONTROL, WXK_RIGHT, wxSTC_CMD_WORDRIGHT},
    {wxMOD_SHIFT | wxMOD_CONTROL, WXK_HOME, wxSTC_CMD_DOCUMENTSTART},
    {wxMOD_SHIFT | wxMOD_CONTROL, WXK_END, wxSTC_CMD_DOCUMENTEND},
};

}  // namespace

void Edit::OnKeyDown(wxKeyEvent& event)
{
    // The control's other keys for cut, copy and paste run the commands
    // above rather than its own.
    int command = 0;
    if (event.GetModifiers() == wxMOD_SHIFT && event.GetKeyCode() == WXK_DELETE)
        command = wxID_CUT;
    else if (event.GetModifiers() == wxMOD_CONTROL && event.GetKeyCode() == WXK_INSERT)
        command = wxID_COPY;
    else if (event.GetModifiers() == wxMOD_SHIFT && event.GetKeyCode() == WXK_INSERT)
        command = wxID_PASTE;
    if (command) {
        wxCommandEvent menu(wxEVT_MENU, command);
        menu.SetEventObject(this);
        ProcessWindowEvent(menu);
        return;
    }

    int move = 0;
    for (const SelectionKey& k : kSelectionKeys)
        if (k.modifiers == event.GetModifiers() && k.key == event.GetKeyCode())
            move = k.move;
    if (move == 0 || GetSelections() != 1 || GetSelectionMode() != wxSTC_SEL_STREAM) {
        event.Skip();
        return;
    }
    // The control would extend the selection through a call that copies it
    // into the primary selection. The same move from an empty selection at
    // the caret copies nothing; the anchor is then put back by number.
    const int anchor = GetAnchor();
    SetEmptySelection(GetCurrentPos());
    CmdKeyExecute(move);
    SetSelectionNAnchor(0, anchor);
    OfferSelection();
}

void Edit::OnEditIndentInc(wxCommandEvent&)
{
    CmdKeyExecute(wxSTC_CMD_TAB);
}

void Edit::OnEditIndentRed(wxCommandEvent&)
{
    CmdKeyExecute(wxSTC_CMD_DELETEBACK);
}

void Edit::OnFind(wxCommandEvent&) {}
void Edit::OnFindNext(wxCommandEvent&) {}
void Edit::OnReplace(wxCommandEvent&) {}
void Edit::OnReplaceNext(wxCommandEvent&) {}
void Edit::OnGoto(wxCommandEvent&) {}

void Edit::OnBraceMatch(wxCommandEvent&)
{
    const int p = GetCurrentPos();
    const int m = BraceMatch(p);
    if (m > p + 1) {
        BraceHighlight(p + 1, m);
        SetSelection(p + 1, m);
    } else {
        BraceBadLight(p);
    }
}

void Edit::OnLeftDown(wxMouseEvent& event)
{
    // Shift with a click in the text extends the selection to the click. The
    // control would copy a large selection into the primary selection there
    // and then; a large one is made here instead, a small one is left to the
    // control (which then also extends it while the button is held).
    int textLeft = GetMarginLeft();
    for (int m = 0; m < 5; ++m)
        textLeft += GetMarginWidth(m);
    if (event.GetModifiers() != wxMOD_SHIFT || event.GetX() < textLeft || GetSelections() != 1 ||
        GetSelectionMode() != wxSTC_SEL_STREAM) {
        event.Skip();
        return;
    }
    const int anchor = GetAnchor();
    const int caret = PositionFromPoint(event.GetPosition());
    if (std::abs(caret - anchor) < kQuietMouseSelection) {
        event.Skip();
        return;
    }
    SetFocus();
    SelectQuietly(anchor, caret);
    ChooseCaretX();
}

void Edit::OnMiddleUp(wxMouseEvent& event)
{
    // The control pastes the primary selection at the click, but moves the
    // caret there first; the primary selection this editor offers is its
    // selection of the moment, which that move empties. Its bytes are
    // taken before the move.
    if (!PrimaryOffers(m_selectionSource)) {
        event.Skip();
        return;
    }
    ByteView bytes;
    std::string text;
    if (SelectedBytes(bytes) && bytes.size > 0)
        text = cliptext::WithLineEnds(std::string(bytes.data, bytes.size), GetEOLMode());
    const int pos = PositionFromPoint(event.GetPosition());
    SetEmptySelection(pos);
    if (!text.empty() && !GetReadOnly()) {
        BeginUndoAction();
        SetTargetRange(pos, pos);
        ReplaceTargetRaw(text.data(), static_cast<int>(text.size()));
        EndUndoAction();
        SetEmptySelection(pos + static_cast<int>(text.size()));
    }
    EnsureCaretVisible();
}

// ---------------------------------------------------------------- view toggles

void Edit::OnDisplayEOL(wxCommandEvent&)
{
    SetViewEOL(!GetViewEOL());
}

void Edit::OnIndentGuide(wxCommandEvent&)
{
    SetIndentationGuides(GetIndentationGuides() ? 0 : 1);
}

void Edit::OnLineNumber(wxCommandEvent&)
{
    SetMarginWidth(m_lineNumberMargin,
                   GetMarginWidth(m_lineNumberMargin) == 0 ? LineNumberWidth() : 0);
}

int Edit::LineNumberWidth()
{
    // The set width has room for six digits; a program of a million lines
    // or more would show its numbers clipped on the left. The margin grows
    // with the digits of the last line's number and never gets narrower than
    // the set width.
    int digits = 1;
    for (int lines = GetLineCount(); lines >= 10; lines /= 10)
        ++digits;
    m_lineNumberDigits = digits;
    if (digits <= 6)
        return m_lineNumberWidth;
    return std::max(m_lineNumberWidth,
                    TextWidth(wxSTC_STYLE_LINENUMBER, "_" + wxString(digits, '9')));
}

void Edit::FitLineNumberMargin()
{
    const int shown = GetMarginWidth(m_lineNumberMargin);
    if (shown == 0)
        return;  // hidden by the user: stays hidden
    int digits = 1;
    for (int lines = GetLineCount(); lines >= 10; lines /= 10)
        ++digits;
    if (digits == m_lineNumberDigits)
        return;
    const int width = LineNumberWidth();
    if (width != shown)
        SetMarginWidth(m_lineNumberMargin, width);
}

void Edit::OnLongLineOn(wxCommandEvent&)
{
    SetEdgeMode(GetEdgeMode() == wxSTC_EDGE_NONE ? wxSTC_EDGE_LINE : wxSTC_EDGE_NONE);
}

void Edit::OnWhiteSpace(wxCommandEvent&)
{
    SetViewWhiteSpace(GetViewWhiteSpace() == wxSTC_WS_INVISIBLE ? wxSTC_WS_VISIBLEALWAYS
                                                                : wxSTC_WS_INVISIBLE);
}

void Edit::OnWrapmodeOn(wxCommandEvent&)
{
    SetWrapMode(GetWrapMode() == wxSTC_WRAP_NONE ? wxSTC_WRAP_WORD : wxSTC_WRAP_NONE);
}

void Edit::OnSetOverType(wxCommandEvent&)
{
    SetOvertype(!GetOvertype());
}

void Edit::OnSetReadOnly(wxCommandEvent&)
{
    SetReadOnly(!GetReadOnly());
}

void Edit::OnFoldToggle(wxCommandEvent&)
{
    const int parent = GetFoldParent(GetCurrentLine());
    // A line that belongs to no fold has no parent (-1): nothing to toggle.
    if (parent >= 0)
        ToggleFold(parent);
}

void Edit::OnChangeCase(wxCommandEvent& event)
{
    switch (event.GetId()) {
    case ID_CHANGELOWER:
        CmdKeyExecute(wxSTC_CMD_LOWERCASE);
        break;
    case ID_CHANGEUPPER:
        CmdKeyExecute(wxSTC_CMD_UPPERCASE);
        break;
    }
}

void Edit::OnConvertEOL(wxCommandEvent& event)
{
    int mode;
    switch (event.GetId()) {
    case ID_CONVERTCR:
        mode = wxSTC_EOL_CR;
        break;
    case ID_CONVERTCRLF:
        mode = wxSTC_EOL_CRLF;
        break;
    case ID_CONVERTLF:
        mode = wxSTC_EOL_LF;
        break;
    default:
        return;
    }
    ConvertEOLs(mode);
    SetEOLMode(mode);
}

void Edit::OnUseCharset(wxCommandEvent&)
{
    // Both entries ask for the single-byte character set. The code page stays
    // UTF-8: the toolkit's Unicode build accepts no other for this control.
    for (int style = 0; style <= 38; ++style)
        StyleSetCharacterSet(style, wxSTC_CHARSET_ANSI);
    SetCodePage(wxSTC_CP_UTF8);
    ShowStrayBytesAsWindows1252();
}

void Edit::ShowStrayBytesAsWindows1252()
{
    // A byte that is no part of valid UTF-8 is drawn through a per-byte
    // representation (by default its hex value, "xB0"). Giving each such
    // byte the character it stands for in Windows-1252 shows a program
    // written on a single-byte system legibly (the degree sign instead of
    // "xB0") while the document keeps its bytes. The toolkit's string-based
    // wrapper would turn the key into UTF-8, so the raw message is sent. The
    // five bytes that Windows-1252 leaves undefined keep their hex form.
    const int kSetRepresentation = 2665;  // the control's message number
    static const char16_t kHigh[32] = {
        0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
        0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178,
    };
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        const char16_t unit = byte < 0xA0 ? kHigh[byte - 0x80] : static_cast<char16_t>(byte);
        if (unit == 0)
            continue;
        char utf8[4] = {};
        if (unit < 0x800) {
            utf8[0] = static_cast<char>(0xC0 | (unit >> 6));
            utf8[1] = static_cast<char>(0x80 | (unit & 0x3F));
        } else {
            utf8[0] = static_cast<char>(0xE0 | (unit >> 12));
            utf8[1] = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
            utf8[2] = static_cast<char>(0x80 | (unit & 0x3F));
        }
        const char key[2] = {static_cast<char>(byte), 0};
        SendMsg(kSetRepresentation, reinterpret_cast<wxUIntPtr>(key),
                reinterpret_cast<wxIntPtr>(utf8));
    }
}

// ---------------------------------------------------------------- notifications

void Edit::OnSize(wxSizeEvent& event)
{
    const int x = GetClientSize().x + (g_CommonPrefs.lineNumberEnable ? m_lineNumberWidth : 0) +
                  (g_CommonPrefs.foldEnable ? m_foldWidth : 0);
    if (x > 0)
        SetScrollWidth(x);
    event.Skip();
}

void Edit::OnMarginClick(wxStyledTextEvent& event)
{
    if (event.GetMargin() != 2)
        return;
    const int line = LineFromPosition(event.GetPosition());
    if (GetFoldLevel(line) & wxSTC_FOLDLEVELHEADERFLAG)
        ToggleFold(line);
}

void Edit::OnCharAdded(wxStyledTextEvent& event)
{
    if (event.GetKey() != '\n')
        return;
    const int line = GetCurrentLine();
    if (line == 0)
        return;
    const int indent = GetLineIndentation(line - 1);
    if (indent == 0)
        return;
    SetLineIndentation(line, indent);
    GotoPos(PositionFromLine(line) + indent);
}
