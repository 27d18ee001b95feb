// The editor control: its construction, languages and colouring, painting
// and margins, and the notifications it answers (auto-indent, folding).
// Files, the clipboard and the view commands have files of their own
// (edit_files.cpp, edit_clipboard.cpp, edit_view.cpp).
#include "editor/edit.h"

#include "common/ids.h"
#include "editor/pendingload.h"  // the pending load the destructor ends
#include "editor/prefs.h"
#include "lexer/gcode_stc.h"

#include <wx/dcclient.h>
#include <wx/font.h>
#include <wx/intl.h>
#include <wx/scrolbar.h>

#include <algorithm>
#include <memory>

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
    EVT_STC_MODIFIED(wxID_ANY, Edit::OnModified)
    EVT_IDLE(Edit::OnJournalIdle)
    EVT_STC_UPDATEUI(wxID_ANY, Edit::OnUpdateUI)
    EVT_STC_DO_DROP(wxID_ANY, Edit::OnDrop)
    EVT_KEY_DOWN(Edit::OnKeyDown)
    EVT_CHAR(Edit::OnChar)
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

    StartJournal();
}

Edit::~Edit()
{
    // A document that matches its file leaves nothing to recover; one with
    // changes (the window went without the Close question) keeps them.
    if (!m_journal)
        return;
    if (!m_journal->Ours()) {
        m_journal.release();
        return;
    }
    if (GetModify())
        m_journal->Sync();
    else
        RemoveJournal();
}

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
