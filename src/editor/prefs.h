// Constant preference tables: how each language colours and presents a document.
#pragma once

#include <string>

// Eleven on/off switches that apply to every language.
struct CommonInfo
{
    bool syntaxEnable;
    bool foldEnable;
    bool indentEnable;
    bool readOnlyInitial;
    bool overTypeInitial;
    bool wrapModeInitial;
    bool displayEOLEnable;
    bool indentGuideEnable;
    bool lineNumberEnable;
    bool longLineOnEnable;
    bool whiteSpaceEnable;
};
extern const CommonInfo g_CommonPrefs;

// One style number of a language: which style record draws it (-1: none)
// and the keyword list handed to the lexer, if any.
struct LanguageStyle
{
    int type;
    const char* words;
};

enum { STYLE_TYPES_COUNT = 32 };

// Folding property bits of a language record.
enum
{
    FOLD_COMMENT = 1,
    FOLD_COMPACT = 2,
    FOLD_PREPROC = 4,
    FOLD_HTML = 16,
    FOLD_HTMLPREP = 32,
    FOLD_COMMENTPY = 64,
    FOLD_QUOTESPY = 128
};

struct LanguageInfo
{
    const char* name;
    const char* filepattern;
    int lexer;
    LanguageStyle styles[STYLE_TYPES_COUNT];
    int folds;
};

// Lexer number of the G-code language. The toolkit's own catalogue gives 79
// to another language, so the editor attaches the G-code routine itself
// whenever a language asks for this number.
enum { GCODE_LEXER_ID = 79 };

extern LanguageInfo g_LanguagePrefs[];
extern const int g_LanguagePrefsSize;

// Font style bits of a style record.
enum
{
    STYLE_BOLD = 1,
    STYLE_ITALIC = 2,
    STYLE_UNDERL = 4,
    STYLE_HIDDEN = 8
};

struct StyleInfo
{
    const char* name;
    const char* foreground;
    const char* background;
    const char* fontname;
    int fontsize;
    int fontstyle;
    int lettercase;
};

extern const StyleInfo g_StylePrefs[];
extern const int g_StylePrefsSize;

// Fills in the one run-time value of the tables, the translated name of the
// default language. Called once at start, before any window is built.
void InitLanguageNames();

// The language name for a file name (name and extension, no directory).
// Patterns are compared as plain texts, never as wildcards.
std::string DetermineLanguage(const std::string& filename);
