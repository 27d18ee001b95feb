// File names are bytes on this system, in no particular encoding: a program
// written on a Latin-1 file server may well be called "Teil\xE4.ngc". The
// program carries a name in a wxString made by the toolkit's file-name
// conversion, which maps every byte that is not valid UTF-8 to a character of
// its own and back, so that fn_str() gives the very bytes again. A string
// like that is for the system, not for the eye: ShownFileName makes the text
// a user reads.
#pragma once

#include <wx/string.h>

#include <string>

class wxMBConv;

// The name for the bytes; false when the conversion would not give the same
// bytes back (a name that cannot be carried, which must then not be used).
// The toolkit's file-name conversion, which the program always uses, carries
// every name where file names are UTF-8; others (G_FILENAME_ENCODING set to
// a multi-byte encoding) may not.
bool FileNameFromBytes(const std::string& bytes, wxString& name);
bool FileNameFromBytes(const std::string& bytes, wxString& name, const wxMBConv& conversion);

// The bytes a name stands for; false when it has none (a text that the
// system's file-name encoding cannot express).
bool FileNameBytes(const wxString& name, std::string& bytes);

// A name as the user reads it in titles and messages (see ReadableFileName).
wxString ShownFileName(const wxString& name);
