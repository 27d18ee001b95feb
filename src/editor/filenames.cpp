/*
 * Carries file names between raw bytes and wxString, refusing bytes that don't survive the round
 * trip, and makes display text from the recovered bytes.
 */
#include "editor/filenames.h"

#include "editor/docfile.h"

#include <wx/strconv.h>

bool FileNameFromBytes(const std::string& bytes, wxString& name)
{
    return FileNameFromBytes(bytes, name, *wxConvFileName);
}

bool FileNameFromBytes(const std::string& bytes, wxString& name, const wxMBConv& conversion)
{
    if (bytes.empty() || bytes.find('\0') != std::string::npos)
        return false;
    const wxString converted(bytes.data(), conversion, bytes.size());
    if (converted.empty())
        return false;
    // Converting without an error isn't proof enough: only identical bytes on the way back still
    // name the same file.
    const wxScopedCharBuffer back = converted.mb_str(conversion);
    if (!back.data() || std::string(back.data(), back.length()) != bytes)
        return false;
    // Assigned last, so on failure the caller's name keeps its old value.
    name = converted;
    return true;
}

bool FileNameBytes(const wxString& name, std::string& bytes)
{
    // An empty name succeeds here, so an empty conversion result below can only mean failure.
    if (name.empty()) {
        bytes.clear();
        return true;
    }
    const wxScopedCharBuffer native = name.fn_str();
    if (!native.data() || native.length() == 0)
        return false;
    bytes.assign(native.data(), native.length());
    return true;
}

wxString ShownFileName(const wxString& name)
{
    std::string bytes;
    if (!FileNameBytes(name, bytes))
        return name;
    return wxString::FromUTF8(ReadableFileName(bytes));
}
