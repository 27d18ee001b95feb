// What the command line asks for before any window exists: the usage, the
// version, or the window (with at most one program to open). Plain C++, so
// that it answers without a display and is tested bare.
#pragma once

#include <string>
#include <vector>

enum class StartRequest { Window, Usage, Version };

// The request of the words after the program's name. Only the first word
// can be an option: "--help", "--version", or "--", which ends the options
// so that the next word is a file whatever it is called. Any other word,
// one starting with a dash too, is a file name as it always was.
StartRequest RequestOf(const std::vector<std::string>& words);

// True for the word that ends the options; it is no file name.
bool EndsOptions(const std::string& word);

// The texts printed for the two options, each ending in a line end.
std::string UsageText();
std::string VersionText();
