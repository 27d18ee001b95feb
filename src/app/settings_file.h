// Where the settings file veldo.cfg lives. Plain C++ without the toolkit, so
// that the choice is tested without a window.
#pragma once

#include <string>

struct SettingsFile
{
    // The file the settings are read from and written to.
    std::string path;
    // True for the user's own file rather than the program folder's.
    bool perUser = false;
    // Read in its place while `path` does not exist yet, and copied to it
    // before the first write; empty when there is none.
    std::string seed;
};

// The program folder's veldo.cfg where that folder can be written, as it
// always was. Where it cannot (a copy installed for everyone), the user's own
// veldo.cfg below the configuration home, started from the program folder's
// file when there is one that can be read.
SettingsFile ChooseSettingsFile(const std::string& appDir, bool appDirWritable,
                                const std::string& configHome);

// The same choice for this process: whether it may create files in the
// program folder, and its user's configuration home.
SettingsFile SettingsFileFor(const std::string& appDir);

// $XDG_CONFIG_HOME when it is an absolute path, otherwise the home folder's
// .config (the home from the user database when HOME is unset or relative);
// empty when no home is known. Without a trailing "/".
std::string UserConfigHome();

// Makes a user's settings file ready to be written: the folders that are
// missing are made (open to that user alone), and while the file does not
// exist yet the seed is copied to it. Failures are left for the write itself
// to report.
void PrepareSettingsFile(const SettingsFile& file);
