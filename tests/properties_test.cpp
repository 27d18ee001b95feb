// The document properties dialog: what it reads off the editor, the names
// of the line ends, and labels that are never cut.
#include "gui_support.h"

#include "common/ids.h"
#include "editor/edit.h"

#include <wx/stattext.h>

#include <map>

namespace {

// Reads the dialog the way the user does: every static text, in order, and
// for each label whether the room it got holds its whole text.
class ExpectProperties : public wxExpectModalBase<wxDialog, ExpectProperties>
{
public:
    explicit ExpectProperties(std::vector<wxString>* texts, std::vector<wxString>* cut = nullptr)
        : m_texts(texts), m_cut(cut)
    {
    }

protected:
    int OnInvoked(wxDialog* dialog) const override
    {
        EXPECT_EQ("Properties", dialog->GetTitle());
        for (wxWindow* child : dialog->GetChildren()) {
            auto* text = dynamic_cast<wxStaticText*>(child);
            if (!text)
                continue;
            const bool isLabel = m_texts->size() % 2 == 0;
            m_texts->push_back(text->GetLabelText());
            if (isLabel && m_cut) {
                // At least 80 pixels, and never less than the text needs.
                const int width = text->GetSize().x;
                if (width < 80 || width < text->GetBestSize().x)
                    m_cut->push_back(text->GetLabelText() + wxString::Format(" (%d px)", width));
            }
        }
        return wxID_OK;
    }

private:
    std::vector<wxString>* m_texts;
    std::vector<wxString>* m_cut;
};

class PropertiesTest : public FrameFixture
{
protected:
    // Label -> value, for the eight label/value pairs the dialog shows.
    std::map<wxString, wxString> ShowProperties(std::vector<wxString>* cut = nullptr)
    {
        std::vector<wxString> texts;
        wxTEST_DIALOG(Command(ID_PROPERTIES), ExpectProperties(&texts, cut));
        std::map<wxString, wxString> shown;
        EXPECT_EQ(16u, texts.size());
        for (size_t i = 0; i + 1 < texts.size(); i += 2)
            shown[texts[i]] = texts[i + 1];
        return shown;
    }
};

TEST_F(PropertiesTest, NewDocument)
{
    auto shown = ShowProperties();
    EXPECT_EQ("", shown["Full filename"]);
    EXPECT_EQ("G-Code", shown["Language"]);
    EXPECT_EQ("79", shown["Lexer-ID: "]);
    EXPECT_EQ("1", shown["Total lines"]);
    EXPECT_EQ("0", shown["Total chars"]);
    EXPECT_EQ("0", shown["Current line"]);
    EXPECT_EQ("0", shown["Current pos"]);
}

TEST_F(PropertiesTest, LoadedDocumentShowsItsPathAndCaret)
{
    // An ampersand in a folder name is a name, not a keyboard mnemonic.
    const fs::path dir = m_appDir / "R&D";
    fs::create_directory(dir);
    const fs::path file = dir / "part.ngc";
    WriteBytes(file, "G01 X1\nG02\n");
    m_frame->FileOpen(wxString::FromUTF8(file.string()));
    m_frame->m_edit->GotoPos(9);

    auto shown = ShowProperties();
    EXPECT_EQ(wxString::FromUTF8(file.string()), shown["Full filename"]);
    EXPECT_EQ("G-Code", shown["Language"]);
    EXPECT_EQ("79", shown["Lexer-ID: "]);
    EXPECT_EQ("3", shown["Total lines"]);
    EXPECT_EQ("11", shown["Total chars"]);
    EXPECT_EQ("1", shown["Current line"]);
    EXPECT_EQ("9", shown["Current pos"]);
}

TEST_F(PropertiesTest, LineEndNamesAfterConversion)
{
    const struct
    {
        int command;
        const char* shown;
    } cases[] = {
        {ID_CONVERTCRLF, "CRLF (Windows)"},
        {ID_CONVERTCR, "CR (Macintosh)"},
        {ID_CONVERTLF, "LF (Unix)"},
        {ID_CONVERTCRLF, "CRLF (Windows)"},
    };
    m_frame->m_edit->AddText("G01 X1\nG02\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        Command(c.command);
        EXPECT_EQ(c.shown, ShowProperties()["Line endings"].ToStdString());
    }
}

// The dialog names the line end that an opened program uses, not the one the
// editor happened to be set to before.
TEST_F(PropertiesTest, LineEndNameOfAnOpenedProgram)
{
    const struct
    {
        const char* bytes;
        const char* shown;
    } cases[] = {
        {"G01 X1\r\nG02\r\n", "CRLF (Windows)"},
        {"G01 X1\rG02\r", "CR (Macintosh)"},
        {"G01 X1\nG02\n", "LF (Unix)"},
    };
    const fs::path file = m_appDir / "part.ngc";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        WriteBytes(file, c.bytes);
        m_frame->FileOpen(wxString::FromUTF8(file.string()));
        EXPECT_EQ(c.shown, ShowProperties()["Line endings"].ToStdString());
    }
}

// GTK's fonts need more than 80 pixels for "Full filename" and "Line
// endings"; a fixed width cut them to their first word.
TEST_F(PropertiesTest, LabelsGetAtLeastEightyPixelsAndTheirWholeText)
{
    std::vector<wxString> cut;
    auto shown = ShowProperties(&cut);
    EXPECT_EQ(8u, shown.size());
    EXPECT_TRUE(cut.empty()) << "cut labels: " << wxJoin(wxArrayString(cut.size(), cut.data()), ',');
}

}  // namespace
