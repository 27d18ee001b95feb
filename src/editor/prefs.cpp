/*
 * Holds the built-in editor preferences as static tables and picks a language name for a file
 * name. Language records refer to the style table by row number, so the two have to be changed
 * together. DetermineLanguage tries the records in table order and returns the name stored there,
 * which for the second record is the translated text only once InitLanguageNames has run.
 */
#include "editor/prefs.h"

#include <wx/intl.h>
#include <wx/string.h>

#include <algorithm>
#include <cctype>

const CommonInfo g_CommonPrefs = {
    true,   // syntax colouring
    true,   // folding
    true,   // indentation
    false,  // read-only at start
    false,  // overwrite at start
    false,  // word wrap at start
    false,  // line endings shown
    true,   // indentation guides shown
    true,   // line numbers
    false,  // long-line marker
    false,  // white space shown
};

// Supplies 26 entries, which with the six written out make the full 32. Slots left out would be
// zero-initialised to type 0, a real style row, instead of -1 for none.
#define NO_STYLES_6_TO_31                                                      \
    {-1, nullptr}, {-1, nullptr}, {-1, nullptr}, {-1, nullptr}, {-1, nullptr}, \
    {-1, nullptr}, {-1, nullptr}, {-1, nullptr}, {-1, nullptr}, {-1, nullptr}, \
    {-1, nullptr}, {-1, nullptr}, {-1, nullptr}, {-1, nullptr}, {-1, nullptr}, \
    {-1, nullptr}, {-1, nullptr}, {-1, nullptr}, {-1, nullptr}, {-1, nullptr}, \
    {-1, nullptr}, {-1, nullptr}, {-1, nullptr}, {-1, nullptr}, {-1, nullptr}, \
    {-1, nullptr}

// A slot's type is a row of g_StylePrefs: G-code slot 1 gives row 7, Comment, and slot 3 gives row
// 19, Command. Record order matters, because the first pattern match wins and InitLanguageNames
// writes to index 1.
LanguageInfo g_LanguagePrefs[] = {
    {"G-Code", "*.gcd;*.*", GCODE_LEXER_ID,
     {{0, nullptr}, {7, nullptr}, {17, nullptr}, {19, nullptr}, {20, nullptr}, {30, nullptr},
      NO_STYLES_6_TO_31},
     0},
    // The name is looked up in the translation catalogue once at start
    // (InitLanguageNames); until then it reads as written.
    {wxTRANSLATE("<default>"), "*.*", 9,  // the toolkit's properties-file lexer
     {{0, nullptr}, {0, nullptr}, {0, nullptr}, {0, nullptr}, {0, nullptr}, {-1, nullptr},
      NO_STYLES_6_TO_31},
     0},
};
#undef NO_STYLES_6_TO_31

const int g_LanguagePrefsSize = sizeof(g_LanguagePrefs) / sizeof(g_LanguagePrefs[0]);

// Rows are addressed by position, so inserting or removing one shifts the meaning of the types in
// g_LanguagePrefs. The repeated Label row counts too: it keeps Line number at 30.
const StyleInfo g_StylePrefs[] = {
    {"Default", "BLACK", "WHITE", "", 10, STYLE_BOLD, 0},
    {"Keyword1", "BLUE", "WHITE", "", 10, STYLE_BOLD, 0},
    {"Keyword2", "DARK BLUE", "WHITE", "", 10, 0, 0},
    {"Keyword3", "CORNFLOWER BLUE", "WHITE", "", 10, 0, 0},
    {"Keyword4", "CYAN", "WHITE", "", 10, 0, 0},
    {"Keyword5", "DARK GREY", "WHITE", "", 10, 0, 0},
    {"Keyword6", "GREY", "WHITE", "", 10, 0, 0},
    {"Comment", "FOREST GREEN", "WHITE", "", 10, STYLE_BOLD, 0},
    {"Comment (Doc)", "FOREST GREEN", "WHITE", "", 10, 0, 0},
    {"Comment line", "FOREST GREEN", "WHITE", "", 10, 0, 0},
    {"Special comment", "FOREST GREEN", "WHITE", "", 10, STYLE_ITALIC, 0},
    {"Character", "KHAKI", "WHITE", "", 10, 0, 0},
    {"Character (EOL)", "KHAKI", "WHITE", "", 10, 0, 0},
    {"String", "BROWN", "WHITE", "", 10, 0, 0},
    {"String (EOL)", "BROWN", "WHITE", "", 10, 0, 0},
    {"Delimiter", "ORANGE", "WHITE", "", 10, 0, 0},
    {"Punctuation", "ORANGE", "WHITE", "", 10, STYLE_BOLD, 0},
    {"Operator", "BLACK", "WHITE", "", 10, STYLE_BOLD, 0},
    {"Label", "VIOLET", "WHITE", "", 10, 0, 0},
    {"Command", "BLUE", "WHITE", "", 10, STYLE_BOLD, 0},
    {"Identifier", "MAROON", "WHITE", "", 10, STYLE_BOLD, 0},
    {"Label", "VIOLET", "WHITE", "", 10, 0, 0},
    {"Number", "SIENNA", "WHITE", "", 10, 0, 0},
    {"Parameter", "VIOLET", "WHITE", "", 10, STYLE_ITALIC, 0},
    {"Regular expression", "ORCHID", "WHITE", "", 10, 0, 0},
    {"UUID", "ORCHID", "WHITE", "", 10, 0, 0},
    {"Value", "ORCHID", "WHITE", "", 10, STYLE_ITALIC, 0},
    {"Preprocessor", "GREY", "WHITE", "", 10, 0, 0},
    {"Script", "DARK GREY", "WHITE", "", 10, 0, 0},
    {"Error", "RED", "WHITE", "", 10, 0, 0},
    {"Line number", "GREY", "WHITE", "", 10, 0, 0},
    {"Undefined", "ORANGE", "WHITE", "", 10, 0, 0},
};

const int g_StylePrefsSize = sizeof(g_StylePrefs) / sizeof(g_StylePrefs[0]);

void InitLanguageNames()
{
    // The table holds plain C strings; keep the looked-up text alive for the
    // life of the process.
    static std::string defaultName;
    // The UTF-8 buffer is a temporary that dies with this statement, so its text is copied before
    // the table takes a pointer.
    defaultName = wxGetTranslation(wxString::FromUTF8("<default>")).utf8_str().data();
    g_LanguagePrefs[1].name = defaultName.c_str();
}

std::string DetermineLanguage(const std::string& filename)
{
    // Without a dot the whole name counts as the extension, so "gcd" becomes "*.gcd" and matches
    // just as "part.gcd" does.
    const std::string::size_type dot = filename.rfind('.');
    const std::string base = dot == std::string::npos ? std::string() : filename.substr(0, dot);
    const std::string ext = dot == std::string::npos ? filename : filename.substr(dot + 1);
    const std::string baseAny = base + ".*";
    const std::string anyExt = "*." + ext;

    for (int i = 0; i < g_LanguagePrefsSize; ++i) {
        const LanguageInfo& lang = g_LanguagePrefs[i];
        std::string list = lang.filepattern ? lang.filepattern : "";
        std::transform(list.begin(), list.end(), list.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        while (!list.empty()) {
            const std::string::size_type semi = list.find(';');
            const std::string pattern = list.substr(0, semi);
            if (pattern == filename || pattern == baseAny || pattern == anyExt)
                return lang.name ? lang.name : "";
            // The last pattern needs its own case: npos + 1 wraps to 0, which would yield the same
            // list again and never end the loop.
            list = semi == std::string::npos ? std::string() : list.substr(semi + 1);
        }
    }
    // Reached when no pattern text is equal: "notes.txt" gives "notes.*" and "*.txt", neither of
    // which is in the table.
    return "G-Code";
}
