#include "editor/edit.h"

#include "common/ids.h"
#include "editor/docfile.h"
#include "editor/filechooser.h"
#include "editor/prefs.h"
#include "lexer/gcode_stc.h"

#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/font.h>
#include <wx/intl.h>
#include <wx/log.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cerrno>
#include <climits>
#include <vector>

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
        SetMarginWidth(m_lineNumberMargin, m_lineNumberWidth);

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
    m_lexer = lexer;
    wxStyledTextCtrl::SetLexer(lexer == GCODE_LEXER_ID ? wxSTC_LEX_CONTAINER : lexer);
    m_colouriser.Reset();
    // Styles another lexer left behind must not pass for G-code ones: the
    // text is coloured again as it is shown.
    if (lexer == GCODE_LEXER_ID)
        StartStyling(0);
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
    // Text the user jumped over is coloured when it comes into view; the
    // control itself would draw it in its old styles.
    if (m_lexer == GCODE_LEXER_ID)
        m_colouriser.FillVisibleGaps(*this);
    event.Skip();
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
    SetMarginWidth(m_lineNumberMargin, g_CommonPrefs.lineNumberEnable ? m_lineNumberWidth : 0);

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

bool Edit::ReadDocument(const wxString& path)
{
    const wxCharBuffer native = path.fn_str();
    const int fd = ::open(native.data(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Reported the way the toolkit's own file layer reports it: through
        // the log, which the user sees as a message.
        wxLogSysError(_("can't open file '%s'"), path);
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        wxLogError(_("can't open file '%s' (not a regular file)"), path);
        return false;
    }
    // The control holds positions as int: a larger file cannot be edited.
    if (st.st_size >= INT_MAX) {
        ::close(fd);
        wxLogError(_("can't open file '%s' (too large to edit)"), path);
        return false;
    }
    // Reserving the whole size first lets the chunks below go straight into
    // the control's buffer without it growing (and copying) along the way.
    // The room beyond it is for typing: a buffer filled to the brim is
    // copied whole at the first keystroke. Untouched room costs no memory.
    const long long room = std::min<long long>(INT_MAX - 1, st.st_size + st.st_size / 8 + 4096);
    Allocate(static_cast<int>(room));
    std::vector<char> chunk(std::min<off_t>(st.st_size, 8 << 20) + 1);
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            wxLogSysError(_("can't read file '%s'"), path);
            ok = false;
            break;
        }
        if (n == 0)
            break;
        AddTextRaw(chunk.data(), static_cast<int>(n));
    }
    ::close(fd);
    if (!ok)
        ClearAll();
    return ok;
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
    ReadDocument(m_filePath);
    SetUndoCollection(true);
    EmptyUndoBuffer();
    SetSavePoint();
    SetReadOnly(readOnly);
    GotoPos(0);

    wxFileName name;
    name.Assign(m_filePath);
    InitializePrefs(DeterminePrefs(name.GetFullName()));
    return true;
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
    if (m_filePath.empty()) {
        FileRequest request;
        request.parent = this;
        request.message = "Save file";
        request.wildcard = "Any file (*)|*";
        request.style = wxFD_SAVE | wxFD_OVERWRITE_PROMPT;
        const FileChoice choice = ChooseFile(request);
        if (choice.result != wxID_OK)
            return false;
        m_filePath = choice.path;
    }
    return SaveFile(m_filePath);
}

bool Edit::SaveFile(const wxString& filename)
{
    if (filename.empty())
        return false;
    const int length = GetTextLength();
    const char* text = length > 0 ? GetCharacterPointer() : "";
    const wxCharBuffer native = filename.fn_str();
    if (!WriteFileAtomic(native.data(), text, static_cast<size_t>(length)))
        return false;
    SetSavePoint();
    return true;
}

bool Edit::Modified()
{
    return GetModify() && !GetReadOnly();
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
                   GetMarginWidth(m_lineNumberMargin) == 0 ? m_lineNumberWidth : 0);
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
