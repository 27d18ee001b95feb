// What an opened program looks like in the editor: new lines take the line
// end the program already uses, and with the Windows code page every byte
// is one character of it, changed by nothing.
#include "gui_support.h"

#include "common/ids.h"
#include "editor/codepage.h"
#include "editor/edit.h"
#include "xselection.h"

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
    // The representation the control draws for a character (its UTF-8
    // bytes, or a byte that is none), as UTF-8; empty when it is drawn as
    // itself.
    std::string Representation(const std::string& key) const
    {
        const int kGetRepresentation = 2666;
        char shown[16] = {};
        m_frame->m_edit->SendMsg(kGetRepresentation, reinterpret_cast<wxUIntPtr>(key.c_str()),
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

// With the Windows code page chosen, every byte of the file is one
// character of Windows-1252: in the text (two bytes that happen to form a
// UTF-8 sequence are two characters, one Backspace takes one byte), drawn as
// that character's glyph rather than as a box, handed to other programs as
// that character, and written back as the same byte. Every byte goes round,
// the five the code page leaves undefined included; choosing the code page
// again changes nothing.
TEST_F(LoadedTextTest, WithTheCodePageEveryByteIsOneOfItsCharacters)
{
    std::string bytes = "G01 X10\xB0 (\xD8\xBD caf\xC3\xA9)\r\n";
    for (int b = 0; b <= 0xFF; ++b)
        bytes += static_cast<char>(b);
    bytes += "\r\n";
    // What the characters are, as another program reads them.
    std::string characters;
    for (const char b : bytes)
        utf8::Append(characters, cp1252::CharOf(static_cast<unsigned char>(b)));
    const size_t pairAt = bytes.find("\xD8\xBD");
    for (int command : {ID_CHARSETANSI, ID_CHARSETMAC}) {
        SCOPED_TRACE(command);
        StartFrame();
        Edit* edit = m_frame->m_edit;
        Open(bytes);
        Command(command);
        for (int again = 0; again < 2; ++again) {
            SCOPED_TRACE(again ? "chosen again" : "chosen");
            EXPECT_TRUE(edit->UsesWindowsCodePage());
            EXPECT_EQ(bytes, edit->FileBytes());
            EXPECT_FALSE(edit->Modified());
            EXPECT_EQ(static_cast<int>(bytes.size()), edit->CountCharacters(0, edit->GetTextLength()))
                << "one character a byte";
            EXPECT_EQ(characters, Text());
            if (!again)
                Command(command);
        }
        // Drawn as text: no byte's character goes through the boxes the
        // control draws for what it cannot show (the controls aside, which
        // have no glyph).
        for (int b = 0x20; b <= 0xFF; ++b) {
            const char32_t c = cp1252::CharOf(static_cast<unsigned char>(b));
            if (c == 0x7F || (c >= 0x80 && c < 0xA0))
                continue;
            std::string key;
            utf8::Append(key, c);
            EXPECT_EQ("", Representation(key)) << "byte " << b;
        }

        // Copied to other programs as the characters, and so offered as the
        // primary selection.
        Command(wxID_SELECTALL);
        std::string read;
        ASSERT_TRUE(ReadXSelection("PRIMARY", read, [] { wxTheApp->Yield(true); }));
        EXPECT_EQ(characters, read);
        Command(wxID_COPY);
        read.clear();
        ASSERT_TRUE(ReadXSelection("CLIPBOARD", read, [] { wxTheApp->Yield(true); }));
        EXPECT_EQ(characters, read);

        // One Backspace after D8 BD takes BD alone.
        std::string before;
        cp1252::AppendAsText(before, bytes.data(), pairAt + 2);
        edit->GotoPos(static_cast<int>(before.size()));
        edit->CmdKeyExecute(wxSTC_CMD_DELETEBACK);
        std::string expected = bytes;
        expected.erase(pairAt + 1, 1);
        EXPECT_EQ(expected, edit->FileBytes());

        // Written back byte for byte, and read again as the same characters.
        Command(wxID_SAVE);
        EXPECT_EQ(expected, ReadBytes(m_file));
        m_frame->FileOpen(wxString::FromUTF8(m_file.string()));
        EXPECT_EQ(expected, edit->FileBytes());
        std::string expectedCharacters;
        cp1252::AppendAsText(expectedCharacters, expected.data(), expected.size());
        EXPECT_EQ(expectedCharacters, Text());
    }
}

// What the code page changes for a program already open: nothing on disk,
// nothing of whether it is saved, and the caret at the same byte; what the
// program copied before pastes back as the same bytes.
TEST_F(LoadedTextTest, ChoosingTheCodePageKeepsWhatWasThere)
{
    for (const bool modified : {false, true}) {
        SCOPED_TRACE(modified ? "modified" : "as read");
        StartFrame();
        Edit* edit = m_frame->m_edit;
        Open("(45\xB0)\n(\xC2\xB0)\n");
        if (modified)
            edit->AppendText("M30\n");
        const std::string bytes = edit->FileBytes();
        edit->SetSelection(1, 4);  // 45 and the stray byte
        Command(wxID_COPY);
        edit->SetEmptySelection(9);  // after the UTF-8 degree sign, two bytes
        Command(ID_CHARSETANSI);
        EXPECT_EQ(bytes, edit->FileBytes());
        EXPECT_EQ(modified, edit->Modified());
        EXPECT_EQ(bytes, ReadBytes(m_file) + (modified ? "M30\n" : ""));
        // Two characters now, the caret still after both bytes.
        EXPECT_EQ(wxString::FromUTF8("(\xC3\x82\xC2\xB0)"), edit->GetLine(1).Trim());
        EXPECT_EQ(9 + 3, edit->GetCurrentPos()) << "the three stray bytes before it now two bytes each";
        Command(wxID_PASTE);
        EXPECT_EQ("(45\xB0)\n(\xC2\xB0" "45\xB0)\n" + std::string(modified ? "M30\n" : ""), edit->FileBytes());
        // Read by another program as the code page's characters.
        std::string read;
        ASSERT_TRUE(ReadXSelection("CLIPBOARD", read, [] { wxTheApp->Yield(true); }));
        EXPECT_EQ("45\xC2\xB0", read);
    }
}

}  // namespace
