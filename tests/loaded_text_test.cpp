// What an opened program looks like in the editor: new lines take the line
// end the program already uses, and the character-set commands show bytes
// from single-byte systems legibly without changing any of them.
#include "gui_support.h"

#include "common/ids.h"
#include "editor/edit.h"

#include <wx/stc/stc.h>

namespace {

class LoadedTextTest : public FrameFixture
{
protected:
    void Open(const std::string& bytes)
    {
        WriteBytes(m_file, bytes);
        m_frame->FileOpen(wxString::FromUTF8(m_file.string()));
    }
    std::string Text() const
    {
        Edit* edit = m_frame->m_edit;
        return std::string(edit->GetCharacterPointer(), size_t(edit->GetTextLength()));
    }
    // The representation the control draws for one byte, as UTF-8; empty
    // when the byte is drawn as itself.
    std::string Representation(unsigned char byte) const
    {
        const int kGetRepresentation = 2666;
        const char key[2] = {static_cast<char>(byte), 0};
        char shown[16] = {};
        m_frame->m_edit->SendMsg(kGetRepresentation, reinterpret_cast<wxUIntPtr>(key),
                                 reinterpret_cast<wxIntPtr>(shown));
        return shown;
    }

    fs::path m_file = m_appDir / "part.ngc";
};

TEST_F(LoadedTextTest, EnterWritesTheLineEndTheOpenedProgramUses)
{
    const struct
    {
        const char* name;
        int before;  // the mode the editor had before the open
        std::string bytes;
        int mode;
        std::string afterEnter;  // Enter at the end of the first line
    } cases[] = {
        {"CRLF", wxSTC_EOL_LF, "    G01\r\nG02\r\n", wxSTC_EOL_CRLF, "    G01\r\n    \r\nG02\r\n"},
        {"CR", wxSTC_EOL_LF, "G01\rG02\r", wxSTC_EOL_CR, "G01\r\rG02\r"},
        {"LF", wxSTC_EOL_CRLF, "G01\nG02\r\n", wxSTC_EOL_LF, "G01\n\nG02\r\n"},
        {"no line end keeps CRLF", wxSTC_EOL_CRLF, "G01", wxSTC_EOL_CRLF, "G01\r\n"},
        {"no line end keeps CR", wxSTC_EOL_CR, "G01", wxSTC_EOL_CR, "G01\r"},
        {"empty file keeps LF", wxSTC_EOL_LF, "", wxSTC_EOL_LF, "\n"},
    };
    Edit* edit = m_frame->m_edit;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        edit->SetEOLMode(c.before);
        Open(c.bytes);
        EXPECT_EQ(c.mode, edit->GetEOLMode());
        // Taking the mode over changes nothing in the text.
        EXPECT_EQ(c.bytes, Text());
        EXPECT_FALSE(edit->IsModified());

        edit->GotoPos(edit->GetLineEndPosition(0));
        edit->CmdKeyExecute(wxSTC_CMD_NEWLINE);
        EXPECT_EQ(c.afterEnter, Text());
    }
}

TEST_F(LoadedTextTest, CodePageCommandsShowStrayBytesAsWindows1252AndKeepThem)
{
    // A program from a single-byte system: degree and micro signs, the euro
    // sign, and a proper UTF-8 e-acute that must stay what it is.
    const std::string bytes = "G01 X10\xB0 (\x80 5\xB5m caf\xC3\xA9 \x81 \x9F\xFF)\r\n";
    const struct
    {
        unsigned char byte;
        const char* shown;
    } bytesShown[] = {
        {0xB0, "\xC2\xB0"},      // degree sign
        {0xB5, "\xC2\xB5"},      // micro sign
        {0x80, "\xE2\x82\xAC"},  // euro sign
        {0x9F, "\xC5\xB8"},      // Y with diaeresis
        {0xFF, "\xC3\xBF"},      // y with diaeresis
        {0xA0, "\xC2\xA0"},      // no-break space
        {0x81, "x81"},           // undefined in Windows-1252: stays hex
    };
    for (int command : {ID_CHARSETANSI, ID_CHARSETMAC}) {
        SCOPED_TRACE(command);
        StartFrame();
        Open(bytes);
        ASSERT_EQ("xB0", Representation(0xB0)) << "the control no longer shows stray bytes as hex";

        Command(command);
        for (const auto& b : bytesShown)
            EXPECT_EQ(b.shown, Representation(b.byte)) << "byte " << int(b.byte);
        EXPECT_EQ(bytes, Text());
        EXPECT_FALSE(m_frame->m_edit->IsModified());

        // Saving writes the bytes that were read, not what they look like.
        m_frame->m_edit->AppendText("N2\r\n");
        ASSERT_TRUE(m_frame->m_edit->SaveFile());
        EXPECT_EQ(bytes + "N2\r\n", ReadBytes(m_file));
    }
}

}  // namespace
