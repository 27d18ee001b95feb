// The model of a user's editing session, shared by the tests that drive
// one (the random session through the main window, the kill test's child):
// the texts the undo history can reach, what the line-end commands and a
// paste make of a text, and a file's bytes as the editor holds them.
#pragma once

#include "editor/encoding.h"

#include <wx/stc/stc.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

// ---------------------------------------------------------------- the model

// Every line end written as the mode's, as the line-end commands and a
// paste make them.
inline std::string WithLineEnds(const std::string& text, int mode)
{
    const char* eol = mode == wxSTC_EOL_CRLF ? "\r\n" : mode == wxSTC_EOL_CR ? "\r" : "\n";
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            out += eol;
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The mode of the text's first line end, or -1 when it has none.
inline int FirstLineEnd(const std::string& text)
{
    const size_t at = text.find_first_of("\r\n");
    if (at == std::string::npos)
        return -1;
    if (text[at] == '\n')
        return wxSTC_EOL_LF;
    return at + 1 < text.size() && text[at + 1] == '\n' ? wxSTC_EOL_CRLF : wxSTC_EOL_CR;
}

// What the session knows about the editor, the window and the disk.
struct Model
{
    // The document: the states the undo history can reach, the one shown,
    // and the one last saved (-1: none the history can reach).
    std::vector<std::string> history{""};
    size_t at = 0;
    long savePoint = 0;
    bool readOnly = false;
    int eolMode = wxSTC_EOL_LF;
    std::string bound;  // the document's file
    std::string title = "VELDO";
    std::string remembered;  // the file the next start opens
    std::optional<std::string> clipboard;
    // The file the editor last read or wrote, and whether another program
    // changed it since: a save over it then asks first. Close keeps both;
    // only a read or a save moves them.
    std::string stampPath;
    bool changedOnDisk = false;
    // Every file the session knows, by path: its bytes, or nothing when it
    // must not exist.
    std::map<std::string, std::optional<std::string>> files;
    // Whether the Windows code page is chosen: the editor then holds each
    // byte of a file as its character, in UTF-8.
    bool codePage = false;

    // A file's bytes as the editor holds them, and back.
    std::string AsText(const std::string& bytes) const
    {
        if (!codePage)
            return bytes;
        std::string text;
        for (const char b : bytes)
            utf8::Append(text, cp1252::CharOf(static_cast<unsigned char>(b)));
        return text;
    }
    std::string FileForm() const
    {
        const std::string& text = Text();
        if (!codePage)
            return text;
        std::string bytes;
        for (size_t i = 0; i < text.size();) {
            char32_t c = 0;
            const size_t len = utf8::Decode(text.data() + i, text.size() - i, c);
            bytes += static_cast<char>(cp1252::ByteOf(c));
            i += len ? len : 1;
        }
        return bytes;
    }

    const std::string& Text() const { return history[at]; }
    bool Modified() const { return savePoint != static_cast<long>(at); }
    void Change(const std::string& next)
    {
        history.resize(at + 1);
        if (savePoint > static_cast<long>(at))
            savePoint = -1;
        history.push_back(next);
        ++at;
    }
    void Loaded(const std::string& bytes)
    {
        const std::string text = AsText(bytes);
        history.assign(1, text);
        at = 0;
        savePoint = 0;
        readOnly = false;
        changedOnDisk = false;
        const int found = FirstLineEnd(text);
        if (found >= 0)
            eolMode = found;
    }
};

